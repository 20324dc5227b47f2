/*
 * Registers the calibration commands with the dispatcher. Each entry ties a command name to its
 * handler and to the request keys its arguments are read from, so those strings are the contract
 * with the caller. All of them run synchronously and receive the app state first.
 */
#include "app/commands/bindings.h"
#include "app/commands/calibration.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_calibration(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  d.add("cal_kinds", Mode::sync, arm<Inputs::state>(cal_kinds, key<Plan>("plan")));
  d.add("save_calibration", Mode::sync,
        arm<Inputs::state>(save_calibration, key<std::string>("roastId"), key<CalProposal>("proposal")));
  d.add("adopt_calibration", Mode::sync,
        arm<Inputs::state>(adopt_calibration, key<std::string>("roastId"), key<CalProposal>("proposal")));
  d.add("reset_bean_calibration", Mode::sync, arm<Inputs::state>(reset_bean_calibration, key<std::string>("id")));
  d.add("reset_machine_offsets", Mode::sync, arm<Inputs::state>(reset_machine_offsets));
}

}  // namespace zuvod::commands
