// The advisor drawer's commands that call no AI: everything stored at once,
// clearing the question history, and the advisor's preferences. Each holds
// the database lock for its whole body and never the engine lock.
#pragma once

#include <cstdint>
#include <optional>

#include "app/advisor/prefs.h"
#include "app/app.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::advisor {

struct AdvisorState {
  std::optional<json::Value> purchase;
  std::optional<json::Value> week;
  std::optional<json::Value> brief;
  json::Value asks = json::Value::array();
  AdvisorPrefs prefs;
  bool signed_in = false;
};

// Stored reports that no longer read come back as null (asks as []); only
// unreadable preferences fail the call.
AppResult<AdvisorState> advisor_state(App& app, commands::AppState& state);
AppStatus advisor_clear_asks(commands::AppState& state);
// Lead days held to 1..365; the last automatic attempt is kept. Stored
// preferences that no longer read are replaced by the defaults (one line
// on standard error), so the drawer can always save.
AppResult<AdvisorPrefs> advisor_set_prefs(commands::AppState& state, std::int64_t lead_days, bool auto_brief);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::AdvisorState);
