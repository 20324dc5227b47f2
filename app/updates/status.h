// The update status as the window sees it, and the one way the update
// state moves: every change is stored and announced as "app://update".
#pragma once

#include "app/app.h"
#include "app/updates/state.h"

namespace zuvod::updates {

// The state (copied under its lock), the running version and the version
// of the content pack in use. Never fails.
UpdateStatus status(const App& app);

// Stores the new state, then emits "app://update" with the whole status.
void emit_status(App& app, UpdateState state);

// Emits the status as it stands (after the pack in use changed).
void announce(App& app);

}  // namespace zuvod::updates
