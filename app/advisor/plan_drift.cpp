/*
 * Loads a plan and its bean to report how the green lot has changed, and packs an earlier plan
 * with such changes into the block for its revision. The comparing itself is left to drift.
 */
#include "app/advisor/plan_drift.h"

#include "app/planning/plan_keys.h"
#include "app/store/local_date.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/plans.h"

namespace zuvod::advisor {

AppResult<std::optional<PlanDrift>> plan_drift(commands::AppState& state, const std::string& plan_id) {
  auto db = state.db.lock();
  // Both reads happen under the one lock, so plan and bean come from the same state of the store;
  // either failing ends the call with its error.
  const PlanRecord plan = TRY(plans::get_plan(*db, plan_id));
  const Bean bean = TRY(beans::get_bean(*db, plan.bean_id));
  std::vector<Change> changes = drift(plan, PlanLot::of(bean), local_date::today());
  if (changes.empty()) return std::optional<PlanDrift>();
  return std::optional<PlanDrift>(PlanDrift{plan_id, std::move(changes)});
}

json::Value revise_context(const PlanRecord& plan, const std::vector<Change>& changes) {
  json::Value out = json::Value::object();
  out["previous_plan"] = planning::plan_keys(plan.base_plan);
  // Cut from the stored text without a time zone change, unlike the local day drift works with; a
  // text too short to hold a date gives null.
  const auto made_on = first_ten(plan.created_at);
  out["made_on"] = made_on ? json::Value(std::string(*made_on)) : json::Value(nullptr);
  out["bean_then"] = plan.lot ? json::to_value(*plan.lot) : json::Value(nullptr);
  out["changes"] = changes_value(changes);
  return out;
}

}  // namespace zuvod::advisor
