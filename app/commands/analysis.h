// The statistics command: the statistics page's figures for one filter,
// with the stored AI summary when it was made for that filter.
#pragma once

#include "app/analysis/records.h"
#include "app/analysis/statistics.h"
#include "app/error.h"

namespace zuvod::commands {

struct AppState;

// Reads every roast and the stored summary under the store lock, then
// computes without it: thousands of roasts must not hold up other commands
// or the engine loop's checkpoint while the figures are worked out.
AppResult<analysis::Analysis> analysis(AppState& state, const analysis::AnalysisFilter& filter);

}  // namespace zuvod::commands
