// The advisor's stored AI reports: the week roast plan, the purchase advice
// and the weekly brief, each written by the AI from the data block, checked,
// stamped and kept under its settings key; the brief's e-mail through the
// account service; and the background task that makes and sends the weekly
// brief by itself.
//
// The store lock is taken for short steps only (the data block, the
// figures, the stored values), never while the AI or the service answers.
#pragma once

#include <chrono>
#include <string>

#include "app/advisor/data_block.h"
#include "app/app.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::advisor {

// The data block under one hold of the store lock; refused when it lists no bean.
AppResult<AdvisorFacts> stocked(commands::AppState& state);

// Each replies with the record as stored.
AppResult<json::Text> advisor_week(App& app, commands::AppState& state, const std::string& request_id);
AppResult<json::Text> advisor_purchase(App& app, commands::AppState& state, const std::string& request_id);
AppResult<json::Text> advisor_brief(App& app, commands::AppState& state, const std::string& request_id);

// Sends the stored brief and records the outcome on it: the updated record,
// or the sending's error (recorded as the brief's email_error).
AppResult<json::Text> send_brief(App& app, commands::AppState& state);
AppResult<json::Text> advisor_email_brief(App& app, commands::AppState& state);

// Whether the automatic brief is due at `now`; a yes stamps the attempt.
bool weekly_brief_due(commands::AppState& state, std::chrono::system_clock::time_point now);

struct WeeklyTiming {
  std::chrono::seconds first_look{120};
  std::chrono::seconds period{1800};
};
// Posts the weekly brief's looks on the task pool for the life of the process.
void weekly_brief_job(App& app, WeeklyTiming timing = {});

}  // namespace zuvod::advisor
