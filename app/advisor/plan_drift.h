// The plan page's drift warning, and the revise block a revised AI plan
// carries: what changed in the bean's green lot since a plan was made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/advisor/drift.h"
#include "platform/error.h"
#include "app/store/bean_records.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::advisor {

// The changes since the plan was made for its bean's current lot, today;
// none when nothing changed. Holds the store lock for its whole run.
AppResult<std::optional<PlanDrift>> plan_drift(commands::AppState& state, const std::string& plan_id);

// {previous_plan, made_on, bean_then, changes}: the earlier plan's key
// figures before calibration, its UTC day, the lot it was made for (or
// null) and the changes.
json::Value revise_context(const PlanRecord& plan, const std::vector<Change>& changes);

}  // namespace zuvod::advisor
