// The sync commands of the settings page: the status, the switch, a wake-up
// and the deletion of the account's cloud copy.
#pragma once

#include "app/app.h"
#include "platform/error.h"
#include "app/sync/sync.h"

namespace zuvod::commands {

AppResult<sync::Status> sync_status(App& app, AppState& state);
AppResult<sync::Status> sync_set_enabled(App& app, AppState& state, bool on);
AppStatus sync_now(App& app);
AppResult<sync::Status> sync_delete_cloud(App& app, AppState& state);

}  // namespace zuvod::commands
