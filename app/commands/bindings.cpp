/*
 * Runs every command group's bind function on one dispatcher and returns the dispatcher's verdict.
 */
#include "app/commands/bindings.h"

#include "app/dispatch.h"

namespace zuvod::commands {

Status bind_commands(dispatch::Dispatcher& d) {
  bind_app(d);
  bind_roast(d);
  bind_beans(d);
  bind_roasts(d);
  bind_plans(d);
  bind_prefs(d);
  bind_calibration(d);
  bind_data(d);
  bind_updates(d);
  bind_ai(d);
  bind_account(d);
  bind_analysis(d);
  bind_notes(d);
  bind_advisor(d);
  bind_stock(d);
  bind_sync(d);
  // The bind functions return nothing, so a failed registration can only be reported here, after
  // the last group.
  return d.check();
}

}  // namespace zuvod::commands
