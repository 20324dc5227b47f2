#include "app/updates/status.h"

#include "app/updates/content.h"

#ifndef ZUVOD_APP_VERSION
#define ZUVOD_APP_VERSION "0.0.0"
#endif

namespace zuvod::updates {

const std::string_view kRunningVersion = ZUVOD_APP_VERSION;

UpdateStatus status(const App& app) {
  UpdateStatus out;
  // The state lock is released before the pack's lock is taken.
  out.state = app.updates->state();
  out.current = app.updates->current;
  out.content = current_content().version();
  return out;
}

void announce(App& app) { app.emit("app://update", json::to_text(status(app))); }

void emit_status(App& app, UpdateState state) {
  app.updates->set_state(std::move(state));
  announce(app);
}

}  // namespace zuvod::updates
