#include <optional>

#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/life.h"
#include "app/params.h"
#include "app/devices/ports.h"
#include "app/updates/content.h"

namespace zuvod::commands {

void bind_app(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::arm_later;
  using dispatch::Inputs;
  using dispatch::Mode;
  d.add("quit_app", Mode::sync, arm_later<Inputs::handle_state>([](App& app, AppState& s, dispatch::Reply reply) {
         reply.withhold();  // the process leaves: the page never gets an answer
         life::quit(app, s);
       }));
  // These two need no state: the settings page asks for them before start-up is done.
  d.add("list_serial_ports", Mode::sync, arm<Inputs::none>([] { return modbus::list_ports(); }));
  d.add("live_params", Mode::sync, arm<Inputs::none>([] { return params::live_params(updates::content_live()); }));
}

}  // namespace zuvod::commands
