// The advisor drawer's free question: two AI steps around one read-only
// query, the answer kept in the question history.
#pragma once

#include <string>

#include "app/advisor/ask.h"
#include "app/app.h"
#include "platform/error.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::advisor {

// Answers the question and stores it at the front of the history, then
// sends the "done" stage. Nothing is stored on any failure. The store lock
// is taken only for short reads and the final write, never while the AI
// writes; the query runs on the sandbox's own connection.
AppResult<Answer> ask_job(App& app, commands::AppState& state, const std::string& request_id,
                          const std::string& question);

AppResult<Answer> advisor_ask(App& app, commands::AppState& state, const std::string& request_id,
                              const std::string& question);

}  // namespace zuvod::advisor
