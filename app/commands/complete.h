// The note fields' AI completion and the report of AI use per task. The
// completion is built for latency: its own model alias, at most the last
// 600 characters of the note, no reply check, no progress events.
#pragma once

#include <vector>

#include "app/app.h"
#include "platform/error.h"
#include "app/notes/complete.h"
#include "app/store/ai_log.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::complete {

// What the AI is told of the roast: on_screen alone without a roast id;
// with one the bean, flavour target, batch, summary figures, weight loss,
// outcome notes (not for "roast_note") and the stored cupping. Null
// members are left for the cleaning step. Holds the store lock throughout.
AppResult<json::Value> context(commands::AppState& state, const CompleteReq& req);

// Fewer than 4 characters typed answers "" at once; completion switched off
// is refused; every call that reached the gateway is logged under
// "autocomplete", a failed one with ms 0.
AppResult<CompleteReply> ai_complete(App& app, commands::AppState& state, const CompleteReq& req);

// The AI calls of the last 30 days, one row per task, most calls first.
AppResult<std::vector<TaskUsage>> ai_usage(commands::AppState& state);

}  // namespace zuvod::complete
