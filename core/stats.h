// Statistics over a set of roasts. Each roast enters as a small flat
// RoastFact; analyze reduces a list of them to the content of the
// statistics page. Pure computation on values: no storage, no failure.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/summary.h"

namespace zuvod::stats {

// The metric keys, in the order of the metric rows.
enum class Metric : std::uint8_t { total, yellow_t, fc_t, fc_bt, dev, dtr, drop_bt, weight_loss, score, in_band };
inline constexpr std::size_t kMetricCount = 10;

// The keys' names, indexed by Metric.
inline constexpr std::array<std::string_view, kMetricCount> METRIC_KEYS = {
    "total", "yellow_t", "fc_t", "fc_bt", "dev", "dtr", "drop_bt", "weight_loss", "score", "in_band"};
inline constexpr std::array<Metric, kMetricCount> ALL_METRICS = {
    Metric::total, Metric::yellow_t, Metric::fc_t,        Metric::fc_bt, Metric::dev,
    Metric::dtr,   Metric::drop_bt,  Metric::weight_loss, Metric::score, Metric::in_band};
// The keys whose spread is reported per group.
inline constexpr std::array<Metric, 6> SPREAD_KEYS = {Metric::total, Metric::fc_t,    Metric::dev,
                                                      Metric::dtr,   Metric::drop_bt, Metric::weight_loss};
// (x, y) of the least-squares relations.
inline constexpr std::array<std::pair<Metric, Metric>, 7> METRIC_PAIRS = {{
    {Metric::drop_bt, Metric::weight_loss},
    {Metric::total, Metric::weight_loss},
    {Metric::dev, Metric::weight_loss},
    {Metric::dtr, Metric::score},
    {Metric::dev, Metric::score},
    {Metric::drop_bt, Metric::score},
    {Metric::weight_loss, Metric::score},
}};

constexpr std::string_view key_of(Metric m) { return METRIC_KEYS[static_cast<std::size_t>(m)]; }
std::optional<Metric> metric_named(std::string_view key);

// At most one number per metric key: a roast's values, a row's medians. The
// statistics look values up tens of times per roast, so they sit in a
// fixed slot per key rather than under a text key. Written as a JSON object
// with the keys in ascending byte order, as a map keyed by name would be.
class Values {
 public:
  Values() = default;
  Values(std::initializer_list<std::pair<Metric, double>> values) {
    for (const auto& [m, v] : values) set(m, v);
  }

  std::optional<double> get(Metric m) const {
    return contains(m) ? std::optional(slots_[index(m)]) : std::nullopt;
  }
  bool contains(Metric m) const { return (present_ >> index(m)) & 1U; }
  void set(Metric m, double v) {
    slots_[index(m)] = v;
    present_ = static_cast<std::uint16_t>(present_ | (1U << index(m)));
  }
  bool empty() const { return present_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(std::popcount(present_)); }

  // Equal keys with equal numbers (so NaN never equals), as for a map.
  bool operator==(const Values& other) const {
    if (present_ != other.present_) return false;
    for (std::size_t i = 0; i < kMetricCount; ++i)
      if (((present_ >> i) & 1U) && !(slots_[i] == other.slots_[i])) return false;
    return true;
  }

 private:
  static constexpr std::size_t index(Metric m) { return static_cast<std::size_t>(m); }

  std::array<double, kMetricCount> slots_{};
  std::uint16_t present_ = 0;
};

struct RoastFact {
  std::string id;
  std::int64_t number = 0;
  std::string day;    // local calendar day, normally "%Y-%m-%d"
  std::string group;  // "bean:<id>", "name:<label>" or "none"
  std::string name;   // the group's display name
  bool linked = false;
  bool imported = false;
  std::optional<std::string> folder;
  std::optional<double> batch_g;
  bool interrupted = false;
  bool doubtful = false;
  Values values;  // finite numbers only; an interrupted roast has no drop-dependent keys
  std::vector<std::string> flags;

  bool operator==(const RoastFact&) const = default;
};

// The metric values of a roast; weight_loss and score come from outside the summary.
Values values_of(const Summary& summary, std::optional<double> weight_loss, std::optional<double> score);

// Days since 1970-01-01 of a "%Y-%m-%d" text (anything after the 10th byte
// is ignored); none when unreadable. Days beyond a month's end roll over.
std::optional<std::int64_t> day_number(std::string_view text);

struct StatsOverview {
  std::uint64_t roasts = 0;
  std::uint64_t interrupted = 0;
  std::uint64_t doubtful = 0;
  std::uint64_t groups = 0;
  double green_kg = 0;
  std::uint64_t cupped = 0;
  std::uint64_t weighed = 0;
  std::optional<std::string> first_day;
  std::optional<std::string> last_day;
  std::uint64_t recent_30 = 0;
  std::uint64_t previous_30 = 0;

  bool operator==(const StatsOverview&) const = default;
};

struct MetricStat {
  std::string key;
  std::uint64_t n = 0;
  double median = 0, mean = 0, p10 = 0, p90 = 0, min = 0, max = 0;

  bool operator==(const MetricStat&) const = default;
};

struct MonthStat {
  std::string month;
  std::uint64_t roasts = 0;
  double green_kg = 0;
  Values medians;

  bool operator==(const MonthStat&) const = default;
};

struct BestRoast {
  std::string id;
  std::int64_t number = 0;
  double score = 0;

  bool operator==(const BestRoast&) const = default;
};

struct GroupStat {
  std::string key;
  std::string name;
  bool linked = false;
  std::uint64_t roasts = 0;
  std::string first_day;
  std::string last_day;
  Values medians;
  Values spread;
  std::optional<double> score_avg;
  std::optional<BestRoast> best;

  bool operator==(const GroupStat&) const = default;
};

struct PairStat {
  std::string x;
  std::string y;
  std::uint64_t n = 0;
  double r = 0;
  double slope = 0;
  double intercept = 0;

  bool operator==(const PairStat&) const = default;
};

struct FlagStat {
  std::string kind;
  std::uint64_t roasts = 0;
  double share_pct = 0;

  bool operator==(const FlagStat&) const = default;
};

struct Statistics {
  StatsOverview overview;
  std::vector<MetricStat> metrics;
  std::vector<MonthStat> monthly;
  std::vector<GroupStat> groups;
  std::vector<PairStat> pairs;
  std::vector<FlagStat> flags;
  std::vector<RoastFact> points;

  bool operator==(const Statistics&) const = default;
};

// facts in any order, interrupted ones included; today normally "%Y-%m-%d".
Statistics analyze(const std::vector<RoastFact>& facts, std::string_view today);
// The same over facts held elsewhere, so a filtered set needs no copies.
Statistics analyze_refs(const std::vector<const RoastFact*>& facts, std::string_view today);

// Only the group rows of analyze_refs, for a caller that needs nothing else.
std::vector<GroupStat> analyze_groups(const std::vector<const RoastFact*>& facts);

// The same in parts, for a caller that sorts once and makes the points
// itself (moved, or without their flags): the finished facts in the order of
// the points (by day, then number; equal ones keep their order), and the
// figures over facts already in that order. `interrupted` counts the
// interrupted facts that finished_in_order left out.
std::vector<const RoastFact*> finished_in_order(const std::vector<const RoastFact*>& facts);
Statistics analyze_in_order(const std::vector<const RoastFact*>& done, std::uint64_t interrupted,
                            std::string_view today);  // no points
std::vector<GroupStat> group_rows_in_order(const std::vector<const RoastFact*>& done);

// The values of one key over the facts, ascending (-0 before +0).
std::vector<double> sorted_values(const std::vector<const RoastFact*>& facts, Metric key);

// The median, rounded to 0.1, of every key that has a value.
Values medians(const std::vector<const RoastFact*>& facts, std::span<const Metric> keys);

}  // namespace zuvod::stats

template <>
struct zuvod::json::Codec<zuvod::stats::Values> {
  static void read(const Value& v, stats::Values& out, const Reader& r);
  static void write(const stats::Values& values, Value& out);
  static void write(const stats::Values& values, Ordered& out);
  static void write_text(const stats::Values& values, std::string& out);
};
ZUVOD_JSON_TEXT_CODEC(zuvod::stats::RoastFact);
ZUVOD_JSON_CODEC(zuvod::stats::StatsOverview);
ZUVOD_JSON_CODEC(zuvod::stats::MetricStat);
ZUVOD_JSON_CODEC(zuvod::stats::MonthStat);
ZUVOD_JSON_CODEC(zuvod::stats::BestRoast);
ZUVOD_JSON_CODEC(zuvod::stats::GroupStat);
ZUVOD_JSON_CODEC(zuvod::stats::PairStat);
ZUVOD_JSON_CODEC(zuvod::stats::FlagStat);
ZUVOD_JSON_CODEC(zuvod::stats::Statistics);
