// test-label: stats
#include "core/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zuvod {
namespace {

using stats::RoastFact;
using stats::Metric;
using stats::Values;

// Non-finite inputs for values_of, which leaves such a metric out instead of storing it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a fact with only the fields a test cares about. The id comes from the number, so two
// facts with the same number also share an id unless the caller sets another.
RoastFact fact(std::string day, std::int64_t number, Values values = {}, std::string group = "none") {
  RoastFact f;
  f.id = "r" + std::to_string(number);
  f.number = number;
  f.day = std::move(day);
  f.group = std::move(group);
  f.values = std::move(values);
  return f;
}

// One summary is changed step by step, so each expectation shows which metrics depend on the
// fields just touched.
TEST(StatsValues, FromSummary) {
  Summary s;
  s.drop = Point{600, 210};
  s.first_crack = Point{480, 196};
  s.yellow = Point{250, 160};
  s.dev_time = 120;
  s.dtr = 20;
  s.in_band_pct = 80;
  EXPECT_EQ(stats::values_of(s, 13.5, 86),
            (Values{{Metric::total, 600}, {Metric::drop_bt, 210}, {Metric::dev, 120}, {Metric::dtr, 20}, {Metric::weight_loss, 13.5},
                    {Metric::yellow_t, 250}, {Metric::fc_t, 480}, {Metric::fc_bt, 196}, {Metric::score, 86}, {Metric::in_band, 80}}));
  // An interrupted roast loses what depends on its end: total, drop_bt, dev, dtr and weight_loss.
  // The points reached earlier, the score and in_band stay.
  s.interrupted = true;
  EXPECT_EQ(stats::values_of(s, 13.5, 86),
            (Values{{Metric::yellow_t, 250}, {Metric::fc_t, 480}, {Metric::fc_bt, 196}, {Metric::score, 86}, {Metric::in_band, 80}}));
  // Without a drop point, total and drop_bt go; without first crack, fc_t and fc_bt go. dev stays
  // because it is read from dev_time, not worked out from the two points. The infinite dtr and
  // score and the NaN weight loss are dropped.
  s.interrupted = false;
  s.first_crack.reset();
  s.drop.reset();
  s.dtr = kInf;
  EXPECT_EQ(stats::values_of(s, kNaN, kInf), (Values{{Metric::dev, 120}, {Metric::yellow_t, 250}, {Metric::in_band, 80}}));
  EXPECT_TRUE(stats::values_of(Summary{}, std::nullopt, std::nullopt).empty());
}

// day_number counts days from 1970-01-01, negative before it, and gives nullopt for text it can't
// read.
TEST(StatsDays, DayNumber) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> day;
  };
  // The day is only checked against 1 to 31, so 2023-02-30 rolls over to the number of 2023-03-02,
  // 19418. The first ten bytes must have the date's shape and whatever follows is ignored, such as
  // a time. A tenth byte that is not a digit makes the text unreadable: "2024-01-1" followed by a
  // two-byte character must not pass as the first of January. A plus sign in the year is accepted,
  // a minus sign is not.
  for (const Case& c : {Case{"1970-01-01", 0}, Case{"1969-12-31", -1}, Case{"2000-01-01", 10957},
                        Case{"2024-02-29", 19782}, Case{"2024-03-01", 19783}, Case{"2024-01-05T08:30:00Z", 19727},
                        Case{"2023-02-30", 19418}, Case{"2023-03-02", 19418}, Case{"1900-03-01", -25508},
                        Case{"+024-01-05", -710758}, Case{"", std::nullopt}, Case{"2024-01", std::nullopt},
                        Case{"2024-1-5", std::nullopt}, Case{"2024-13-05", std::nullopt},
                        Case{"2024-00-05", std::nullopt}, Case{"2024-01-00", std::nullopt},
                        Case{"2024-01-32", std::nullopt}, Case{"2024/01/05", std::nullopt},
                        Case{" 2024-01-05", std::nullopt}, Case{"-024-01-05", std::nullopt},
                        Case{"2024-01-0\xC3\xA9", std::nullopt}, Case{"2024-01-05\xC3\xA9", 19727},
                        Case{"2024-01-1\xC3\xA9", std::nullopt}}) {
    EXPECT_EQ(stats::day_number(c.text), c.day) << c.text;
  }
}

// The values are set in a different order from the one expected, dev coming before drop_bt, so the
// text does not depend on the order of setting. Unset optionals are written as null, not left out,
// and a repeated flag is kept.
TEST(StatsJson, FactWrittenInFieldOrderWithNulls) {
  RoastFact f = fact("2024-03-01", 7, {{Metric::drop_bt, 210}, {Metric::dtr, 20}, {Metric::dev, 90}, {Metric::fc_bt, 196}});
  f.flags = {"crash", "crash"};
  EXPECT_EQ(json::to_text(f),
            R"({"id":"r7","number":7,"day":"2024-03-01","group":"none","name":"","linked":false,"imported":false,)"
            R"("folder":null,"batch_g":null,"interrupted":false,"doubtful":false,)"
            R"("values":{"dev":90,"drop_bt":210,"dtr":20,"fc_bt":196},"flags":["crash","crash"]})");
}

// A roast's values are most of the statistics reply: each number is the
// shortest text that reads back as the very same double.
TEST(StatsJson, ValuesAreWrittenShortestAndReadBackExactly) {
  // The edges of the format: whole numbers lose their fraction, negative zero keeps one so that
  // its sign survives, and 2^53 is the point where a whole number switches to exponent form.
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {560.0, "560"},
      {-3.0, "-3"},
      {0.0, "0"},
      {-0.0, "-0.0"},
      {207.9, "207.9"},
      {0.1 + 0.2, "0.30000000000000004"},
      {210.00000000000003, "210.00000000000003"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    const Values values{{Metric::total, c.d}};
    const std::string text = json::to_text(values);
    EXPECT_EQ(text, std::string(R"({"total":)") + c.text + "}") << c.d;
    auto back = json::from_text<Values>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->get(Metric::total), c.d) << text;
    // -0.0 == 0.0 holds, so the equality above can't notice a lost sign; the sign bit is checked
    // on its own.
    EXPECT_EQ(std::signbit(*back->get(Metric::total)), std::signbit(c.d)) << text;
  }
}

// A key that names no metric, here "mood", is passed over without failing the read, and the known
// keys around it are still taken.
TEST(StatsJson, FactReadsBackWithUnknownValueKeysSkipped) {
  RoastFact f = fact("2024-03-01", 7, {{Metric::in_band, 80}, {Metric::total, 600}, {Metric::dev, -0.0}});
  f.flags = {"crash"};
  EXPECT_EQ(json::from_text<RoastFact>(json::to_text(f)).value(), f);
  auto read = json::from_text<Values>(R"({"total":600,"mood":1,"dev":90.5})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (Values{{Metric::total, 600}, {Metric::dev, 90.5}}));
}

TEST(StatsAnalyze, EmptyAndOnlyInterrupted) {
  const auto none = stats::analyze(std::vector<RoastFact>{}, "2024-03-31");
  EXPECT_EQ(none, stats::Statistics{});
  // A plain double field writes zero as 0.0, while a metric value writes it as 0. Days that don't
  // exist are null.
  EXPECT_EQ(json::to_text(none.overview),
            R"({"roasts":0,"interrupted":0,"doubtful":0,"groups":0,"green_kg":0.0,"cupped":0,"weighed":0,)"
            R"("first_day":null,"last_day":null,"recent_30":0,"previous_30":0})");
  // Interrupted roasts are counted in the overview and go nowhere else, not even into points. The
  // same fact given twice counts twice, as nothing is merged by id.
  RoastFact broken = fact("2024-03-01", 1, {{Metric::fc_t, 400}});
  broken.interrupted = true;
  const auto s = stats::analyze({broken, broken}, "2024-03-31");
  EXPECT_EQ(s.overview.roasts, 0u);
  EXPECT_EQ(s.overview.interrupted, 2u);
  EXPECT_TRUE(s.metrics.empty() && s.monthly.empty() && s.groups.empty() && s.pairs.empty() && s.flags.empty() &&
              s.points.empty());
}

// Rounding to tenths applies to the figures, not to the facts: 86.25 becomes 86.3 in the metric
// row and the group average, but best and points keep the exact value. One value is too few for a
// spread.
TEST(StatsAnalyze, OneFact) {
  RoastFact f = fact("2024-03-01", 1, {{Metric::fc_t, 400.04}, {Metric::score, 86.25}}, "bean:b1");
  const auto s = stats::analyze({f}, "2024-03-31");
  ASSERT_EQ(s.metrics.size(), 2u);
  // After the key and the count, the columns are median, mean, 10% and 90% quantiles, minimum and
  // maximum.
  EXPECT_EQ(s.metrics[0], (stats::MetricStat{"fc_t", 1, 400, 400, 400, 400, 400, 400}));
  EXPECT_EQ(s.metrics[1], (stats::MetricStat{"score", 1, 86.3, 86.3, 86.3, 86.3, 86.3, 86.3}));
  ASSERT_EQ(s.groups.size(), 1u);
  EXPECT_TRUE(s.groups[0].spread.empty());
  EXPECT_EQ(s.groups[0].score_avg, 86.3);
  EXPECT_EQ(s.groups[0].best, (stats::BestRoast{"r1", 1, 86.25}));
  EXPECT_EQ(s.points, std::vector<RoastFact>{f});
}

TEST(StatsAnalyze, QuantilesAndMetricRows) {
  struct Case {
    std::vector<double> values;
    stats::MetricStat row;
  };
  // Quantiles interpolate between neighbours at position p * (n - 1) of the sorted values. For 10,
  // 20, 30, 40 the 10% position is 0.3, giving 10 + 0.3 * 10 = 13, and the 90% position is 2.7,
  // giving 37. In the last case 0.04 rounds down to 0 everywhere.
  for (const Case& c : {Case{{2, 1}, {"dev", 2, 1.5, 1.5, 1.1, 1.9, 1, 2}},
                        Case{{40, 10, 30, 20}, {"dev", 4, 25, 25, 13, 37, 10, 40}},
                        Case{{0.04, -0.0, 0.0}, {"dev", 3, 0, 0, 0, 0, -0.0, 0}}}) {
    std::vector<RoastFact> facts;
    for (double v : c.values) facts.push_back(fact("2024-03-01", static_cast<std::int64_t>(facts.size()), {{Metric::dev, v}}));
    const auto s = stats::analyze(facts, "2024-03-31");
    ASSERT_EQ(s.metrics.size(), 1u);
    EXPECT_EQ(s.metrics[0], c.row);
  }
}

TEST(StatsAnalyze, OverviewWindowsAndMonths) {
  // The dates sit on the edges of the windows ending 2024-03-31. The recent 30 days begin on
  // 2024-03-02, and the 30 before them run from 2024-02-01 to 2024-03-01, so 2024-01-31 falls just
  // outside. The future day and the two incomplete ones are in neither window.
  std::vector<RoastFact> facts = {fact("2024-03-02", 1),  fact("2024-03-01", 2), fact("2024-02-01", 3),
                                  fact("2024-01-31", 4),  fact("2024-04-01", 5), fact("2024-03", 6),
                                  fact("24-3", 7)};
  facts[0].batch_g = 600;
  facts[1].batch_g = 650;
  facts[1].doubtful = true;
  facts[2].values = {{Metric::score, 80}, {Metric::weight_loss, 14}};
  const auto s = stats::analyze(facts, "2024-03-31");
  EXPECT_EQ(s.overview.roasts, 7u);
  EXPECT_EQ(s.overview.doubtful, 1u);
  // 600 g and 650 g make 1.25 kg; the doubtful roast's batch is included.
  EXPECT_EQ(s.overview.green_kg, 1.25);
  EXPECT_EQ(s.overview.cupped, 1u);
  EXPECT_EQ(s.overview.weighed, 1u);
  EXPECT_EQ(s.overview.recent_30, 1u);
  EXPECT_EQ(s.overview.previous_30, 2u);
  EXPECT_EQ(s.overview.first_day, "2024-01-31");
  // Days compare as text, so "24-3" sorts after everything that starts with "20".
  EXPECT_EQ(s.overview.last_day, "24-3");
  std::vector<std::string> months;
  for (const auto& m : s.monthly) months.push_back(m.month + ":" + std::to_string(m.roasts));
  // "2024-03" is enough to place a roast in its month, making three for March. "24-3" is too short
  // for a month and gets no row, though it still counts in the overview.
  EXPECT_EQ(months, (std::vector<std::string>{"2024-01:1", "2024-02:1", "2024-03:3", "2024-04:1"}));
  EXPECT_EQ(s.monthly[2].green_kg, 1.25);
  // With a current day that can't be read there are no windows, and both counts are zero.
  EXPECT_EQ(stats::analyze(facts, "not a day").overview.recent_30, 0u);
  EXPECT_EQ(stats::analyze(facts, "not a day").overview.previous_30, 0u);
}

// The facts are listed out of date order on purpose: a group's name, days and best roast must come
// from the order by day and number, not from the input order.
TEST(StatsAnalyze, GroupsSpreadBestAndOrder) {
  std::vector<RoastFact> facts = {
      fact("2024-03-05", 4, {{Metric::total, 3}, {Metric::score, 85}}, "bean:a"),
      fact("2024-03-01", 1, {{Metric::total, 1}, {Metric::dev, 10}, {Metric::score, 85}}, "bean:a"),
      fact("2024-03-03", 2, {{Metric::total, 2}, {Metric::dev, 20}, {Metric::score, 84}}, "bean:a"),
      fact("2024-03-05", 5, {}, "name:Zeta"),
      fact("2024-03-05", 6, {}, "name:Alpha"),
      fact("2024-03-06", 7, {}, "none"),
  };
  facts[0].name = "Kenya new";
  facts[1].name = "Kenya";
  facts[1].linked = true;
  facts[3].name = "Zeta";
  facts[4].name = "Alpha";
  const auto s = stats::analyze(facts, "2024-03-31");
  std::vector<std::string> keys;
  for (const auto& g : s.groups) keys.push_back(g.key);
  // Groups come by roast count, then by the latest last day, then by name: "none" was roasted a
  // day after the other two single groups, and Alpha precedes Zeta on the same day.
  EXPECT_EQ(keys, (std::vector<std::string>{"bean:a", "none", "name:Alpha", "name:Zeta"}));
  const auto& a = s.groups[0];
  // The name is that of the group's latest roast, while one linked roast is enough to make the
  // group linked, even if it is an older one.
  EXPECT_EQ(a.name, "Kenya new");
  EXPECT_TRUE(a.linked);
  EXPECT_EQ(a.first_day, "2024-03-01");
  EXPECT_EQ(a.last_day, "2024-03-05");
  // Totals 1, 2, 3 have mean 2 and squared deviations adding up to 2; divided by n - 1 = 2, the
  // root is 1. The score has three values as well but is not among the spread's metrics.
  EXPECT_EQ(a.spread, (Values{{Metric::total, 1}}));  // dev has only 2 values
  EXPECT_EQ(a.medians, (Values{{Metric::dev, 15}, {Metric::score, 85}, {Metric::total, 2}}));
  EXPECT_EQ(a.score_avg, 84.7);
  EXPECT_EQ(a.best, (stats::BestRoast{"r4", 4, 85}));  // the later of two equal scores
  EXPECT_EQ(s.overview.groups, 4u);
}

TEST(StatsAnalyze, Pairs) {
  std::vector<RoastFact> facts;
  for (int x = 1; x <= 8; ++x)
    facts.push_back(fact("2024-03-01", x, {{Metric::drop_bt, x}, {Metric::weight_loss, 2.0 * x + 1}, {Metric::dev, 5}, {Metric::score, x}}));
  auto s = stats::analyze(facts, "2024-03-31");
  // dev is constant: no dev rows; drop_bt/weight_loss, drop_bt/score and weight_loss/score remain.
  ASSERT_EQ(s.pairs.size(), 3u);
  // weight_loss is exactly 2 * drop_bt + 1 over eight roasts, hence the slope of 2. The last pair
  // turns the relation round, so its slope is 0.5.
  EXPECT_EQ(s.pairs[0], (stats::PairStat{"drop_bt", "weight_loss", 8, 1, 2, 1}));
  EXPECT_EQ(s.pairs[1].x, "drop_bt");
  EXPECT_EQ(s.pairs[1].y, "score");
  EXPECT_EQ(s.pairs[2].x, "weight_loss");
  EXPECT_DOUBLE_EQ(s.pairs[2].slope, 0.5);
  // Seven common values are one too few: a pair needs at least eight.
  facts.pop_back();
  EXPECT_TRUE(stats::analyze(facts, "2024-03-31").pairs.empty());
}

TEST(StatsAnalyze, Flags) {
  std::vector<RoastFact> facts = {fact("2024-03-01", 1), fact("2024-03-02", 2), fact("2024-03-03", 3),
                                  fact("2024-03-04", 4)};
  facts[0].flags = {"crash", "crash", "flick"};
  facts[1].flags = {"flick"};
  facts[2].flags = {"crash"};
  facts[3].interrupted = true;
  facts[3].flags = {"crash", "fast_drying"};
  const auto s = stats::analyze(facts, "2024-03-31");
  // A flag counts once per roast however often it repeats there, and interrupted roasts are left
  // out of both the count and the total. That makes 2 of 3 roasts, 66.7 percent, and no row for
  // fast_drying. Equal counts come in the order of the names.
  EXPECT_EQ(s.flags, (std::vector<stats::FlagStat>{{"crash", 2, 66.7}, {"flick", 2, 66.7}}));
  facts[1].flags.clear();
  EXPECT_EQ(stats::analyze(facts, "2024-03-31").flags,
            (std::vector<stats::FlagStat>{{"crash", 2, 66.7}, {"flick", 1, 33.3}}));
}

// ---- The figures against a plain reference: every list of values sorted
// with a comparator on its own, months and groups in maps, as a first
// version would. Any faster way must give the same numbers to the last bit
// (compared as JSON text, which tells -0 from 0 and every bit of a double).
namespace plain {

using FactList = std::vector<const RoastFact*>;

// Puts -0 before +0. With plain < the two are equal and std::sort could leave them in either
// order, which would show in the minimum, the maximum and the sorted list as text.
bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }
double tenth(double x) { return std::round(x * 10) / 10; }

std::vector<double> sorted(const FactList& facts, Metric key) {
  std::vector<double> v;
  for (const RoastFact* f : facts)
    if (auto x = f->values.get(key)) v.push_back(*x);
  std::sort(v.begin(), v.end(), total_less);
  return v;
}

// Needs a non-empty list, since size() - 1 would wrap round. At a whole position lo equals hi and
// the added term is +0, which turns a -0 into +0: a single -0 has median 0 but minimum -0.
double quantile(const std::vector<double>& v, double p) {
  const double q = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(q)), hi = static_cast<std::size_t>(std::ceil(q));
  return v[lo] + (q - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// Adds from the smallest value up. Floating-point sums depend on the order of adding, so a mean
// matches to the last bit only if the values are added in this same order.
double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

Values medians(const FactList& facts) {
  Values out;
  for (Metric key : stats::ALL_METRICS)
    if (auto v = sorted(facts, key); !v.empty()) out.set(key, tenth(quantile(v, 0.5)));
  return out;
}

// Sample standard deviation, dividing by n - 1. A metric with fewer than three values is left
// unset, not written as zero.
Values spread(const FactList& facts) {
  Values out;
  for (Metric key : stats::SPREAD_KEYS) {
    const auto v = sorted(facts, key);
    if (v.size() < 3) continue;
    const double n = static_cast<double>(v.size()), m = sum(v) / n;
    double squares = 0;
    for (double x : v) squares += (x - m) * (x - m);
    out.set(key, tenth(std::sqrt(squares / (n - 1))));
  }
  return out;
}

std::vector<stats::MetricStat> metric_rows(const FactList& done) {
  std::vector<stats::MetricStat> rows;
  for (Metric key : stats::ALL_METRICS) {
    const auto v = sorted(done, key);
    if (v.empty()) continue;
    rows.push_back({std::string(stats::key_of(key)), v.size(), tenth(quantile(v, 0.5)),
                    tenth(sum(v) / static_cast<double>(v.size())), tenth(quantile(v, 0.1)), tenth(quantile(v, 0.9)),
                    tenth(v.front()), tenth(v.back())});
  }
  return rows;
}

// Finished roasts by day as text, then by number; a full tie keeps the input order. The result
// points into the given vector, which must outlive it and not be resized.
FactList finished(const std::vector<RoastFact>& facts) {
  FactList done;
  for (const RoastFact& f : facts)
    if (!f.interrupted) done.push_back(&f);
  std::stable_sort(done.begin(), done.end(),
                   [](auto* a, auto* b) { return a->day != b->day ? a->day < b->day : a->number < b->number; });
  return done;
}

std::vector<stats::MonthStat> month_rows(const FactList& done) {
  std::map<std::string, FactList> months;
  // The month is the first seven bytes of the day. A next byte of the form 10xxxxxx is the
  // continuation of a UTF-8 character, so cutting there would split it and the roast gets no
  // month. "2024-03" followed by a whole two-byte character still counts for March.
  for (const RoastFact* f : done)
    if (f->day.size() >= 7 && (f->day.size() == 7 || (f->day[7] & 0xC0) != 0x80))
      months[f->day.substr(0, 7)].push_back(f);
  std::vector<stats::MonthStat> rows;
  for (const auto& [month, facts] : months) {
    double grams = 0;
    for (const RoastFact* f : facts) grams += f->batch_g.value_or(0);
    // An unknown batch weight adds nothing to the grams. Kilograms are rounded to hundredths, so
    // 1250 g gives 1.25.
    rows.push_back({month, facts.size(), std::round(grams / 1000 * 100) / 100, medians(facts)});
  }
  return rows;
}

// The figures of each group that come from value lists, in the order of the rows.
std::vector<stats::GroupStat> group_rows(const FactList& done) {
  // The facts arrive sorted by day and number, so back() of each list is the group's latest roast,
  // which gives its name and last day.
  std::map<std::string, FactList> groups;
  for (const RoastFact* f : done) groups[f->group].push_back(f);
  std::vector<stats::GroupStat> rows;
  for (const auto& [key, facts] : groups) {
    stats::GroupStat g;
    g.key = key;
    g.name = facts.back()->name;
    g.roasts = facts.size();
    g.last_day = facts.back()->day;
    g.medians = medians(facts);
    g.spread = spread(facts);
    rows.push_back(g);
  }
  // Any tie left after roast count, last day and name stays in key order, because the map
  // delivered the rows that way and the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.roasts != b.roasts) return a.roasts > b.roasts;
    return a.last_day != b.last_day ? a.last_day > b.last_day : a.name < b.name;
  });
  return rows;
}

}  // namespace plain

enum class Order { shuffled, newest_first, oldest_first };

// One random input: the seed makes a case repeatable, and groups is how many names are drawn from
// beyond the fixed "solo" and "pair".
struct FactSet {
  const char* name;
  std::uint32_t seed;
  int facts;
  int groups;
  Order order;
};

// Few distinct values (so ties are many, -0 and +0 among them), some
// missing, some arbitrary; few days, odd ones among them; numbers that
// repeat unless the facts come newest first as the store lists them.
std::vector<RoastFact> random_facts(const FactSet& c) {
  // Neighbours one bit apart too: 0.1 + 0.2 and 0.3, 600.1 and the next double.
  static const std::vector<double> pool = {-0.0, 0.0, 0.0, 0.1, -0.1, 1.5, 600.1, std::nextafter(600.1, 1e9),
                                           0.1 + 0.2, 0.3, 1e-300, -2.5, std::nextafter(-2.5, -1e9), 13.37};
  // A byte cut off a character after the month leaves the day without one,
  // even between two days of that month.
  static const std::vector<std::string> days = {
      "2024-01-31", "2024-02-01", "2024-02-29",  "2024-03-01", "2024-03-30",       "2024-03",
      "2024-03\xA9", "2024-03\xC3\xA9", "2024-0\xC3\xA9x", "24-3",       "2023-12-31", "2024-03-01T08:00"};
  // Each draw moves the generator on, so adding, removing or reordering a draw changes all the
  // facts after it for every seed.
  std::mt19937 rng(c.seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uniform_real_distribution<double> any(-50, 700);
  std::vector<RoastFact> facts;
  for (int i = 0; i < c.facts; ++i) {
    // Newest first gets distinct numbers; the other orders draw them with repeats, so that ties in
    // day and number test the stable order.
    const int number = c.order == Order::newest_first ? i : static_cast<int>(pick(static_cast<std::size_t>(c.facts)));
    Values values;
    for (Metric key : stats::ALL_METRICS) {
      // About three in ten values are missing, four in ten come from the pool of near and equal
      // values, and three in ten are arbitrary.
      const std::size_t roll = pick(10);
      if (roll < 3) continue;
      values.set(key, roll < 7 ? pool[pick(pool.size())] : any(rng));
    }
    // A group of one and a group of two, whatever the rest.
    const std::string group =
        i == 0 ? "solo" : i <= 2 ? "pair" : "g" + std::to_string(pick(static_cast<std::size_t>(c.groups)));
    RoastFact f = fact(days[pick(days.size())], number, values, group);
    // fact() made the id from the number, which may repeat. The index makes it unique, so
    // comparing ids shows the order even among tied roasts.
    f.id = "r" + std::to_string(i);
    f.name = group + (pick(2) ? "" : " renamed");
    // The first three facts are never interrupted, or "solo" and "pair" could lose the sizes they
    // are there to provide.
    f.interrupted = pick(10) == 0 && i > 2;
    if (pick(4)) f.batch_g = 500 + static_cast<double>(pick(400));
    facts.push_back(std::move(f));
  }
  if (c.order == Order::shuffled) std::shuffle(facts.begin(), facts.end(), rng);
  const auto later = [](const RoastFact& a, const RoastFact& b) {
    return a.day != b.day ? a.day > b.day : a.number > b.number;
  };
  // An unstable sort is enough here because the numbers are distinct, so no two facts tie.
  if (c.order == Order::newest_first) std::sort(facts.begin(), facts.end(), later);
  if (c.order == Order::oldest_first)
    std::stable_sort(facts.begin(), facts.end(), [&](auto& a, auto& b) { return later(b, a); });
  return facts;
}

template <class T>
std::string text(const T& value) {
  return json::to_text(value);
}

TEST(StatsAnalyze, SameFiguresAsPlainSortsOfEveryValueList) {
  // The small cases hold only the fixed groups of one and two. Forty groups over eighty facts keep
  // many groups near the three values a spread needs, and the large ones give long lists with many
  // ties.
  const FactSet cases[] = {
      {"one fact", 1, 1, 1, Order::shuffled},
      {"two facts", 2, 2, 1, Order::shuffled},
      {"three facts", 3, 3, 1, Order::newest_first},
      {"few groups", 4, 60, 2, Order::shuffled},
      {"many small groups", 5, 80, 40, Order::shuffled},
      {"newest first, as the store lists them", 6, 500, 7, Order::newest_first},
      {"oldest first", 7, 500, 7, Order::oldest_first},
      {"large", 8, 3000, 12, Order::shuffled},
  };
  for (const FactSet& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RoastFact> facts = random_facts(c);
    const auto s = stats::analyze(facts, "2024-03-31");
    // done holds pointers into facts, so facts must stay unchanged for the rest of the pass.
    const plain::FactList done = plain::finished(facts);

    std::vector<std::string> order, expected_order;
    for (const auto& p : s.points) order.push_back(p.id);
    for (const RoastFact* f : done) expected_order.push_back(f->id);
    EXPECT_EQ(order, expected_order);
    EXPECT_EQ(text(s.metrics), text(plain::metric_rows(done)));
    EXPECT_EQ(text(s.monthly), text(plain::month_rows(done)));

    auto groups = plain::group_rows(done);
    // Stops the test on a mismatch, as the loop indexes both lists. Only the fields that
    // group_rows fills are compared.
    ASSERT_EQ(s.groups.size(), groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
      EXPECT_EQ(s.groups[k].key, groups[k].key);
      EXPECT_EQ(s.groups[k].name, groups[k].name);
      EXPECT_EQ(s.groups[k].roasts, groups[k].roasts);
      EXPECT_EQ(s.groups[k].last_day, groups[k].last_day);
      EXPECT_EQ(text(s.groups[k].medians), text(groups[k].medians)) << groups[k].key;
      EXPECT_EQ(text(s.groups[k].spread), text(groups[k].spread)) << groups[k].key;
    }
    EXPECT_EQ(s.overview.groups, groups.size());

    std::uint64_t recent = 0, previous = 0;
    // 19813 is the day number of 2024-03-31, 30 after the 19783 of 2024-03-01. The recent window
    // is 19784 to 19813 and the previous one 19754 to 19783, thirty days each with both ends
    // included. A day that can't be read adds to neither.
    for (const RoastFact* f : done) {
      const auto d = stats::day_number(f->day);
      recent += d && *d <= 19813 && *d >= 19813 - 29;
      previous += d && *d <= 19813 - 30 && *d >= 19813 - 59;
    }
    EXPECT_EQ(s.overview.recent_30, recent);
    EXPECT_EQ(s.overview.previous_30, previous);

    // The helpers are also called directly on the same list, so a wrong figure can be told apart
    // from a wrongly sorted list.
    for (Metric key : stats::ALL_METRICS)
      EXPECT_EQ(text(stats::sorted_values(done, key)), text(plain::sorted(done, key))) << stats::key_of(key);
    EXPECT_EQ(text(stats::medians(done, stats::ALL_METRICS)), text(plain::medians(done)));
  }
}

}  // namespace
}  // namespace zuvod
