// What passes between the statistics page, the statistics command and the
// AI summary: the page's filter, and the one stored AI summary with the
// filter it was made for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"
#include "core/stats.h"

namespace zuvod::analysis {

// Every field may be missing (object) or cut off (array) and then keeps its
// default; a text may be null (absent), include_doubtful may not.
struct AnalysisFilter {
  std::optional<std::string> from;    // first day included, "%Y-%m-%d"
  std::optional<std::string> to;      // last day included
  std::optional<std::string> source;  // "app" or "imported"; any other text keeps every roast
  std::optional<std::string> folder;  // top-level import folder name
  std::optional<std::string> group;   // a RoastFact group key
  bool include_doubtful = false;

  // An empty text is present: it differs from an absent one.
  bool operator==(const AnalysisFilter&) const = default;

  // The date, source and folder conditions; group and include_doubtful are
  // applied over the whole set by `run`.
  bool matches(const stats::RoastFact& fact) const;
};

// The folder's name before its first "/"; none without a folder or when
// that name is empty (a folder written from the root has none).
std::optional<std::string_view> top_folder(const stats::RoastFact& fact);

struct Note {
  std::string title;
  std::string detail;

  bool operator==(const Note&) const = default;
};

struct AnalysisSummary {
  std::string headline;
  std::vector<Note> observations;
  std::vector<Note> suggestions;
  std::vector<std::string> caveats;
  std::optional<std::string> model;
  std::optional<std::int64_t> ms;
  std::string created_at;
  std::uint64_t roasts = 0;
  AnalysisFilter filter;

  bool operator==(const AnalysisSummary&) const = default;
};

inline constexpr std::string_view kSummaryKey = "analysis_summary";

// The stored summary as its text reads back (every key optional); text
// that does not read gives none, quietly: a summary is a convenience.
std::optional<AnalysisSummary> read_summary(std::string_view text);

// The stored summary, none when the key is absent or unreadable; only a
// failing store is an error.
AppResult<std::optional<AnalysisSummary>> stored_summary(const Db& db);
// Replaces the stored summary whole.
AppStatus store_summary(Db& db, const AnalysisSummary& summary);

}  // namespace zuvod::analysis

ZUVOD_JSON_CODEC(zuvod::analysis::AnalysisFilter);
ZUVOD_JSON_CODEC(zuvod::analysis::Note);
ZUVOD_JSON_CODEC(zuvod::analysis::AnalysisSummary);
