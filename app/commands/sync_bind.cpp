/*
 * Registers the sync commands with the dispatcher, handing them the app and, where their function
 * takes it, the application state.
 */
#include "app/commands/bindings.h"
#include "app/commands/sync.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_sync(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  d.add("sync_status", Mode::sync, arm<Inputs::handle_state>(sync_status));
  d.add("sync_set_enabled", Mode::sync, arm<Inputs::handle_state>(sync_set_enabled, key<bool>("on")));
  // Takes the app alone, since sync_now has no state parameter.
  d.add("sync_now", Mode::sync, arm<Inputs::handle>(sync_now));
  // Waits on the account service: on the task pool.
  d.add("sync_delete_cloud", Mode::async, arm<Inputs::handle_state>(sync_delete_cloud));
}

}  // namespace zuvod::commands
