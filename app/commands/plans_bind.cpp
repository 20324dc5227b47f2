#include <string>

#include "app/commands/bindings.h"
#include "app/advisor/plan_drift.h"
#include "app/commands/plans.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_plans(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  d.add("get_plan", Mode::sync, arm<Inputs::state>(get_plan, key<std::string>("id")));
  d.add("plan_drift", Mode::sync, arm<Inputs::state>(advisor::plan_drift, key<std::string>("planId")));
  d.add("save_plan", Mode::sync, arm<Inputs::state>(save_plan, key<std::string>("id"), key<Plan>("plan")));
  // Waits on the AI gateway in AI mode: runs on the task pool, arguments read there.
  d.add("generate_plan", Mode::async,
        arm<Inputs::handle_state>(
            [](App& app, AppState& state, const GeneratePlanReq& req) { return generate_plan(app, state, req); },
            key<GeneratePlanReq>("req")));
}

}  // namespace zuvod::commands
