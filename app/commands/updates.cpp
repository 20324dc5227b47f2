/*
 * Forwards the update commands to the updates module and returns its answers unchanged; installing
 * is the one command that also needs the application state.
 */
#include "app/commands/updates.h"

#include "app/updates/check.h"
#include "app/updates/install.h"
#include "app/updates/status.h"

namespace zuvod::commands {

updates::UpdateStatus app_update_status(App& app) { return updates::status(app); }

updates::UpdateStatus app_update_check(App& app) { return updates::check(app); }

AppStatus app_update_install(App& app, AppState& state) { return updates::install(app, state); }

AppStatus app_update_open_installer(App& app) { return updates::open_installer(app); }

}  // namespace zuvod::commands
