// The stored records of beans, plan versions and roasts as the bean page,
// the plan page and the roast history read and change them. Every command
// holds the database lock once for its whole body and never the engine lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/records_beans.h"
#include "app/roast_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::commands {

struct AppState;

// One bean with everything its page shows.
struct BeanDetail {
  Bean bean;
  std::vector<PlanRecord> plans;  // newest version first
  std::vector<RoastRow> roasts;   // newest first, at most 50
  CalMap machine_offsets;         // the machine-wide offsets, written in kind order
};

// ---- beans ----
AppResult<Bean> save_bean(AppState& state, const std::optional<std::string>& id, const BeanInfo& info);
AppResult<BeanDetail> bean_detail(AppState& state, const std::string& id);
// Hides the bean from the lists; an unknown id is no error.
AppStatus archive_bean(AppState& state, const std::string& id);
// Price per kg; 0 or none clears it. A negative or non-finite price is refused.
AppResult<Bean> set_bean_price(AppState& state, const std::string& id, std::optional<double> price);
// Counts the bean's stock to stock_g, or ends its stock keeping without one.
AppResult<Bean> set_bean_stock(AppState& state, const std::string& id, std::optional<double> stock_g);

// ---- plans ----
AppResult<PlanRecord> get_plan(AppState& state, const std::string& id);
// Stores a hand-edited plan into its version (normalised, checked, drum
// steps fitted to the machine); the version's note becomes "人工修改".
AppResult<PlanRecord> save_plan(AppState& state, const std::string& id, Plan plan);

// ---- roasts ----
AppResult<std::vector<RoastRow>> list_roasts(AppState& state, const std::optional<std::string>& bean_id);
AppResult<RoastRecord> get_roast(AppState& state, const std::string& id);
AppStatus save_cupping(AppState& state, const std::string& id, const json::Value& cupping);
// The weighed result, numbers that are not above 0 dropped, notes trimmed;
// refused when the roasted weight exceeds the green weight.
AppResult<RoastRecord> save_outcome(AppState& state, const std::string& id, Outcome outcome);
// Moves a roast to another bean (none unlinks it); refused for a roast that
// followed a plan or whose calibration was adopted.
AppResult<RoastRecord> link_roast_bean(AppState& state, const std::string& id,
                                       const std::optional<std::string>& bean_id);
// Gives the roast's green and roasted stock back and deletes it, all or
// nothing: when the delete fails, the stock stays as it was. A stock step
// that fails alone is printed and the roast is still deleted.
AppStatus delete_roast(AppState& state, const std::string& id);

// The outcome as it is stored.
Outcome clean_outcome(Outcome outcome);

}  // namespace zuvod::commands

ZUVOD_JSON_CODEC(zuvod::commands::BeanDetail);
