// The week roast plan: what to roast on each of the seven days from today,
// bean by bean. The AI proposes; the check keeps only what fits the data
// block (refs, days, batch sizes, green stock) and works out the rest
// itself: bean ids and names, green and roasted weights, the ready day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/advisor/checks.h"
#include "app/advisor/data_block.h"
#include "core/json.h"

namespace zuvod::advisor {

struct PlannedRoast {
  std::string bean_id;
  std::string name;
  std::string day;  // "%Y-%m-%d"
  std::int64_t batches = 0;
  double batch_g = 0;
  double green_g = 0;
  std::optional<double> roasted_g;
  std::string ready_on;
  std::string reason;

  bool operator==(const PlannedRoast&) const = default;
};

struct Skipped {
  std::string bean_id;
  std::string name;
  std::string reason;

  bool operator==(const Skipped&) const = default;
};

struct WeekPlan {
  std::string summary;
  std::vector<PlannedRoast> roasts;  // by day; one day's roasts in reply order
  std::vector<Skipped> skip;
  std::vector<std::string> warnings;

  bool operator==(const WeekPlan&) const = default;
};

inline constexpr std::string_view kWeekPromptName = "week_plan";
inline constexpr std::string_view kWeekRequest = "请排出这 7 天的烘焙计划。";
extern const std::string_view kWeekPrompt;

Checked<WeekPlan> parse_week(std::string_view reply, const AdvisorFacts& facts);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::PlannedRoast);
ZUVOD_JSON_CODEC(zuvod::advisor::Skipped);
ZUVOD_JSON_CODEC(zuvod::advisor::WeekPlan);
