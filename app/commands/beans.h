// The bean commands: the bean page's bean with its plans and roasts, and
// the bean's info, price, stock and archiving. Every command holds the
// database lock once for its whole body and never the engine lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"

namespace zuvod::commands {

struct AppState;

// One bean with everything its page shows.
struct BeanDetail {
  Bean bean;
  std::vector<PlanRecord> plans;  // newest version first
  std::vector<RoastRow> roasts;   // newest first, at most 50
  CalMap machine_offsets;         // the machine-wide offsets, written in kind order
};

AppResult<Bean> save_bean(AppState& state, const std::optional<std::string>& id, const BeanInfo& info);
AppResult<BeanDetail> bean_detail(AppState& state, const std::string& id);
// Hides the bean from the lists; an unknown id is no error.
AppStatus archive_bean(AppState& state, const std::string& id);
// Price per kg; 0 or none clears it. A negative or non-finite price is refused.
AppResult<Bean> set_bean_price(AppState& state, const std::string& id, std::optional<double> price);
// Counts the bean's stock to stock_g, or ends its stock keeping without one.
AppResult<Bean> set_bean_stock(AppState& state, const std::string& id, std::optional<double> stock_g);

}  // namespace zuvod::commands

ZUVOD_JSON_CODEC(zuvod::commands::BeanDetail);
