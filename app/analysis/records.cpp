/*
 * Applies the page's filter to single facts, keeps the one AI summary in the settings, and defines
 * the JSON fields of both. A summary is written and read under the same key, and it carries its
 * filter as a nested record. Reading turns unusable text into an empty result, while errors of the
 * store itself go up to the caller.
 */
#include "app/analysis/records.h"

#include <string_view>

namespace zuvod::analysis {

// The view points into the fact's own folder text, so it must not outlive the fact or a change to
// it.
std::optional<std::string_view> top_folder(const stats::RoastFact& fact) {
  if (!fact.folder) return std::nullopt;
  const std::string_view whole = *fact.folder;
  // Without a slash, find gives npos and substr keeps the whole text: "a/b" and "a" both give "a".
  const std::string_view top = whole.substr(0, whole.find('/'));
  if (top.empty()) return std::nullopt;
  return top;
}

bool AnalysisFilter::matches(const stats::RoastFact& fact) const {
  // std::string compares byte by byte, a prefix before the longer text.
  if (from && fact.day < *from) return false;
  // Both ends are included. A bound shorter than a full day works unevenly: "2024-05" as `from`
  // keeps "2024-05-01", but as `to` it drops it, because the longer text sorts later.
  if (to && fact.day > *to) return false;
  if (source == "imported" && !fact.imported) return false;
  if (source == "app" && fact.imported) return false;
  if (folder) {
    auto top = top_folder(fact);
    // A fact without a top folder fails every folder condition. An empty filter folder therefore
    // matches nothing, since top_folder does not return an empty name.
    if (!top || *top != *folder) return false;
  }
  return true;
}

std::optional<AnalysisSummary> read_summary(std::string_view text) {
  auto summary = json::from_text<AnalysisSummary>(text);
  if (!summary) return std::nullopt;
  return std::move(summary).value();
}

AppResult<std::optional<AnalysisSummary>> stored_summary(const Db& db) {
  auto text = TRY(db.get_setting(kSummaryKey));
  if (!text) return std::optional<AnalysisSummary>{};
  return read_summary(*text);
}

AppStatus store_summary(Db& db, const AnalysisSummary& summary) { return db.put_json(kSummaryKey, summary); }

}  // namespace zuvod::analysis

namespace zuvod::json {

using analysis::AnalysisFilter;
using analysis::AnalysisSummary;
using analysis::Note;

template <>
struct Record<AnalysisFilter> {
  static constexpr std::string_view name = "AnalysisFilter";
  static constexpr auto fields = std::make_tuple(
      field("from", &AnalysisFilter::from, Need::Default), field("to", &AnalysisFilter::to, Need::Default),
      field("source", &AnalysisFilter::source, Need::Default), field("folder", &AnalysisFilter::folder, Need::Default),
      field("group", &AnalysisFilter::group, Need::Default),
      field("include_doubtful", &AnalysisFilter::include_doubtful, Need::Default));
};

template <>
struct Record<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr auto fields =
      std::make_tuple(field("title", &Note::title, Need::Default), field("detail", &Note::detail, Need::Default));
};

template <>
struct Record<AnalysisSummary> {
  static constexpr std::string_view name = "AnalysisSummary";
  // These names are the keys inside summaries already stored. After a rename, the old text's value
  // is no longer found under the new key.
  static constexpr auto fields = std::make_tuple(
      field("headline", &AnalysisSummary::headline, Need::Default),
      field("observations", &AnalysisSummary::observations, Need::Default),
      field("suggestions", &AnalysisSummary::suggestions, Need::Default),
      field("caveats", &AnalysisSummary::caveats, Need::Default), field("model", &AnalysisSummary::model, Need::Default),
      field("ms", &AnalysisSummary::ms, Need::Default), field("created_at", &AnalysisSummary::created_at, Need::Default),
      field("roasts", &AnalysisSummary::roasts, Need::Default),
      field("filter", &AnalysisSummary::filter, Need::Default));
};

}  // namespace zuvod::json

// Keep these below the tables: a Record specialization must be declared before anything
// instantiates it.
ZUVOD_JSON_RECORD(zuvod::analysis::AnalysisFilter)
ZUVOD_JSON_RECORD(zuvod::analysis::Note)
ZUVOD_JSON_RECORD(zuvod::analysis::AnalysisSummary)
