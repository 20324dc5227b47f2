#include "app/analysis/statistics.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "app/store/local_date.h"
#include "core/summary.h"

namespace zuvod::analysis {

namespace {

std::string group_key(const RoastRow& row) {
  if (row.bean_id) return "bean:" + *row.bean_id;
  if (row.label && !row.label->empty()) return "name:" + *row.label;
  return "none";
}

std::string group_name(const RoastRow& row) {
  if (row.bean_id) return row.bean_name.value_or("");
  if (row.label) return *row.label;
  return "";
}

std::vector<std::string> folder_list(const std::vector<stats::RoastFact>& facts) {
  std::set<std::string_view> names;
  for (const auto& fact : facts)
    if (auto top = top_folder(fact)) names.insert(*top);
  return {names.begin(), names.end()};
}

}  // namespace

std::string day_of(std::string_view created_at) { return local_date::day_of(created_at); }

std::string today() { return local_date::format(local_date::today()); }

stats::RoastFact roast_fact(const RoastRow& row, const Summary& summary) {
  stats::RoastFact fact;
  fact.id = row.id;
  fact.number = row.number;
  fact.day = day_of(row.created_at);
  fact.group = group_key(row);
  fact.name = group_name(row);
  fact.linked = row.bean_id.has_value();
  fact.imported = row.imported;
  if (row.folder && !row.folder->empty()) fact.folder = row.folder;
  fact.batch_g = row.batch_g;
  fact.interrupted = summary.interrupted;
  fact.doubtful = !row.doubts.empty();
  fact.values = stats::values_of(summary, row.weight_loss_pct, row.score);
  fact.flags.reserve(summary.flags.size());
  for (const auto& flag : summary.flags) fact.flags.push_back(flag.kind);
  return fact;
}

namespace {

using FactList = std::vector<const stats::RoastFact*>;

// The facts the filter keeps, and the doubtful ones among them counted
// before they are left out.
struct Kept {
  FactList facts;
  std::uint64_t doubtful = 0;
};

Kept kept_by(const std::vector<stats::RoastFact>& facts, const AnalysisFilter& filter) {
  Kept kept;
  kept.facts.reserve(facts.size());
  for (const auto& fact : facts) {
    if (!filter.matches(fact)) continue;
    const bool in_group = !filter.group || fact.group == *filter.group;
    if (in_group && fact.doubtful && !fact.interrupted) ++kept.doubtful;
    if (fact.doubtful && !filter.include_doubtful) continue;
    kept.facts.push_back(&fact);
  }
  return kept;
}

// The kept facts are sorted once: a chosen group's facts, taken from them in
// order, are in order too.
FactList in_group(const FactList& facts, const std::string& group) {
  FactList out;
  std::copy_if(facts.begin(), facts.end(), std::back_inserter(out),
               [&](const stats::RoastFact* f) { return f->group == group; });
  return out;
}

std::uint64_t interrupted_count(const FactList& facts) {
  return static_cast<std::uint64_t>(
      std::count_if(facts.begin(), facts.end(), [](const stats::RoastFact* f) { return f->interrupted; }));
}

// Every figure but the points; `points_from` gets the facts the points are
// made of, in their order.
Analysis figures(const std::vector<stats::RoastFact>& facts, const AnalysisFilter& filter, std::string_view today,
                 FactList& points_from) {
  const Kept kept = kept_by(facts, filter);
  FactList done = stats::finished_in_order(kept.facts);
  stats::Statistics s;
  if (filter.group) {
    points_from = in_group(done, *filter.group);
    s = stats::analyze_in_order(points_from, interrupted_count(in_group(kept.facts, *filter.group)), today);
    s.groups = stats::group_rows_in_order(done);
  } else {
    s = stats::analyze_in_order(done, interrupted_count(kept.facts), today);
    points_from = std::move(done);
  }
  s.overview.doubtful = kept.doubtful;

  Analysis out;
  out.overview = std::move(s.overview);
  out.metrics = std::move(s.metrics);
  out.monthly = std::move(s.monthly);
  out.groups = std::move(s.groups);
  out.pairs = std::move(s.pairs);
  out.flags = std::move(s.flags);
  out.folders = folder_list(facts);
  return out;
}

// A point is a fact without its flags. Member by member, so the flags are
// never copied; a member added to RoastFact and left out here is a warning.
stats::RoastFact point_of(const stats::RoastFact& f) {
  return stats::RoastFact{f.id,      f.number,  f.day,         f.group,    f.name,   f.linked, f.imported,
                          f.folder,  f.batch_g, f.interrupted, f.doubtful, f.values, {}};
}

}  // namespace

Analysis run(const std::vector<stats::RoastFact>& facts, const AnalysisFilter& filter, std::string_view today) {
  FactList points_from;
  Analysis out = figures(facts, filter, today, points_from);
  out.points.reserve(points_from.size());
  for (const stats::RoastFact* f : points_from) out.points.push_back(point_of(*f));
  return out;
}

Analysis run(std::vector<stats::RoastFact>&& facts, const AnalysisFilter& filter, std::string_view today) {
  FactList points_from;
  Analysis out = figures(facts, filter, today, points_from);
  out.points.reserve(points_from.size());
  for (const stats::RoastFact* f : points_from) {
    // The fact's own element: `facts` is ours to empty.
    stats::RoastFact& owned = facts[static_cast<std::size_t>(f - facts.data())];
    out.points.push_back(std::move(owned));
    out.points.back().flags.clear();
  }
  return out;
}

}  // namespace zuvod::analysis

namespace zuvod::json {

using analysis::Analysis;

template <>
struct Record<Analysis> {
  static constexpr std::string_view name = "Analysis";
  static constexpr auto fields = std::make_tuple(
      field("overview", &Analysis::overview), field("metrics", &Analysis::metrics),
      field("monthly", &Analysis::monthly), field("groups", &Analysis::groups), field("pairs", &Analysis::pairs),
      field("flags", &Analysis::flags), field("points", &Analysis::points), field("folders", &Analysis::folders),
      field("summary", &Analysis::summary, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::analysis::Analysis)

// The points are nearly all of a reply (about 400 bytes each); room for
// them up front spares the reply's text its copies while it grows.
void zuvod::json::Codec<zuvod::analysis::Analysis>::write_text(const analysis::Analysis& value, std::string& out) {
  out.reserve(out.size() + 4096 + value.points.size() * 420);
  write_record_text(value, out);
}
