#include "app/commands/bindings.h"
#include "app/commands/updates.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_updates(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::Mode;
  // The status and the installer page need no state: the window may ask
  // before start-up is done.
  d.add("app_update_status", Mode::sync, arm<Inputs::handle>(app_update_status));
  d.add("app_update_check", Mode::async, arm<Inputs::handle>(app_update_check));
  d.add("app_update_install", Mode::sync, arm<Inputs::handle_state>(app_update_install));
  d.add("app_update_open_installer", Mode::sync, arm<Inputs::handle>(app_update_open_installer));
}

}  // namespace zuvod::commands
