#include "core/stats.h"

#include <algorithm>
#include <cmath>

#include "core/civil.h"

namespace zuvod::stats {
namespace {

double round_to(double x, double factor) { return std::round(x * factor) / factor; }
double tenth(double x) { return round_to(x, 10); }

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Finite numbers only, so the IEEE total order is plain order with -0 first.
bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

void offer(Values& values, Metric key, std::optional<double> v) {
  if (v && std::isfinite(*v)) values.set(key, *v);
}

std::optional<double> t_of(const std::optional<Point>& p) { return p ? std::optional(p->t) : std::nullopt; }
std::optional<double> bt_of(const std::optional<Point>& p) { return p ? std::optional(p->bt) : std::nullopt; }

using civil::days_from_civil;
using civil::signed_decimal;

double quantile(const std::vector<double>& v, double p) {
  const double q = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(q));
  const auto hi = static_cast<std::size_t>(std::ceil(q));
  return v[lo] + (q - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

double green_kg(const std::vector<const RoastFact*>& facts) {
  double grams = 0;
  for (const RoastFact* f : facts)
    if (f->batch_g) grams += *f->batch_g;
  return round_to(grams / 1000, 100);
}

using FactList = std::vector<const RoastFact*>;

StatsOverview overview(const FactList& all, const FactList& done, std::size_t group_count,
                       std::optional<std::int64_t> today) {
  StatsOverview o;
  o.roasts = done.size();
  o.interrupted = static_cast<std::uint64_t>(
      std::count_if(all.begin(), all.end(), [](const RoastFact* f) { return f->interrupted; }));
  o.groups = group_count;
  o.green_kg = green_kg(done);
  for (const RoastFact* f : done) {
    o.doubtful += f->doubtful;
    o.cupped += f->values.contains(Metric::score);
    o.weighed += f->values.contains(Metric::weight_loss);
    const auto day = day_number(f->day);
    if (!today || !day) continue;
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

std::vector<MetricStat> metric_rows(const FactList& done) {
  std::vector<MetricStat> rows;
  for (Metric key : ALL_METRICS) {
    const auto v = sorted_values(done, key);
    if (v.empty()) continue;
    rows.push_back(MetricStat{std::string(key_of(key)), v.size(), tenth(quantile(v, 0.5)),
                              tenth(sum(v) / static_cast<double>(v.size())), tenth(quantile(v, 0.1)),
                              tenth(quantile(v, 0.9)), tenth(v.front()), tenth(v.back())});
  }
  return rows;
}

std::vector<MonthStat> month_rows(const FactList& done) {
  std::map<std::string, FactList> months;
  for (const RoastFact* f : done) {
    if (f->day.size() < 7 || (f->day.size() > 7 && continues_character(f->day[7]))) continue;
    months[f->day.substr(0, 7)].push_back(f);
  }
  std::vector<MonthStat> rows;
  for (const auto& [month, facts] : months)
    rows.push_back(MonthStat{month, facts.size(), green_kg(facts), medians(facts, ALL_METRICS)});
  return rows;
}

Values spread(const FactList& facts) {
  Values out;
  for (Metric key : SPREAD_KEYS) {
    const auto v = sorted_values(facts, key);
    if (v.size() < 3) continue;
    const double n = static_cast<double>(v.size());
    const double m = sum(v) / n;
    double squares = 0;
    for (double x : v) squares += (x - m) * (x - m);
    out.set(key, tenth(std::sqrt(squares / (n - 1))));
  }
  return out;
}

GroupStat group_row(std::string_view key, const FactList& facts) {
  GroupStat g;
  g.key = std::string(key);
  g.name = facts.back()->name;
  g.linked = std::any_of(facts.begin(), facts.end(), [](const RoastFact* f) { return f->linked; });
  g.roasts = facts.size();
  g.first_day = facts.front()->day;
  g.last_day = facts.back()->day;
  g.medians = medians(facts, ALL_METRICS);
  g.spread = spread(facts);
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
  if (scored > 0) g.score_avg = tenth(score_sum / static_cast<double>(scored));
  return g;
}

std::vector<GroupStat> group_rows(const std::map<std::string_view, FactList>& groups) {
  std::vector<GroupStat> rows;
  for (const auto& [key, facts] : groups) rows.push_back(group_row(key, facts));
  std::stable_sort(rows.begin(), rows.end(), [](const GroupStat& a, const GroupStat& b) {
    if (a.roasts != b.roasts) return a.roasts > b.roasts;
    if (a.last_day != b.last_day) return a.last_day > b.last_day;
    return a.name < b.name;
  });
  return rows;
}

std::optional<PairStat> pair_row(const FactList& done, Metric x, Metric y) {
  std::vector<std::pair<double, double>> xy;
  xy.reserve(done.size());
  for (const RoastFact* f : done) {
    if (f->values.contains(x) && f->values.contains(y)) xy.emplace_back(*f->values.get(x), *f->values.get(y));
  }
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
  if (sxx < 1e-9 || syy < 1e-9) return std::nullopt;
  const double slope = sxy / sxx;
  return PairStat{std::string(key_of(x)), std::string(key_of(y)), xy.size(), round_to(sxy / std::sqrt(sxx * syy), 100), slope,
                  my - slope * mx};
}

std::vector<FlagStat> flag_rows(const FactList& done) {
  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::vector<std::string_view> kinds;
  for (const RoastFact* f : done) {
    if (f->flags.empty()) continue;
    kinds.assign(f->flags.begin(), f->flags.end());
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    for (std::string_view kind : kinds) {
      auto it = counts.find(kind);
      if (it == counts.end()) it = counts.emplace(std::string(kind), 0).first;
      ++it->second;
    }
  }
  const double finished = static_cast<double>(std::max<std::size_t>(done.size(), 1));
  std::vector<FlagStat> rows;
  for (const auto& [kind, n] : counts)
    rows.push_back(FlagStat{kind, n, tenth(static_cast<double>(n) / finished * 100)});
  std::stable_sort(rows.begin(), rows.end(), [](const FlagStat& a, const FlagStat& b) { return a.roasts > b.roasts; });
  return rows;
}

// The finished facts by day, then number; equal ones keep their order.
FactList finished_in_order(const FactList& facts) {
  FactList done;
  done.reserve(facts.size());
  for (const RoastFact* f : facts)
    if (!f->interrupted) done.push_back(f);
  std::stable_sort(done.begin(), done.end(), [](const RoastFact* a, const RoastFact* b) {
    if (a->day != b->day) return a->day < b->day;
    return a->number < b->number;
  });
  return done;
}

std::map<std::string_view, FactList> groups_of(const FactList& done) {
  std::map<std::string_view, FactList> groups;
  for (const RoastFact* f : done) groups[f->group].push_back(f);
  return groups;
}

}  // namespace

std::optional<Metric> metric_named(std::string_view key) {
  for (Metric m : ALL_METRICS)
    if (key_of(m) == key) return m;
  return std::nullopt;
}

std::vector<GroupStat> analyze_groups(const std::vector<const RoastFact*>& facts) {
  return group_rows(groups_of(finished_in_order(facts)));
}

Values values_of(const Summary& summary, std::optional<double> weight_loss, std::optional<double> score) {
  Values values;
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
  if (text.size() < 10 || (text.size() > 10 && continues_character(text[10]))) return std::nullopt;
  std::string_view rest = text.substr(0, 10);
  std::array<std::int64_t, 3> parts{};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos && k < 2) return std::nullopt;
    const auto part = signed_decimal(rest.substr(0, dash));
    if (!part) return std::nullopt;
    parts[k] = *part;
    rest = dash == std::string_view::npos ? std::string_view{} : rest.substr(dash + 1);
  }
  const auto [y, m, d] = parts;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return days_from_civil(y, m, 1) + d - 1;
}

std::vector<double> sorted_values(const std::vector<const RoastFact*>& facts, Metric key) {
  std::vector<double> v;
  v.reserve(facts.size());
  for (const RoastFact* f : facts)
    if (const auto x = f->values.get(key)) v.push_back(*x);
  std::sort(v.begin(), v.end(), total_less);
  return v;
}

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

Statistics analyze_refs(const std::vector<const RoastFact*>& facts, std::string_view today) {
  const FactList done = finished_in_order(facts);
  const auto groups = groups_of(done);

  Statistics s;
  s.overview = overview(facts, done, groups.size(), day_number(today));
  s.metrics = metric_rows(done);
  s.monthly = month_rows(done);
  s.groups = group_rows(groups);
  for (const auto& [x, y] : METRIC_PAIRS)
    if (auto row = pair_row(done, x, y)) s.pairs.push_back(std::move(*row));
  s.flags = flag_rows(done);
  s.points.reserve(done.size());
  for (const RoastFact* f : done) s.points.push_back(*f);
  return s;
}

}  // namespace zuvod::stats

namespace zuvod::json {

using namespace zuvod::stats;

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
  std::array<Metric, kMetricCount> order = ALL_METRICS;
  std::sort(order.begin(), order.end(), [](Metric a, Metric b) { return key_of(a) < key_of(b); });
  return order;
}();

void Codec<Values>::read(const Value& v, Values& out, const Reader& r) {
  std::map<std::string, double> named;
  read_into(v, named, r);
  out = Values{};
  for (const auto& [key, number] : named)
    if (auto m = metric_named(key)) out.set(*m, number);
}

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
    append_double(*v, out);
  }
  out += '}';
}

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

template <>
struct Record<PairStat> {
  static constexpr std::string_view name = "PairStat";
  static constexpr auto fields =
      std::make_tuple(field("x", &PairStat::x), field("y", &PairStat::y), field("n", &PairStat::n),
                      field("r", &PairStat::r), field("slope", &PairStat::slope),
                      field("intercept", &PairStat::intercept));
};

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
