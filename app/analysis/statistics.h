// The statistics page's figures: every stored roast becomes a RoastFact,
// the filter picks the facts, the core statistics reduce them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/analysis/records.h"
#include "app/store/roast_records.h"
#include "core/json.h"
#include "core/stats.h"
#include "core/summary.h"

namespace zuvod::analysis {

// The reply of the statistics command: the statistics, every top-level
// import folder of the store, and the stored AI summary when it was made
// for the same filter.
struct Analysis {
  stats::StatsOverview overview;
  std::vector<stats::MetricStat> metrics;
  std::vector<stats::MonthStat> monthly;
  std::vector<stats::GroupStat> groups;
  std::vector<stats::PairStat> pairs;
  std::vector<stats::FlagStat> flags;
  std::vector<stats::RoastFact> points;  // each with its flags emptied
  std::vector<std::string> folders;
  std::optional<AnalysisSummary> summary;

  bool operator==(const Analysis&) const = default;
};

// One history row as the statistics see it, with its summary's figures
// (history::list_roasts_with_figures: a stored summary that does not read
// as a Summary counts as an empty one, and the roast still counts).
stats::RoastFact roast_fact(const RoastRow& row, const Summary& summary);

// The local calendar day of a stored time: an RFC 3339 time (any offset)
// moved to this computer's time zone, else the text's first 10 characters.
std::string day_of(std::string_view created_at);

// Today on this computer's clock and time zone, "%Y-%m-%d".
std::string today();

// Statistics of the facts the filter keeps, and the folder list of all of
// them. With a group chosen, the figures are that group's while the group
// rows still compare every kept group. The overview's doubtful count is
// taken before doubtful roasts are left out, so the page can say how many
// the filter hides.
Analysis run(const std::vector<stats::RoastFact>& facts, const AnalysisFilter& filter, std::string_view today);
// The same, the points moved out of `facts` rather than copied.
Analysis run(std::vector<stats::RoastFact>&& facts, const AnalysisFilter& filter, std::string_view today);

}  // namespace zuvod::analysis

ZUVOD_JSON_TEXT_CODEC(zuvod::analysis::Analysis);
