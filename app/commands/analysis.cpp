#include "app/commands/analysis.h"

#include <optional>
#include <vector>

#include "app/state.h"
#include "app/store/history.h"

namespace zuvod::commands {

namespace {

// Every roast of the store, whatever the history page shows.
constexpr std::int64_t kAllRoasts = 1'000'000;

}  // namespace

AppResult<analysis::Analysis> analysis(AppState& state, const analysis::AnalysisFilter& filter) {
  std::vector<RoastRow> rows;
  std::optional<analysis::AnalysisSummary> stored;
  {
    auto db = state.db.lock();
    rows = TRY(history::list_roasts(*db, std::nullopt, kAllRoasts));
    stored = TRY(analysis::stored_summary(*db));
  }
  std::vector<stats::RoastFact> facts;
  facts.reserve(rows.size());
  summary::Reader reader;
  for (const auto& row : rows) facts.push_back(analysis::roast_fact(row, reader));
  rows.clear();
  auto out = analysis::run(facts, filter, analysis::today());
  if (stored && stored->filter == filter) out.summary = std::move(stored);
  return out;
}

}  // namespace zuvod::commands
