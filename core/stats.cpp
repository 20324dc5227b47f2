/*
 * Turns roast facts into statistics: an overview, metric figures, month and group rows, metric
 * relations and flag shares. Facts are first put in day order without the interrupted ones; nearly
 * everything after relies on that order. They are then split into month and group buckets, and
 * each metric's values are gathered into a column that is sorted once and divided among the
 * buckets, so quantiles need no further sorting. Rows are filled by bucket index and group rows
 * are reordered only at the end. The last part maps the results to JSON, with a direct text writer
 * for the metric values.
 */
#include "core/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "core/civil.h"

namespace zuvod::stats {
namespace {

// A factor of 10 keeps one decimal, 100 keeps two: round_to(12.34, 10) rounds 123.4 to 123 and
// gives 12.3. Halves go away from zero, as std::round does.
double round_to(double x, double factor) { return std::round(x * factor) / factor; }
double tenth(double x) { return round_to(x, 10); }

// In UTF-8 a byte of the form 10xxxxxx continues a character, so text cut just before such a byte
// would be cut inside a character. months_of and day_number refuse a day for that reason.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Finite numbers only, so the IEEE total order is plain order with -0 first.
bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

// A finite number as an unsigned integer that sorts as total_less does: a
// negative one's bits reversed, a positive one's sign bit set. Integers sort
// without a comparator, by their bytes; and two numbers with equal keys have
// equal bits, so any sort of the keys gives the one ascending sequence.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
// Reversing a negative number's bits clears the top bit and makes larger magnitudes sort lower;
// setting the top bit of a positive one puts it above all negatives. -0 becomes 0x7FFF...F and +0
// becomes 0x8000...0, so they are neighbours in that order.
std::uint64_t order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits & kSignBit) ? ~bits : bits | kSignBit;
}
// The exact inverse of order_key: a key with the top bit set came from a positive number, any
// other from a negative one. No bit is lost on the way there and back.
double number_of(std::uint64_t key) { return std::bit_cast<double>((key & kSignBit) ? key & ~kSignBit : ~key); }

// Least significant digit first, 11 bits a digit: six passes of counting at
// most, and none for a digit that every key shares (the top one holds the
// sign and most of the exponent, which values of one metric mostly share).
// Far cheaper than a comparison sort on the thousands of values a metric
// has. `moved` is room for the passes, kept by a caller that sorts again.
constexpr unsigned kDigitBits = 11;
// Rounded up: 64 bits make 6 digits of 11, and the last one, starting at bit 55, has only 9 bits.
constexpr std::size_t kDigits = (64 + kDigitBits - 1) / kDigitBits;
constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;

// Sorts items ascending by the 64-bit key that key_of gives. Items with equal keys keep their
// order. What moved holds on entry does not matter, and its contents afterwards are of no use, but
// it must not be the same vector as items.
template <class T, class KeyOf>
void radix_sort(std::vector<T>& items, KeyOf key_of, std::vector<T>& moved) {
  if (items.size() < 2) return;
  const auto digit = [&](const T& item, std::size_t d) { return (key_of(item) >> (kDigitBits * d)) & kDigitMask; };
  // Six tables of 2048 counters take 48 KB, held on the heap by the vector. One walk fills them
  // all, and they stay right through every pass because a pass only reorders the items and never
  // changes which digits occur.
  std::vector<std::array<std::uint32_t, kDigitMask + 1>> counts(kDigits);
  for (const T& item : items)
    for (std::size_t d = 0; d < kDigits; ++d) ++counts[d][digit(item, d)];
  moved.resize(items.size());
  for (std::size_t d = 0; d < kDigits; ++d) {
    auto& at = counts[d];
    // When the first item's digit was counted as often as there are items, all of them share it
    // and the pass would move nothing.
    if (at[digit(items.front(), d)] == items.size()) continue;
    std::uint32_t start = 0;
    // Turns counts into starting positions: 2, 0, 3 become 0, 2, 2. The exchange stores the
    // running start in the slot and hands back the old count, which is then added to the start.
    for (auto& n : at) start += std::exchange(n, start);
    // Items are placed in their present order, so those alike in this digit keep the order the
    // lower digits gave them. Without that, each pass would undo the ones before it.
    for (const T& item : items) moved[at[digit(item, d)]++] = item;
    // After every pass that runs, the result is back in items, so it ends there however many
    // passes were skipped.
    items.swap(moved);
  }
}

// An absent, infinite or NaN value leaves the metric unset. The sort keys and total_less hold only
// for finite numbers, so they depend on this filter.
void offer(Values& values, Metric key, std::optional<double> v) {
  if (v && std::isfinite(*v)) values.set(key, *v);
}

std::optional<double> t_of(const std::optional<Point>& p) { return p ? std::optional(p->t) : std::nullopt; }
std::optional<double> bt_of(const std::optional<Point>& p) { return p ? std::optional(p->bt) : std::nullopt; }

using civil::days_from_civil;
using civil::signed_decimal;

// v ascending, not empty.
double quantile(const std::vector<double>& v, double p) {
  // The wanted position among n values is p * (n - 1), and a fraction is interpolated linearly:
  // with 5 values and p = 0.1, q is 0.4 and the result lies 0.4 of the way from v[0] to v[1]. With
  // one value, lo and hi are both 0. With none, size() - 1 would wrap around, so callers test for
  // empty lists first.
  const double q = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(q));
  const auto hi = static_cast<std::size_t>(std::ceil(q));
  return v[lo] + (q - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// In the order given: the figures depend on it in their last bit.
double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// v ascending, at least 2 values.
double standard_deviation(const std::vector<double>& v) {
  const double n = static_cast<double>(v.size());
  const double m = sum(v) / n;
  double squares = 0;
  for (double x : v) squares += (x - m) * (x - m);
  // Dividing by n - 1 gives the sample deviation, which is why one value is not enough. For 2, 4
  // and 6 the mean is 4, the squares add up to 8, and the result is sqrt(8 / 2) = 2.
  return std::sqrt(squares / (n - 1));
}

using FactList = std::vector<const RoastFact*>;

// Rounds once, after adding up the grams, so small batches do not each lose a part: 12,344 g in
// all gives 12.34 kg. A roast without a batch weight adds nothing but is still counted as a roast
// elsewhere.
double green_kg(const FactList& facts) {
  double grams = 0;
  for (const RoastFact* f : facts)
    if (f->batch_g) grams += *f->batch_g;
  return round_to(grams / 1000, 100);
}

// The finished facts split into buckets (months, groups), keys ascending.
struct Buckets {
  // Marks a fact that belongs to no bucket. months_of uses it for days it can't read; groups_of
  // gives every fact a bucket.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Views into the facts' own strings, so the facts must outlive the buckets. Rows copy a key into
  // a string before they are returned.
  std::vector<std::string_view> keys;
  std::vector<FactList> facts;      // of each bucket, in the order of the finished facts
  std::vector<std::uint32_t> of;    // each finished fact's bucket, or kNone
};

// Facts sorted by day share a month only in one unbroken run, so the runs
// are the months, already ascending.
Buckets months_of(const FactList& done) {
  Buckets b;
  // Every fact starts without a month, so those skipped below are already marked.
  b.of.assign(done.size(), Buckets::kNone);
  for (std::size_t i = 0; i < done.size(); ++i) {
    const std::string_view day = done[i]->day;
    // The month is the first 7 bytes, "2024-03" of "2024-03-15". A day that is too short, or whose
    // seventh byte is not the end of a character, joins no month, though the roast still counts in
    // its group, the metrics and the overview.
    if (day.size() < 7 || (day.size() > 7 && continues_character(day[7]))) continue;
    if (b.keys.empty() || b.keys.back() != day.substr(0, 7)) {
      b.keys.push_back(day.substr(0, 7));
      b.facts.emplace_back();
    }
    b.of[i] = static_cast<std::uint32_t>(b.keys.size() - 1);
    b.facts.back().push_back(done[i]);
  }
  return b;
}

// A hash lookup per fact, then only the few group keys sorted.
Buckets groups_of(const FactList& done) {
  std::unordered_map<std::string_view, std::uint32_t> first_seen;
  std::vector<std::uint32_t> seen_of(done.size());
  // A new group gets the next free number and a known one keeps its own, since try_emplace ignores
  // the offered number when the key exists. Groups B, A, B give 0, 1, 0.
  for (std::size_t i = 0; i < done.size(); ++i)
    seen_of[i] = first_seen.try_emplace(done[i]->group, static_cast<std::uint32_t>(first_seen.size())).first->second;
  Buckets b;
  for (const auto& entry : first_seen) b.keys.push_back(entry.first);
  std::sort(b.keys.begin(), b.keys.end());
  std::vector<std::uint32_t> rank(first_seen.size());
  // Translates first-seen numbers into positions among the sorted keys. In the B, A, B example the
  // keys become A, B, so rank is 1 for number 0 and 0 for number 1, and the facts land in buckets
  // 1, 0, 1.
  for (std::size_t k = 0; k < b.keys.size(); ++k) rank[first_seen.at(b.keys[k])] = static_cast<std::uint32_t>(k);
  b.facts.resize(b.keys.size());
  b.of.resize(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    b.of[i] = rank[seen_of[i]];
    b.facts[b.of[i]].push_back(done[i]);
  }
  return b;
}

// One metric's values over the finished facts, ascending, each with the
// position of its fact: sorted once, then split by month and by group.
struct Entry {
  // The value in the form order_key gives it; number_of turns it back.
  std::uint64_t key;
  // Index into the finished facts, the same index Buckets::of takes. It travels with the key
  // through the sort, which lets split find each value's bucket afterwards.
  std::uint32_t at;
};
using Column = std::vector<Entry>;

// Every metric's column in one walk over the facts, which lie apart in
// memory (a walk per metric would wait on them ten times).
std::array<Column, kMetricCount> columns_of(const FactList& done) {
  // Columns follow ALL_METRICS, so columns[k] belongs to ALL_METRICS[k]. A fact without a metric
  // adds no entry, which makes a column's size the number of roasts that have the value.
  std::array<Column, kMetricCount> columns;
  for (Column& column : columns) column.reserve(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    const Values& values = done[i]->values;
    for (std::size_t k = 0; k < kMetricCount; ++k)
      if (const auto x = values.get(ALL_METRICS[k]))
        columns[k].push_back(Entry{order_key(*x), static_cast<std::uint32_t>(i)});
  }
  return columns;
}

// The order of the column is kept, so a sorted column gives the ascending list that metric_row
// needs.
std::vector<double> numbers_of(const Column& column) {
  std::vector<double> v;
  v.reserve(column.size());
  for (const Entry& e : column) v.push_back(number_of(e.key));
  return v;
}

// Each bucket's values, ascending: a subsequence of an ascending column is
// ascending. Into `out`, whose lists keep their room from metric to metric.
using Split = std::vector<std::vector<double>>;
// The column must be sorted already. The returned reference is `out` itself, so its contents last
// only until the next call with the same `out`. Entries whose fact has no bucket are dropped.
const Split& split(const Column& column, const Buckets& buckets, Split& out) {
  out.resize(buckets.keys.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k].clear();
    // A fact holds at most one value of a metric, so the bucket's number of facts is enough room.
    out[k].reserve(buckets.facts[k].size());
  }
  for (const Entry& e : column)
    if (const std::uint32_t k = buckets.of[e.at]; k != Buckets::kNone) out[k].push_back(number_of(e.key));
  return out;
}

// Needs v ascending and not empty: the first and last values serve as minimum and maximum.
// Rounding to tenths comes last, on each finished figure, and never on the values that go into it.
MetricStat metric_row(Metric key, const std::vector<double>& v) {
  return MetricStat{std::string(key_of(key)), v.size(), tenth(quantile(v, 0.5)),
                    tenth(sum(v) / static_cast<double>(v.size())), tenth(quantile(v, 0.1)),
                    tenth(quantile(v, 0.9)), tenth(v.front()), tenth(v.back())};
}

bool spread_key(Metric key) { return std::find(SPREAD_KEYS.begin(), SPREAD_KEYS.end(), key) != SPREAD_KEYS.end(); }

// rows[k] and by_group[k] must mean the same group, so this has to run while the rows are still in
// bucket order. A median needs one value; a spread needs three and a metric listed in SPREAD_KEYS.
// Otherwise the figure stays unset.
void add_group_figures(std::vector<GroupStat>& rows, Metric key, const Split& by_group) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& v = by_group[k];
    if (!v.empty()) rows[k].medians.set(key, tenth(quantile(v, 0.5)));
    if (v.size() >= 3 && spread_key(key)) rows[k].spread.set(key, tenth(standard_deviation(v)));
  }
}

// As with the groups, row k takes its median from bucket k. Month rows are never reordered, so
// they stay ascending by month.
void add_month_medians(std::vector<MonthStat>& rows, Metric key, const Split& by_month) {
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (!by_month[k].empty()) rows[k].medians.set(key, tenth(quantile(by_month[k], 0.5)));
}

// Expects the facts in day order: the first and last day are taken from the ends of the list. When
// today can't be read, both 30-day counts stay 0 and the rest is still filled in.
StatsOverview overview(std::uint64_t interrupted, const FactList& done, std::size_t group_count,
                       std::optional<std::int64_t> today) {
  StatsOverview o;
  o.roasts = done.size();
  o.interrupted = interrupted;
  o.groups = group_count;
  o.green_kg = green_kg(done);
  // The facts come by day: each day is read once.
  const std::string* read = nullptr;
  std::optional<std::int64_t> day;
  for (const RoastFact* f : done) {
    o.doubtful += f->doubtful;
    o.cupped += f->values.contains(Metric::score);
    o.weighed += f->values.contains(Metric::weight_loss);
    // Compares with the day read last, so a run of roasts on one day is parsed once. The pointer
    // refers to the fact's own string and nothing is copied.
    if (!read || f->day != *read) {
      read = &f->day;
      day = day_number(f->day);
    }
    if (!today || !day) continue;
    // Whole days back from today. With today 2024-03-31, a roast on 2024-03-02 has d = 29 and is
    // recent, and one on 2024-03-01 has d = 30 and falls in the previous window. A day after today
    // gives a negative d and counts in neither.
    const std::int64_t d = *today - *day;
    o.recent_30 += d >= 0 && d <= 29;
    o.previous_30 += d >= 30 && d <= 59;
  }
  if (!done.empty()) {
    o.first_day = done.front()->day;
    o.last_day = done.back()->day;
  }
  return o;
}

// The medians are left empty here; add_month_medians fills them in by index, one metric at a time.
std::vector<MonthStat> month_rows(const Buckets& months) {
  std::vector<MonthStat> rows;
  rows.reserve(months.keys.size());
  for (std::size_t k = 0; k < months.keys.size(); ++k)
    rows.push_back(MonthStat{std::string(months.keys[k]), months.facts[k].size(), green_kg(months.facts[k]), {}});
  return rows;
}

// All but the metric figures, which come column by column.
GroupStat group_row(std::string_view key, const FactList& facts) {
  // The facts must not be empty and must be in day order, which groups_of ensures. The name comes
  // from the latest roast, so a group whose name changed shows the newest one, while one linked
  // roast is enough to mark the whole group as linked.
  GroupStat g;
  g.key = std::string(key);
  g.name = facts.back()->name;
  g.linked = std::any_of(facts.begin(), facts.end(), [](const RoastFact* f) { return f->linked; });
  g.roasts = facts.size();
  g.first_day = facts.front()->day;
  g.last_day = facts.back()->day;
  double score_sum = 0;
  std::size_t scored = 0;
  for (const RoastFact* f : facts) {
    const auto score = f->values.get(Metric::score);
    if (!score) continue;
    score_sum += *score;
    ++scored;
    // Equal scores: the later roast is the one to show.
    if (!g.best || !total_less(*score, g.best->score)) g.best = BestRoast{f->id, f->number, *score};
  }
  // Only scored roasts enter the average, and without any it stays absent, as does the best roast.
  // The best score itself is kept unrounded.
  if (scored > 0) g.score_avg = tenth(score_sum / static_cast<double>(scored));
  return g;
}

std::vector<GroupStat> group_rows(const Buckets& groups) {
  std::vector<GroupStat> rows;
  rows.reserve(groups.keys.size());
  for (std::size_t k = 0; k < groups.keys.size(); ++k) rows.push_back(group_row(groups.keys[k], groups.facts[k]));
  return rows;
}

// Most roasts first, then the latest last day, then the name ascending. The rows arrive by
// ascending group key, and the stable sort keeps that order for rows alike in all three, so the
// result does not depend on the hash map's order.
void order_group_rows(std::vector<GroupStat>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const GroupStat& a, const GroupStat& b) {
    if (a.roasts != b.roasts) return a.roasts > b.roasts;
    if (a.last_day != b.last_day) return a.last_day > b.last_day;
    return a.name < b.name;
  });
}

// The rows that take a figure of every metric.
struct MetricRows {
  std::vector<MetricStat> metrics;
  std::vector<MonthStat> months;
  std::vector<GroupStat> groups;
};

// With groups_only, metric_rows builds no month buckets and leaves the metric and month rows
// empty, for callers that need just the groups.
enum class Rows { all, groups_only };

// `done` must be in the order finished_in_order gives, and `groups` must have been built from that
// same list, because entries refer to facts by position.
MetricRows metric_rows(const FactList& done, const Buckets& groups, Rows which) {
  MetricRows out;
  const Buckets months = which == Rows::all ? months_of(done) : Buckets{};
  out.months = month_rows(months);
  out.groups = group_rows(groups);
  auto columns = columns_of(done);
  // Made once for all metrics: fresh ones would be fresh memory each time.
  Column room;
  Split by_group, by_month;
  for (std::size_t k = 0; k < kMetricCount; ++k) {
    const Metric key = ALL_METRICS[k];
    Column& column = columns[k];
    // A metric no roast has gets no row, and the quantiles below never see an empty column.
    if (column.empty()) continue;
    radix_sort(column, [](const Entry& e) { return e.key; }, room);
    add_group_figures(out.groups, key, split(column, groups, by_group));
    if (which == Rows::groups_only) continue;
    out.metrics.push_back(metric_row(key, numbers_of(column)));
    add_month_medians(out.months, key, split(column, months, by_month));
  }
  // Has to come after the loop: until then each group row is found by its bucket's index.
  order_group_rows(out.groups);
  return out;
}

using Pairs = std::vector<std::pair<double, double>>;

// The (x, y) of every relation in one walk over the facts, in their order.
std::array<Pairs, METRIC_PAIRS.size()> pairs_of(const FactList& done) {
  std::array<Pairs, METRIC_PAIRS.size()> out;
  for (Pairs& xy : out) xy.reserve(done.size());
  for (const RoastFact* f : done)
    for (std::size_t k = 0; k < METRIC_PAIRS.size(); ++k) {
      const auto [x, y] = METRIC_PAIRS[k];
      if (f->values.contains(x) && f->values.contains(y)) out[k].emplace_back(*f->values.get(x), *f->values.get(y));
    }
  return out;
}

// Pearson's r, rounded to two decimals, and the least-squares line, left unrounded. For x = 1 to 8
// and y = 2x + 3 the means are 4.5 and 12, sxx is 42, syy 168 and sxy 84, so r is 84 / sqrt(7056)
// = 1, the slope 2 and the intercept 12 - 2 * 4.5 = 3. Fewer than 8 pairs give no row.
std::optional<PairStat> pair_row(const Pairs& xy, Metric x, Metric y) {
  if (xy.size() < 8) return std::nullopt;
  const double n = static_cast<double>(xy.size());
  double sx = 0, sy = 0;
  for (const auto& [a, b] : xy) {
    sx += a;
    sy += b;
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0, syy = 0, sxy = 0;
  for (const auto& [a, b] : xy) {
    sxx += (a - mx) * (a - mx);
    syy += (b - my) * (b - my);
    sxy += (a - mx) * (b - my);
  }
  // When either metric hardly varies, the divisions below would be by zero or nearly so, and no
  // relation can be told.
  if (sxx < 1e-9 || syy < 1e-9) return std::nullopt;
  const double slope = sxy / sxx;
  return PairStat{std::string(key_of(x)), std::string(key_of(y)), xy.size(), round_to(sxy / std::sqrt(sxx * syy), 100), slope,
                  my - slope * mx};
}

// Counts roasts per kind of flag. A roast with several kinds counts once for each, so the shares
// can add up to more than 100 %.
std::vector<FlagStat> flag_rows(const FactList& done) {
  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::vector<std::string_view> kinds;
  for (const RoastFact* f : done) {
    if (f->flags.empty()) continue;
    kinds.assign(f->flags.begin(), f->flags.end());
    std::sort(kinds.begin(), kinds.end());
    // unique removes only neighbours that are equal, so it needs the sort above. A kind repeated
    // on one roast then counts once.
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    for (std::string_view kind : kinds) {
      // The map's std::less<> lets a string_view be looked up directly; a string is made only when
      // a kind is first met.
      auto it = counts.find(kind);
      if (it == counts.end()) it = counts.emplace(std::string(kind), 0).first;
      ++it->second;
    }
  }
  // The floor of 1 keeps the divisor above zero when no roast is finished. A kind on 3 of 40
  // finished roasts gives 7.5 %.
  const double finished = static_cast<double>(std::max<std::size_t>(done.size(), 1));
  std::vector<FlagStat> rows;
  for (const auto& [kind, n] : counts)
    rows.push_back(FlagStat{kind, n, tenth(static_cast<double>(n) / finished * 100)});
  // The map yields kinds in ascending order, and the stable sort keeps it among kinds with equal
  // counts.
  std::stable_sort(rows.begin(), rows.end(), [](const FlagStat& a, const FlagStat& b) { return a.roasts > b.roasts; });
  return rows;
}

// Must be given the full list: finished_in_order drops the very facts counted here.
std::uint64_t interrupted_count(const FactList& facts) {
  return static_cast<std::uint64_t>(
      std::count_if(facts.begin(), facts.end(), [](const RoastFact* f) { return f->interrupted; }));
}

}  // namespace

// Returns nothing for an unknown key, which the JSON reader below uses to pass over names it does
// not know.
std::optional<Metric> metric_named(std::string_view key) {
  for (Metric m : ALL_METRICS)
    if (key_of(m) == key) return m;
  return std::nullopt;
}

// The returned pointers are the caller's own, so the facts must outlive the result. Days are
// compared as text, which is date order for days written like 2024-03-15.
std::vector<const RoastFact*> finished_in_order(const std::vector<const RoastFact*>& facts) {
  FactList done;
  done.reserve(facts.size());
  for (const RoastFact* f : facts)
    if (!f->interrupted) done.push_back(f);
  const auto earlier = [](const RoastFact* a, const RoastFact* b) {
    if (a->day != b->day) return a->day < b->day;
    return a->number < b->number;
  };
  // The store lists roasts newest first. Without two facts alike in day and
  // number, the stable order is that list reversed, found in one look.
  const auto not_later = [&](const RoastFact* a, const RoastFact* b) { return !earlier(b, a); };
  // not_later holds for a neighbouring pair that is not strictly newest first. If there is none,
  // reversing gives the sorted order. A single tie is enough to take the sort, because reversing
  // would swap the tied facts while the stable sort keeps them as given.
  if (std::adjacent_find(done.begin(), done.end(), not_later) == done.end())
    std::reverse(done.begin(), done.end());
  else
    std::stable_sort(done.begin(), done.end(), earlier);
  return done;
}

// Takes facts in any order, interrupted ones included. A caller that already holds the ordered
// list can use group_rows_in_order and save the sorting.
std::vector<GroupStat> analyze_groups(const std::vector<const RoastFact*>& facts) {
  return group_rows_in_order(finished_in_order(facts));
}

std::vector<GroupStat> group_rows_in_order(const std::vector<const RoastFact*>& done) {
  return metric_rows(done, groups_of(done), Rows::groups_only).groups;
}

Values values_of(const Summary& summary, std::optional<double> weight_loss, std::optional<double> score) {
  Values values;
  // An interrupted roast has no true end, so figures that depend on the drop or the finished beans
  // are left out. What was reached before, such as yellow and first crack, is kept.
  if (!summary.interrupted) {
    offer(values, Metric::total, t_of(summary.drop));
    offer(values, Metric::drop_bt, bt_of(summary.drop));
    offer(values, Metric::dev, summary.dev_time);
    offer(values, Metric::dtr, summary.dtr);
    offer(values, Metric::weight_loss, weight_loss);
  }
  offer(values, Metric::yellow_t, t_of(summary.yellow));
  offer(values, Metric::fc_t, t_of(summary.first_crack));
  offer(values, Metric::fc_bt, bt_of(summary.first_crack));
  offer(values, Metric::score, score);
  offer(values, Metric::in_band, summary.in_band_pct);
  return values;
}

std::optional<std::int64_t> day_number(std::string_view text) {
  // Only the first 10 bytes are read, so a time may follow the date, as in "2024-03-15T08:00".
  if (text.size() < 10 || (text.size() > 10 && continues_character(text[10]))) return std::nullopt;
  std::string_view rest = text.substr(0, 10);
  std::array<std::int64_t, 3> parts{};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto dash = rest.find('-');
    // The year and the month must each end in a dash; the day may run to the end of the ten bytes.
    if (dash == std::string_view::npos && k < 2) return std::nullopt;
    const auto part = signed_decimal(rest.substr(0, dash));
    if (!part) return std::nullopt;
    parts[k] = *part;
    rest = dash == std::string_view::npos ? std::string_view{} : rest.substr(dash + 1);
  }
  const auto [y, m, d] = parts;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // Counts on from the first of the month, so the difference of two results is a number of days.
  // The check above allows day 31 in every month, and 2024-02-31 gives the same number as
  // 2024-03-02.
  return days_from_civil(y, m, 1) + d - 1;
}

// Uses every fact it is given, interrupted ones too; a caller that wants finished roasts only must
// filter first. The facts may come in any order.
std::vector<double> sorted_values(const std::vector<const RoastFact*>& facts, Metric key) {
  std::vector<std::uint64_t> keys;
  keys.reserve(facts.size());
  for (const RoastFact* f : facts)
    if (const auto x = f->values.get(key)) keys.push_back(order_key(*x));
  std::vector<std::uint64_t> room;
  radix_sort(keys, [](std::uint64_t k) { return k; }, room);
  std::vector<double> v;
  v.reserve(keys.size());
  for (std::uint64_t k : keys) v.push_back(number_of(k));
  return v;
}

// The facts may come in any order, as each metric is gathered and sorted anew. A metric without
// values stays unset in the result.
Values medians(const std::vector<const RoastFact*>& facts, std::span<const Metric> keys) {
  Values out;
  for (Metric key : keys) {
    const auto v = sorted_values(facts, key);
    if (!v.empty()) out.set(key, tenth(quantile(v, 0.5)));
  }
  return out;
}

Statistics analyze(const std::vector<RoastFact>& facts, std::string_view today) {
  FactList all;
  all.reserve(facts.size());
  for (const RoastFact& f : facts) all.push_back(&f);
  return analyze_refs(all, today);
}

// Counts the interrupted roasts from the full list, since the ordered one no longer has them. The
// points are added here and not in analyze_in_order, whose callers get a result with no points.
Statistics analyze_refs(const std::vector<const RoastFact*>& facts, std::string_view today) {
  const FactList done = finished_in_order(facts);
  Statistics s = analyze_in_order(done, interrupted_count(facts), today);
  s.points.reserve(done.size());
  for (const RoastFact* f : done) s.points.push_back(*f);
  return s;
}

// Needs `done` as finished_in_order returns it, with the interrupted count passed separately. The
// group buckets are built once and serve both the rows and the overview's number of groups.
Statistics analyze_in_order(const std::vector<const RoastFact*>& done, std::uint64_t interrupted,
                            std::string_view today) {
  const Buckets groups = groups_of(done);
  MetricRows rows = metric_rows(done, groups, Rows::all);

  Statistics s;
  s.overview = overview(interrupted, done, groups.keys.size(), day_number(today));
  s.metrics = std::move(rows.metrics);
  s.monthly = std::move(rows.months);
  s.groups = std::move(rows.groups);
  const auto pairs = pairs_of(done);
  for (std::size_t k = 0; k < METRIC_PAIRS.size(); ++k) {
    const auto [x, y] = METRIC_PAIRS[k];
    if (auto row = pair_row(pairs[k], x, y)) s.pairs.push_back(std::move(*row));
  }
  s.flags = flag_rows(done);
  return s;
}

}  // namespace zuvod::stats

namespace zuvod::json {

using namespace zuvod::stats;

// Folder and batch weight may be missing on reading; the other fields are required.
template <>
struct Record<RoastFact> {
  static constexpr std::string_view name = "RoastFact";
  static constexpr auto fields = std::make_tuple(
      field("id", &RoastFact::id), field("number", &RoastFact::number), field("day", &RoastFact::day),
      field("group", &RoastFact::group), field("name", &RoastFact::name), field("linked", &RoastFact::linked),
      field("imported", &RoastFact::imported), field("folder", &RoastFact::folder, Need::Optional),
      field("batch_g", &RoastFact::batch_g, Need::Optional), field("interrupted", &RoastFact::interrupted),
      field("doubtful", &RoastFact::doubtful), field("values", &RoastFact::values),
      field("flags", &RoastFact::flags));
};

// The keys in ascending byte order, as they are written.
constexpr std::array<Metric, kMetricCount> kKeysInByteOrder = [] {
  // Sorts a copy while compiling, so ALL_METRICS keeps the order that the columns and metric rows
  // follow.
  std::array<Metric, kMetricCount> order = ALL_METRICS;
  std::sort(order.begin(), order.end(), [](Metric a, Metric b) { return key_of(a) < key_of(b); });
  return order;
}();

void Codec<Values>::read(const Value& v, Values& out, const Reader& r) {
  std::map<std::string, double> named;
  read_into(v, named, r);
  // Clearing first means a metric missing from the JSON ends up unset and does not keep an earlier
  // value.
  out = Values{};
  for (const auto& [key, number] : named)
    if (auto m = metric_named(key)) out.set(*m, number);
}

// Unset metrics are left out entirely and not written as null, so a Values without any becomes an
// empty object.
void Codec<Values>::write(const Values& values, Value& out) {
  out = Value::object();
  for (Metric m : kKeysInByteOrder)
    if (auto v = values.get(m)) write_into(*v, out[std::string(key_of(m))]);
}

void Codec<Values>::write(const Values& values, Ordered& out) {
  out = Ordered::object();
  for (Metric m : kKeysInByteOrder)
    if (auto v = values.get(m)) write_into(*v, out[std::string(key_of(m))]);
}

namespace {

// The shortest text that reads back as the same double: below 2^53 a whole
// double is an exact integer, so its digits need no ".0" (which nlohmann,
// and so every other writer here, puts after them). A negative zero keeps
// its own form.
void append_shortest(double d, std::string& out) {
  constexpr double kExact = 9007199254740992.0;
  // The range check comes first because it also guards the cast to a 64-bit integer. 412.0 is
  // written as 412, while 8.5 and -0.0 go to append_double.
  if (std::fabs(d) < kExact && d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    append_integer(static_cast<std::int64_t>(d), out);
    return;
  }
  append_double(d, out);
}

}  // namespace

// Writes the object straight into the text, skipping the generic value. It must keep the same keys
// and order as the two write functions above; an empty Values gives {}.
void Codec<Values>::write_text(const Values& values, std::string& out) {
  out += '{';
  bool first = true;
  for (Metric m : kKeysInByteOrder) {
    const auto v = values.get(m);
    if (!v) continue;
    if (!first) out += ',';
    first = false;
    // The keys are plain snake_case words: nothing to escape.
    out += '"';
    out += key_of(m);
    out += "\":";
    // One roast's values are most of the statistics reply (20,000 points
    // for a large store); whole seconds and degrees go without ".0".
    append_shortest(*v, out);
  }
  out += '}';
}

// The first and last day are optional because they are absent when no roast is finished.
template <>
struct Record<StatsOverview> {
  static constexpr std::string_view name = "StatsOverview";
  static constexpr auto fields = std::make_tuple(
      field("roasts", &StatsOverview::roasts), field("interrupted", &StatsOverview::interrupted),
      field("doubtful", &StatsOverview::doubtful), field("groups", &StatsOverview::groups),
      field("green_kg", &StatsOverview::green_kg), field("cupped", &StatsOverview::cupped),
      field("weighed", &StatsOverview::weighed), field("first_day", &StatsOverview::first_day, Need::Optional),
      field("last_day", &StatsOverview::last_day, Need::Optional), field("recent_30", &StatsOverview::recent_30),
      field("previous_30", &StatsOverview::previous_30));
};

template <>
struct Record<MetricStat> {
  static constexpr std::string_view name = "MetricStat";
  static constexpr auto fields = std::make_tuple(
      field("key", &MetricStat::key), field("n", &MetricStat::n), field("median", &MetricStat::median),
      field("mean", &MetricStat::mean), field("p10", &MetricStat::p10), field("p90", &MetricStat::p90),
      field("min", &MetricStat::min), field("max", &MetricStat::max));
};

template <>
struct Record<MonthStat> {
  static constexpr std::string_view name = "MonthStat";
  static constexpr auto fields =
      std::make_tuple(field("month", &MonthStat::month), field("roasts", &MonthStat::roasts),
                      field("green_kg", &MonthStat::green_kg), field("medians", &MonthStat::medians));
};

template <>
struct Record<BestRoast> {
  static constexpr std::string_view name = "BestRoast";
  static constexpr auto fields = std::make_tuple(field("id", &BestRoast::id), field("number", &BestRoast::number),
                                                 field("score", &BestRoast::score));
};

// The average score and the best roast are optional: a group without a scored roast has neither.
template <>
struct Record<GroupStat> {
  static constexpr std::string_view name = "GroupStat";
  static constexpr auto fields = std::make_tuple(
      field("key", &GroupStat::key), field("name", &GroupStat::name), field("linked", &GroupStat::linked),
      field("roasts", &GroupStat::roasts), field("first_day", &GroupStat::first_day),
      field("last_day", &GroupStat::last_day), field("medians", &GroupStat::medians),
      field("spread", &GroupStat::spread), field("score_avg", &GroupStat::score_avg, Need::Optional),
      field("best", &GroupStat::best, Need::Optional));
};

// The fitted line is y = intercept + slope * x, in the metrics' own units.
template <>
struct Record<PairStat> {
  static constexpr std::string_view name = "PairStat";
  static constexpr auto fields =
      std::make_tuple(field("x", &PairStat::x), field("y", &PairStat::y), field("n", &PairStat::n),
                      field("r", &PairStat::r), field("slope", &PairStat::slope),
                      field("intercept", &PairStat::intercept));
};

// The share is a percentage of the finished roasts, not of all flags.
template <>
struct Record<FlagStat> {
  static constexpr std::string_view name = "FlagStat";
  static constexpr auto fields = std::make_tuple(field("kind", &FlagStat::kind), field("roasts", &FlagStat::roasts),
                                                 field("share_pct", &FlagStat::share_pct));
};

template <>
struct Record<Statistics> {
  static constexpr std::string_view name = "Statistics";
  static constexpr auto fields = std::make_tuple(
      field("overview", &Statistics::overview), field("metrics", &Statistics::metrics),
      field("monthly", &Statistics::monthly), field("groups", &Statistics::groups),
      field("pairs", &Statistics::pairs), field("flags", &Statistics::flags), field("points", &Statistics::points));
};

}  // namespace zuvod::json

ZUVOD_JSON_TEXT_RECORD(zuvod::stats::RoastFact)
ZUVOD_JSON_RECORD(zuvod::stats::StatsOverview)
ZUVOD_JSON_RECORD(zuvod::stats::MetricStat)
ZUVOD_JSON_RECORD(zuvod::stats::MonthStat)
ZUVOD_JSON_RECORD(zuvod::stats::BestRoast)
ZUVOD_JSON_RECORD(zuvod::stats::GroupStat)
ZUVOD_JSON_RECORD(zuvod::stats::PairStat)
ZUVOD_JSON_RECORD(zuvod::stats::FlagStat)
ZUVOD_JSON_RECORD(zuvod::stats::Statistics)
