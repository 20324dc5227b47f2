/*
 * Tells whether a bean's lot has moved away from what a plan was made for, and packs that
 * difference for a revision prompt. The check reads plan and bean under one lock and compares them
 * as of today. The revision block is built only from its arguments, so it needs no lock.
 */
#include "app/commands/plan_drift.h"

#include "app/commands/plan_keys.h"
#include "app/local_date.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/plans.h"

namespace zuvod::advisor {

namespace {

// The first 10 bytes of the plan's creation time when they end on a
// character boundary; null otherwise.
json::Value made_on(const std::string& created_at) {
  if (created_at.size() < 10) return nullptr;
  // A UTF-8 continuation byte has the form 10xxxxxx. Finding one right after the cut means the cut
  // would split a character and leave text that is not valid in JSON.
  if (created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) == 0x80) return nullptr;
  return created_at.substr(0, 10);
}

}  // namespace

AppResult<std::optional<PlanDrift>> plan_drift(commands::AppState& state, const std::string& plan_id) {
  auto db = state.db.lock();
  const PlanRecord plan = TRY(plans::get_plan(*db, plan_id));
  const Bean bean = TRY(beans::get_bean(*db, plan.bean_id));
  std::vector<Change> changes = drift(plan, PlanLot::of(bean), local_date::today());
  // No drift is a success with an empty optional, so callers do not have to test for an empty
  // list.
  if (changes.empty()) return std::optional<PlanDrift>();
  return std::optional<PlanDrift>(PlanDrift{plan_id, std::move(changes)});
}

json::Value revise_context(const PlanRecord& plan, const std::vector<Change>& changes) {
  json::Value out = json::Value::object();
  out["previous_plan"] = commands::plan_keys(plan.base_plan);
  out["made_on"] = made_on(plan.created_at);
  // Null tells the reader of the block that the plan carries no record of its lot.
  out["bean_then"] = plan.lot ? json::to_value(*plan.lot) : json::Value(nullptr);
  out["changes"] = changes_value(changes);
  return out;
}

}  // namespace zuvod::advisor
