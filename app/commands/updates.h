// The update commands: the window reads the update status, asks for a
// check, installs a downloaded update and opens the installer page. Every
// failure is an Invalid error carrying its message.
#pragma once

#include "app/app.h"
#include "platform/error.h"
#include "app/state.h"
#include "app/updates/state.h"

namespace zuvod::commands {

updates::UpdateStatus app_update_status(App& app);
// Runs one check and answers the status it leaves; has no failure of its own.
updates::UpdateStatus app_update_check(App& app);
AppStatus app_update_install(App& app, AppState& state);
AppStatus app_update_open_installer(App& app);

}  // namespace zuvod::commands
