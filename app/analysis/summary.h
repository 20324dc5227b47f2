// The AI's reading of the statistics: the small context the gateway gets
// (never the points or the folder names), the two messages under the
// "summary" prompt, and the reply cut down to a summary of bounded size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/settings.h"
#include "app/analysis/records.h"
#include "app/analysis/statistics.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::analysis {

// Fewer finished roasts than this are not worth a summary.
inline constexpr std::uint64_t kFewestSummaryRoasts = 5;

// The built-in system text "summary".
std::string_view summary_prompt();

// The context as the gateway reads it: every object's keys in byte order,
// the last 18 months, the first 15 groups with how many were left out, and
// groups and pairs reduced to what a reader needs.
json::Value summary_context(const Analysis& statistics, const AnalysisFilter& filter);

// [system, user] with the context as indented JSON.
std::vector<ai::ChatMessage> summary_messages(const json::Value& context);

// The headline, notes and caveats of a reply, each trimmed and cut to its
// limit; model, ms, created_at, roasts and filter are left empty for the
// caller. A reply without one usable observation is refused.
AppResult<AnalysisSummary> parse_summary(std::string_view reply);

// A note when the value is an object whose title and detail are texts that
// stay non-empty once trimmed.
std::optional<Note> note_from(const json::Value& value);

// Trimmed of Unicode white space; a longer text keeps max_chars − 1
// characters and ends in "…".
std::string clip(std::string_view text, std::size_t max_chars);

}  // namespace zuvod::analysis
