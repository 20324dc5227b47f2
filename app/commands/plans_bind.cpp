#include "app/commands/bindings.h"
#include "app/commands/plans.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_plans(dispatch::Dispatcher& d) {
  using dispatch::Inputs;
  using dispatch::key;
  // Waits on the AI gateway in AI mode: runs on the task pool, arguments read there.
  d.add("generate_plan", dispatch::Mode::async,
        dispatch::arm<Inputs::handle_state>(
            [](App& app, AppState& state, const GeneratePlanReq& req) { return generate_plan(app, state, req); },
            key<GeneratePlanReq>("req")));
}

}  // namespace zuvod::commands
