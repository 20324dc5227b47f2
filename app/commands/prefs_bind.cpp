/*
 * Registers the settings commands by name, pairing each handler with the keys its arguments are
 * read from. The saves and app_info run in sync mode and return their result, while find_roaster
 * is async and answers through a reply object.
 */
#include <utility>

#include "app/commands/bindings.h"
#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/commands/roaster.h"
#include "app/dispatch.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::arm_later;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;

}  // namespace

void bind_prefs(dispatch::Dispatcher& d) {
  d.add("save_machine", Mode::sync, arm<Inputs::state>(save_machine, key<MachineProfile>("machine")));
  d.add("save_prefs", Mode::sync, arm<Inputs::state>(save_prefs, key<Prefs>("prefs")));
  d.add("save_ai_settings", Mode::sync, arm<Inputs::state>(save_ai_settings, key<AiSettings>("settings")));
  d.add("app_info", Mode::sync, arm<Inputs::state>(app_info));
  // Probing waits up to 6 s a port: the reply comes from a blocking worker.
  d.add("find_roaster", Mode::async,
        arm_later<Inputs::handle_state>(
            [](App& app, AppState& state, HbConfig hb, dispatch::Reply reply) {
              // This lambda returns nothing, so the answer can only come through reply; ownership
              // of it passes to find_roaster.
              find_roaster(app, state, std::move(hb), std::move(reply));
            },
            key<HbConfig>("hb")));
}

}  // namespace zuvod::commands
