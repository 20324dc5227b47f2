// A bean's earlier roasts as the AI tasks read them: one compact entry per
// roast with its key figures, its weighed result, the plan it followed and
// the calibration adopted after it, plus the line texts of control changes
// and calibration changes. Every object is a dynamic JSON value (keys in
// byte order, non-finite numbers as null); these texts and key names are
// what the AI is told and stay fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/db.h"
#include "platform/error.h"
#include "app/store/roast_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::planning {

// The entries of the bean's latest `limit` roasts, oldest first; an
// interrupted roast gets none, nor does a roast whose stored JSON does not
// read. Reads only, under the caller's hold of the store. Fails when the
// list, a listed roast or a lot lookup cannot be read from the store.
AppResult<std::vector<json::Value>> bean_history(const Db& db, std::string_view bean_id, std::int64_t limit);

// What one history entry is made of, prepared by bean_history.
struct HistoryFacts {
  std::int64_t number = 0;
  std::string date;  // "%Y-%m-%d" or ""
  std::optional<std::int64_t> plan_version;
  std::optional<double> batch_g;
  std::optional<FlavorTarget> flavor;
  std::optional<Plan> base_plan;  // the plan version's plan before calibration
  json::Value summary;
  std::optional<json::Value> cupping;
  json::Value result;  // roast_result(), null when empty
  bool imported = false;
  std::optional<std::vector<std::string>> adopted;  // change lines of the adopted calibration
};

// One history entry, without its lot.
json::Value history_entry(const HistoryFacts& facts);

// The first ten characters of a created_at text, "" when it has fewer or
// the tenth would split a character.
std::string history_date(std::string_view created_at);

// The 16 key figures of a stored summary, null where it lacks them; flags
// reduced to their texts.
json::Value summary_core(const json::Value& summary);

// {weight_loss_pct, agtron_whole_bean, agtron_ground, roaster_notes}, each
// only where it applies; null without an outcome or when nothing applies.
json::Value roast_result(const std::optional<Outcome>& outcome, std::optional<double> batch_g);

// {roasted_g, weight_loss_pct, agtron_whole, agtron_ground, notes} for the
// calibration task, each only where it applies; null likewise.
json::Value after_roast(const std::optional<Outcome>& outcome, std::optional<double> batch_g);

// The roast's deviation from its plan in development time (s) and drop
// temperature (°C), as its summary computed them.
struct RoastDeviations {
  std::optional<double> dev_t;
  std::optional<double> drop_bt;
};
RoastDeviations roast_facts(const json::Value& summary);

// "1:30 火力 70% 风门 40% 转速 7.5（手动）", one per stored control change.
std::vector<std::string> calibration_controls_text(const json::Value& controls);

// "入豆温 +3 °C（本豆，AI 建议）", one per enabled change, in list order.
std::vector<std::string> calibration_change_lines(const std::vector<CalChange>& changes);

}  // namespace zuvod::planning
