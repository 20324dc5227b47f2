// The statistics command: the statistics page's figures for one filter,
// with the stored AI summary when it was made for that filter; and the AI
// summary of those figures.
#pragma once

#include <string>

#include "app/analysis/records.h"
#include "app/analysis/statistics.h"
#include "platform/error.h"

namespace zuvod {
class App;
}

namespace zuvod::commands {

struct AppState;

// Reads every roast and the stored summary under the store lock, then
// computes without it: thousands of roasts must not hold up other commands
// or the engine loop's checkpoint while the figures are worked out.
AppResult<analysis::Analysis> analysis(AppState& state, const analysis::AnalysisFilter& filter);

// Asks the AI to read the statistics of the filter (at least 5 finished
// roasts) and stores its summary for that filter in place of the earlier
// one; progress goes out on "ai://progress" under `request_id`. The store
// lock is never held while the gateway answers.
AppResult<analysis::AnalysisSummary> summary_job(App& app, AppState& state, const analysis::AnalysisFilter& filter,
                                                 const std::string& request_id);

}  // namespace zuvod::commands
