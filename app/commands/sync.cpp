/*
 * Passes the sync commands on to the sync module, which does the work and supplies the status they
 * answer.
 */
#include "app/commands/sync.h"

namespace zuvod::commands {

AppResult<sync::Status> sync_status(App& app, AppState& state) { return sync::sync_status(app, state); }

AppResult<sync::Status> sync_set_enabled(App& app, AppState& state, bool on) {
  return sync::sync_set_enabled(app, state, on);
}

// Success here means only that the wake-up was sent, not that a sync has finished.
AppStatus sync_now(App& app) {
  sync::wake(app);
  return {};
}

AppResult<sync::Status> sync_delete_cloud(App& app, AppState& state) { return sync::sync_delete_cloud(app, state); }

}  // namespace zuvod::commands
