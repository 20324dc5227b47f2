/*
 * Feeds small hand-built roasts to summary::summarize and compares the result with figures worked
 * out by hand, then checks the JSON form of a Summary. The helpers at the top build samples,
 * events and plans; known_roast with worked_plan is the full example that several tests share, cut
 * short or corrupted as needed, while flat_plan reduces deviations to simple subtraction. Table
 * tests pin one threshold or window edge per row. The JSON tests write a summary, read it back and
 * compare the refusal messages word for word.
 */
#include "core/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "core/curve.h"

namespace zuvod {

// Failures show the summary as its JSON text.
void PrintTo(const Summary& s, std::ostream* os) { *os << json::to_text(s); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must sit in the
// namespace of the types they print. Inside the unnamed namespace below they would not be found.
void PrintTo(const Flag& f, std::ostream* os) { *os << json::to_text(f); }
void PrintTo(const Delta& d, std::ostream* os) { *os << json::to_text(d); }

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fourth value, bt + 25, is 233.9 at the known roast's drop, while its summary expects
// et_at_drop 208.5. That figure must therefore come from the last sample (150 + 58.5 + 0.04,
// rounded) and not from the event.
RoastEvent event(EventKind kind, double t, double bt) { return RoastEvent{kind, t, bt, bt + 25, false}; }

// Power and airflow are the same in all samples, since no expected figure here depends on them.
Sample sample(double t, double bt, double et, std::optional<double> ror) {
  Sample s;
  s.t = t;
  s.bt = bt;
  s.et = et;
  s.ror = ror;
  s.power = 60;
  s.airflow = 30;
  return s;
}

struct Roast {
  std::vector<Sample> samples;
  std::vector<RoastEvent> events;
};

// A roast sampled every 5 s from charge to 585 s. The rate of rise starts at
// 90 s, peaks at 20 at 150 s, falls to 8 at 470 s and to 4 at the drop, with
// one bump of +2 at 520 s. Yellowing at 205 s is quick.
double fixture_ror(double t) {
  // Below 90 s this line would give a negative rate; known_roast leaves ror empty there instead.
  if (t <= 150) return (t - 90) / 60 * 20;
  if (t <= 470) return 20 - (t - 150) * 12 / 320;
  // The bump lifts 520 s to 8.26 after a low of 6.43 at 515 s, which is the rise of 1.8 in the
  // expected flick flag. The slope is also gentle enough to avoid a crash flag: 560 s, the last
  // sample within 90 s of first crack, has 4.87, just above 0.6 * 8 = 4.8.
  return 8 - (t - 470) * 4 / 115 + (t == 520 ? 2 : 0);
}

Roast known_roast() {
  Roast r;
  // Multiples of 5 are exact in a double, so the t == 520 test in fixture_ror does match. Sample i
  // lies at 5 * i seconds, which the test with broken values relies on when it picks samples by
  // index.
  for (double t = 0; t <= 585; t += 5) {
    // The first sample reads 199.2 while the charge event says 200.0, so the expected charge_bt
    // shows which of the two was used.
    const double bt = t == 0 ? 199.2 : 120 + t * 0.15;
    r.samples.push_back(sample(t, bt, 150 + t * 0.1 + 0.04, t >= 90 ? std::optional(fixture_ror(t)) : std::nullopt));
  }
  // Tests address these by position: index 0 is the charge, 3 is first crack and the last is the
  // drop. Keep that order when adding events.
  r.events = {event(EventKind::charge, 0, 200.0),         event(EventKind::turning_point, 88, 93.5),
              event(EventKind::yellow, 205, 152.3),       event(EventKind::first_crack, 471, 196.8),
              event(EventKind::second_crack, 560, 221.0), event(EventKind::drop, 585, 208.9)};
  return r;
}

Plan worked_plan() {
  Plan p;
  p.charge_temp = 205;
  p.tp = {85, 92};
  p.yellow = {250, 150};
  p.first_crack = {460, 195};
  p.drop = {560, 205};
  return p;
}

// Yellowing and first crack share a time, so the fitted curve stays at the
// turning point's 100 °C with a planned rate of rise of 0 after it.
Plan flat_plan() {
  Plan p;
  p.charge_temp = 200;
  p.tp = {100, 100};
  p.yellow = {300, 150};
  p.first_crack = {300, 190};
  p.drop = {500, 200};
  return p;
}

// Each value follows from known_roast: maillard_time is 471 - 205 = 266, dev_time is 585 - 471 =
// 114, and dtr is 114 / 585 = 19.487 %, rounded to 19.5. First crack falls between samples, so
// ror_at_fc is the 8.0 of the sample at 470 s. Second crack leaves no trace in the summary.
Summary known_summary_without_plan() {
  Summary s;
  s.total_time = 585;
  s.charge_bt = 200.0;
  s.tp = Point{88, 93.5};
  s.yellow = Point{205, 152.3};
  s.first_crack = Point{471, 196.8};
  s.drop = Point{585, 208.9};
  s.drying_time = 205;
  s.maillard_time = 266;
  s.dev_time = 114;
  s.dtr = 19.5;
  s.ror_at_fc = 8.0;
  s.ror_at_drop = 4.0;
  s.peak_ror = Point{150, 20.0};
  s.et_at_drop = 208.5;
  s.flags = {Flag{"flick", 520, "8:40 发展阶段 RoR 回升 1.8°C/min（flick）"},
             Flag{"fast_drying", 205, "转黄只用了 3:25，脱水偏快"}};
  return s;
}

std::vector<std::string> keys_of(const std::vector<Delta>& rows) {
  std::vector<std::string> keys;
  for (const auto& d : rows) keys.push_back(d.key);
  return keys;
}

TEST(Summarize, KnownRoastWithoutPlan) {
  const auto r = known_roast();
  // The comparison of doubles is exact. It works because the figures come back rounded to one
  // decimal, the same double as the literal.
  EXPECT_EQ(summary::summarize(r.samples, r.events, std::nullopt), known_summary_without_plan());
}

TEST(Summarize, KnownRoastAgainstItsPlan) {
  const auto r = known_roast();
  const auto s = summary::summarize(r.samples, r.events, worked_plan());

  // The last two rows are derived from the plan: development is 560 - 460 = 100 s, and its share
  // is 100 / 560 = 17.857 %, shown as 17.9. The dtr delta is 19.487 - 17.857 = 1.63, shown as 1.6.
  const std::vector<Delta> expected = {
      {"tp_t", "回温点时间", 85, 88, 3, "s"},          {"yellow_t", "转黄时间", 250, 205, -45, "s"},
      {"fc_t", "一爆时间", 460, 471, 11, "s"},         {"fc_bt", "一爆温度", 195, 196.8, 1.8, "°C"},
      {"drop_t", "总时长", 560, 585, 25, "s"},         {"drop_bt", "出豆温", 205, 208.9, 3.9, "°C"},
      {"dev_t", "发展时间", 100, 114, 14, "s"},        {"dtr", "发展比 DTR", 17.9, 19.5, 1.6, "%"},
  };
  EXPECT_EQ(s.deltas, expected);
  // Only the presence of the three plan figures is checked here; their values are pinned with the
  // flat plan further down.
  EXPECT_TRUE(s.avg_abs_dev && s.in_band_pct && s.ror_gap_maillard);
  // The flags and the plain figures do not depend on the plan.
  auto without_plan_parts = s;
  without_plan_parts.deltas.clear();
  without_plan_parts.avg_abs_dev.reset();
  without_plan_parts.in_band_pct.reset();
  without_plan_parts.ror_gap_maillard.reset();
  EXPECT_EQ(without_plan_parts, known_summary_without_plan());
}

TEST(Summarize, InterruptedRoastRunsToItsLastSample) {
  auto r = known_roast();
  // First crack at 471 s stays inside the shortened roast, so development still has a length: 500
  // - 471 = 29 s, and 29 / 500 = 5.8 %.
  std::erase_if(r.samples, [](const Sample& x) { return x.t > 500; });
  std::erase_if(r.events, [](const RoastEvent& e) { return e.kind == EventKind::drop; });

  auto s = summary::summarize(r.samples, r.events, worked_plan());
  EXPECT_EQ(s.total_time, 500);
  EXPECT_EQ(s.drop, std::nullopt);
  EXPECT_EQ(s.dev_time, 29);
  EXPECT_EQ(s.dtr, 5.8);
  // A missing drop does not set the flag by itself; whoever calls summarize has to set it, as this
  // test does below.
  EXPECT_FALSE(s.interrupted);
  // The two drop rows vanish, but dev_t and dtr remain, measured up to the last sample.
  EXPECT_THAT(keys_of(s.deltas), ::testing::ElementsAre("tp_t", "yellow_t", "fc_t", "fc_bt", "dev_t", "dtr"));

  s.interrupted = true;
  const auto text = json::to_text(s);
  EXPECT_THAT(text, ::testing::EndsWith(R"("interrupted":true})"));
  auto back = json::from_text<Summary>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(Summarize, SamplesWithoutEvents) {
  const std::vector<Sample> samples = {sample(0, 180, 200, std::nullopt), sample(100, 104, 190.26, 5.0),
                                       sample(200, 120, 195, 9.04), sample(300, 140, 199.96, std::nullopt)};
  // Both passes expect the same figures. A plan alone yields no delta rows, because each row also
  // needs an event from the roast.
  for (const auto& plan : {std::optional<Plan>{}, std::optional<Plan>{flat_plan()}}) {
    const auto s = summary::summarize(samples, {}, plan);
    EXPECT_EQ(s.total_time, 300);
    EXPECT_EQ(s.charge_bt, 180);
    EXPECT_EQ(s.dtr, std::nullopt);
    EXPECT_EQ(s.dev_time, std::nullopt);
    EXPECT_EQ(s.ror_at_fc, std::nullopt);
    // The last sample has no ror, so the value comes from 200 s: 9.04, rounded to 9.0. The
    // environment temperature does come from the last sample, 199.96 rounded to 200.0.
    EXPECT_EQ(s.ror_at_drop, 9.0);
    EXPECT_EQ(s.et_at_drop, 200.0);
    EXPECT_EQ(s.peak_ror, (Point{200, 9.0}));
    EXPECT_TRUE(s.deltas.empty());
    EXPECT_TRUE(s.flags.empty());
  }
  // With a plan the deviation starts at the plan's turning point (100 s):
  // |d| = 4, 20, 40 over three samples; none within 3 °C.
  const auto s = summary::summarize(samples, {}, flat_plan());
  EXPECT_EQ(s.avg_abs_dev, 21.3);
  EXPECT_EQ(s.in_band_pct, 0.0);
}

TEST(Summarize, EmptyRoastIsTheDefaultSummary) {
  EXPECT_EQ(summary::summarize({}, {}, std::nullopt), Summary{});
  // A plan adds nothing when there is no roast to hold against it.
  EXPECT_EQ(summary::summarize({}, {}, worked_plan()), Summary{});
}

TEST(Summarize, ChargeTemperatureComesFromTheChargeEventFirst) {
  const std::vector<Sample> samples = {sample(0, 190, 200, std::nullopt), sample(5, 180, 200, std::nullopt)};
  EXPECT_EQ(summary::summarize(samples, {event(EventKind::charge, 0, 201.5)}, std::nullopt).charge_bt, 201.5);
  // Without a charge event the first sample decides, and an event of another kind does not stand
  // in for it.
  EXPECT_EQ(summary::summarize(samples, {event(EventKind::yellow, 5, 150)}, std::nullopt).charge_bt, 190);
}

TEST(Summarize, DeviationFromThePlannedCurve) {
  const Plan plan = flat_plan();
  // The expected deviations below hold only if the curve is flat at 100 with a rate of 0, so that
  // is asserted first.
  const PlanCurve curve(plan);
  ASSERT_EQ(curve.bt(200), 100);
  ASSERT_EQ(curve.ror(200), 0);

  // d = bt - 100 inside the window: 1, 3 (on the band's edge), -3.1, 4.
  const std::vector<Sample> samples = {
      sample(50, 170, 200, 50.0),  sample(100, 101, 200, 50.0), sample(150, 103, 200, 10.0),
      sample(175, 103, 200, std::nullopt), sample(200, 96.9, 200, 6.0), sample(250, 104, 200, 50.0),
      sample(255, 300, 200, 50.0)};
  // The sample at 175 s (d = 3) makes five samples in [100, 250] and four in [150, 250].
  struct Case {
    const char* name;
    std::vector<RoastEvent> events;
    std::optional<double> avg_abs_dev;
    std::optional<double> in_band_pct;
    std::optional<double> ror_gap_maillard;
  };
  const auto drop = event(EventKind::drop, 250, 210);
  const auto yellow = event(EventKind::yellow, 150, 150);
  const auto fc = event(EventKind::first_crack, 200, 195);
  // In the first row |d| sums to 13.1 over four samples, giving 3.275, shown as 3.3, with two of
  // four in band. The second row adds the sample at 100 s: 14.1 / 5 = 2.82 and three of five. The
  // gap of 8.0 is the mean of 10 and 6 at 150 and 200 s, both ends included, less the planned 0;
  // the sample at 175 s has no ror and is skipped. The samples at 50 and 255 s lie outside and
  // would distort the mean badly.
  const Case cases[] = {
      {"window from the roast's turning point", {event(EventKind::turning_point, 150, 95), yellow, fc, drop},
       3.3, 50.0, 8.0},  // |d| 3, 3, 3.1, 4
      {"window from the plan's turning point", {yellow, fc, drop}, 2.8, 60.0, 8.0},  // |d| 1, 3, 3, 3.1, 4
      {"no yellowing: no Maillard gap", {fc, drop}, 2.8, 60.0, std::nullopt},
      {"empty window", {event(EventKind::turning_point, 260, 95), drop}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = summary::summarize(samples, c.events, plan);
    EXPECT_EQ(s.avg_abs_dev, c.avg_abs_dev) << c.name;
    EXPECT_EQ(s.in_band_pct, c.in_band_pct) << c.name;
    EXPECT_EQ(s.ror_gap_maillard, c.ror_gap_maillard) << c.name;
  }
}

TEST(Summarize, DeltaIsTakenBeforeRounding) {
  Plan plan = worked_plan();
  // The difference is 600.04 - 599.96 = 0.08, shown as 0.1, although both times are shown as 600.
  // Subtracting the rounded values would give 0.
  plan.drop.t = 599.96;
  const auto s = summary::summarize({sample(0, 200, 210, std::nullopt)}, {event(EventKind::drop, 600.04, 205)}, plan);
  // This must be an assertion that ends the test, since the next line indexes into the rows.
  ASSERT_EQ(keys_of(s.deltas), std::vector<std::string>({"drop_t", "drop_bt"}));
  EXPECT_EQ(s.deltas[0], (Delta{"drop_t", "总时长", 600, 600, 0.1, "s"}));
}

// The two figures compared by the table below; an empty initializer means that neither is
// expected.
struct Figures {
  std::optional<double> ror_at_fc;
  std::optional<Point> peak_ror;
};

// Samples at bt 150 and et 200 with the given (t, ror) pairs.
std::vector<Sample> series(std::initializer_list<std::pair<double, std::optional<double>>> points) {
  std::vector<Sample> out;
  for (const auto& [t, ror] : points) out.push_back(sample(t, 150, 200, ror));
  return out;
}

TEST(Summarize, RateOfRiseFigures) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<RoastEvent> events;
    Figures expected;
  };
  const auto fc300 = event(EventKind::first_crack, 300, 196);
  // The first row brackets the tolerance after first crack: 0.4 s late still counts, 0.6 s does
  // not. In the third row the 30.0 at 50 s is ignored as too early, and the equal values at 70 and
  // 80 s resolve to 80 s.
  const Case cases[] = {
      {"a sample 0.4 s after first crack counts", series({{299, 5.0}, {300.4, 7.04}, {300.6, 9.0}}), {fc300},
       {7.0, Point{300.6, 9.0}}},
      {"the last sample with a ror counts", series({{290, 5.0}, {300, std::nullopt}}), {fc300},
       {5.0, Point{290, 5.0}}},
      {"peak only from 60 s, later wins a tie", series({{50, 30.0}, {60, 10.0}, {70, 12.34}, {80, 12.34}, {90, 11.0}}),
       {}, {std::nullopt, Point{80, 12.3}}},
      {"no sample with a ror", series({{100, std::nullopt}, {400, std::nullopt}}), {fc300}, {}},
  };
  for (const auto& c : cases) {
    const auto s = summary::summarize(c.samples, c.events, std::nullopt);
    EXPECT_EQ(s.ror_at_fc, c.expected.ror_at_fc) << c.name;
    EXPECT_EQ(s.peak_ror, c.expected.peak_ror) << c.name;
  }
}

TEST(Summarize, FlagsOfTheRateOfRiseCurve) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<RoastEvent> events;
    std::vector<Flag> expected;
  };
  // Yellowing at 220 s is late enough not to raise fast_drying, so the rows that use it can expect
  // the Maillard flag alone.
  const auto yellow220 = event(EventKind::yellow, 220, 150);
  const auto fc300 = event(EventKind::first_crack, 300, 196);
  const auto fc400 = event(EventKind::first_crack, 400, 196);
  // Rows come in pairs around a limit: a rise of 2.0 is flagged and 1.9 is not, 5.9 is below 0.6 *
  // 10 and 6.0 is not. A flag reports the first sample that meets its condition, hence 350 s and
  // not the higher 380 s. For low end RoR the rounded value is compared: 2.45 becomes 2.5 and
  // passes, though the raw number is below 2.5. In the last row fast_drying comes last despite
  // having the earliest time.
  const Case cases[] = {
      {"Maillard rise of exactly 2", series({{250, 10.0}, {300, 8.0}, {350, 10.0}, {380, 12.0}}),
       {yellow220, fc400}, {{"maillard_rise", 350, "5:50 梅纳阶段 RoR 回升 2.0°C/min"}}},
      {"Maillard rise of 1.9", series({{250, 10.0}, {300, 8.0}, {350, 9.9}}), {yellow220, fc400}, {}},
      {"Maillard rise needs yellowing", series({{250, 10.0}, {300, 8.0}, {350, 12.0}}), {fc400}, {}},
      {"crash below 0.6 of r0", series({{300, 10.0}, {330, 5.9}}), {fc300},
       {{"crash", 330, "一爆后 RoR 骤降：10.0 → 5.9°C/min"}}},
      {"no crash at 0.6 of r0", series({{300, 10.0}, {330, 6.0}}), {fc300}, {}},
      {"no crash when r0 is 3", series({{300, 3.0}, {330, 0.0}}), {fc300}, {}},
      {"crash window ends 90 s after first crack, inclusive", series({{300, 10.0}, {330, 9.0}, {390, 5.0}, {391, 3.0}}),
       {fc300}, {{"crash", 390, "一爆后 RoR 骤降：10.0 → 5.0°C/min"}}},
      {"crash window excludes first crack's own time", series({{300, 2.0}, {300.3, 10.0}, {391, 3.0}}), {fc300}, {}},
      {"flick compares with r0 from the start", series({{300, 10.0}, {305, 11.5}}), {fc300},
       {{"flick", 305, "5:05 发展阶段 RoR 回升 1.5°C/min（flick）"}}},
      {"flick from the lowest point after first crack", series({{300, 10.0}, {310, 8.0}, {320, 9.4}, {330, 9.6}}),
       {fc300}, {{"flick", 330, "5:30 发展阶段 RoR 回升 1.6°C/min（flick）"}}},
      {"low end RoR 2.44 over 31 s", series({{300, 2.44}, {331, 2.44}}), {fc300, event(EventKind::drop, 331, 205)},
       {{"low_end_ror", 331, "出豆时 RoR 只有 2.4°C/min，风味可能变平（烤平风险）"}}},
      {"low end RoR 2.45 rounds to 2.5", series({{300, 2.45}, {331, 2.45}}), {fc300, event(EventKind::drop, 331, 205)},
       {}},
      {"low end RoR needs more than 30 s of development", series({{300, 2.0}, {330, 2.0}}),
       {fc300, event(EventKind::drop, 330, 205)}, {}},
      {"yellowing at 209 s is fast", {}, {event(EventKind::yellow, 209, 150)},
       {{"fast_drying", 209, "转黄只用了 3:29，脱水偏快"}}},
      {"yellowing at 210 s is not", {}, {event(EventKind::yellow, 210, 150)}, {}},
      {"several flags come in table order",
       series({{250, 10.0}, {300, 8.0}, {350, 10.0}, {400, 10.0}, {430, 4.0}, {440, 6.0}}),
       {event(EventKind::yellow, 200, 150), fc400},
       {{"maillard_rise", 350, "5:50 梅纳阶段 RoR 回升 2.0°C/min"},
        {"crash", 430, "一爆后 RoR 骤降：10.0 → 4.0°C/min"},
        {"flick", 440, "7:20 发展阶段 RoR 回升 2.0°C/min（flick）"},
        {"fast_drying", 200, "转黄只用了 3:20，脱水偏快"}}},
  };
  // The whole list is compared, so a row also fails on an extra flag or a different order.
  for (const auto& c : cases)
    EXPECT_EQ(summary::summarize(c.samples, c.events, std::nullopt).flags, c.expected) << c.name;
}

// Values that are not numbers (a broken import, a plan that was never
// checked) must not reach the summary: its stored form would not read back.
TEST(Summarize, NeverHoldsNonFiniteNumbers) {
  const auto r = known_roast();
  Plan nan_plan = worked_plan();
  nan_plan.tp.t = kNaN;
  nan_plan.drop.bt = kInf;

  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<RoastEvent> events;
    std::optional<Plan> plan;
  };
  auto broken_samples = r.samples;
  broken_samples[0].bt = kNaN;
  // Index 100 is the sample at 500 s, index 50 the one at 250 s.
  broken_samples[100].ror = kInf;
  broken_samples.back().et = kNaN;
  broken_samples.back().ror = kNaN;
  broken_samples[50].bt = -kInf;
  auto broken_events = r.events;
  broken_events[0].bt = kNaN;
  broken_events[3].t = kNaN;  // first crack
  broken_events.back().bt = kInf;
  // The row with huge times holds only finite inputs, but 1e308 - (-1e308) exceeds the range of a
  // double and becomes infinite. Checking the inputs alone would therefore not be enough.
  const Case cases[] = {
      {"broken samples", broken_samples, r.events, worked_plan()},
      {"broken events", r.samples, broken_events, worked_plan()},
      {"plan with values that are not numbers", r.samples, r.events, nan_plan},
      {"everything broken", broken_samples, broken_events, nan_plan},
      {"huge times", {sample(0, 200, 200, std::nullopt), sample(1e308, 200, 200, 5.0)},
       {event(EventKind::first_crack, -1e308, 190)}, worked_plan()},
  };
  for (const auto& c : cases) {
    const auto s = summary::summarize(c.samples, c.events, c.plan);
    const auto text = json::to_text(s);
    // Numbers that are not finite are written as null. An optional figure would read null back as
    // absent, but a time inside a point or flag has to be a number.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\"t\":null"))) << c.name;
    auto back = json::from_text<Summary>(text);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error() << "\n" << text;
    // This also catches a NaN in an optional figure: it would come back as absent and compare
    // unequal.
    EXPECT_EQ(*back, s) << c.name;
  }

  const auto s = summary::summarize(broken_samples, broken_events, worked_plan());
  EXPECT_EQ(s.first_crack, std::nullopt);
  EXPECT_EQ(s.drop, std::nullopt);
  EXPECT_EQ(s.charge_bt, 0);  // neither the charge event nor the first sample has a usable bt
  // Unlike the rate of rise on the next line, this figure does not fall back to an earlier sample.
  EXPECT_EQ(s.et_at_drop, std::nullopt);
  EXPECT_EQ(s.ror_at_drop, 4.2);  // from the sample before the broken one
  const auto nan_plan_summary = summary::summarize(r.samples, r.events, nan_plan);
  // Only the rows that use a broken value are missing: tp_t needs the turning point's time and
  // drop_bt the drop's temperature. The planned drop time is still good, so drop_t, dev_t and dtr
  // stay.
  EXPECT_THAT(keys_of(nan_plan_summary.deltas),
              ::testing::ElementsAre("yellow_t", "fc_t", "fc_bt", "drop_t", "dev_t", "dtr"));
  // A curve that cannot be drawn gives no deviation at all, not "0 % in band".
  EXPECT_EQ(nan_plan_summary.avg_abs_dev, std::nullopt);
  EXPECT_EQ(nan_plan_summary.in_band_pct, std::nullopt);
  EXPECT_EQ(nan_plan_summary.ror_gap_maillard, std::nullopt);
}

TEST(SummaryJson, WritesEveryKeyInFieldOrderAndInByteOrder) {
  Summary s;
  s.total_time = 600;
  s.charge_bt = 200.5;
  s.tp = Point{90, 95};
  s.deltas = {Delta{"tp_t", "回温点时间", 85, 90, 5, "s"}};
  s.flags = {Flag{"fast_drying", 205, "转黄只用了 3:25，脱水偏快"}};
  s.in_band_pct = kNaN;  // never produced, but written as null all the same

  // Absent figures are written as null, but interrupted is left out while it is false.
  EXPECT_EQ(json::to_text(s),
            R"({"total_time":600.0,"charge_bt":200.5,"tp":{"t":90.0,"bt":95.0},"yellow":null,"first_crack":null,)"
            R"("drop":null,"drying_time":null,"maillard_time":null,"dev_time":null,"dtr":null,"ror_at_fc":null,)"
            R"("ror_at_drop":null,"peak_ror":null,"et_at_drop":null,"deltas":[{"key":"tp_t","label":"回温点时间",)"
            R"("planned":85.0,"actual":90.0,"delta":5.0,"unit":"s"}],"avg_abs_dev":null,"in_band_pct":null,)"
            R"("ror_gap_maillard":null,"flags":[{"kind":"fast_drying","t":205.0,"text":"转黄只用了 3:25，脱水偏快"}]})");
  s.interrupted = true;
  // Going through a value sorts the keys by their bytes, inside nested objects too, and now
  // interrupted appears.
  EXPECT_EQ(json::dump(json::to_value(s)),
            R"({"avg_abs_dev":null,"charge_bt":200.5,"deltas":[{"actual":90.0,"delta":5.0,"key":"tp_t",)"
            R"("label":"回温点时间","planned":85.0,"unit":"s"}],"dev_time":null,"drop":null,"drying_time":null,)"
            R"("dtr":null,"et_at_drop":null,"first_crack":null,"flags":[{"kind":"fast_drying","t":205.0,)"
            R"("text":"转黄只用了 3:25，脱水偏快"}],"in_band_pct":null,"interrupted":true,"maillard_time":null,)"
            R"("peak_ror":null,"ror_at_drop":null,"ror_at_fc":null,"ror_gap_maillard":null,"total_time":600.0,)"
            R"("tp":{"bt":95.0,"t":90.0},"yellow":null})");
}

TEST(SummaryJson, RoundTripsAStoredRoast) {
  const auto r = known_roast();
  auto s = summary::summarize(r.samples, r.events, worked_plan());
  for (bool interrupted : {false, true}) {
    s.interrupted = interrupted;
    // The two texts differ in key order, so reading must not depend on it.
    for (const auto& text : {json::to_text(s), json::dump(json::to_value(s))}) {
      auto back = json::from_text<Summary>(text);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, s);
    }
  }
}

TEST(SummaryJson, Reads) {
  struct Case {
    const char* text;
    const char* error;  // null when the text reads
  };
  // A summary can also be read from an array, by position in field order. The twentieth element is
  // interrupted; it alone may be left off the end, which makes nineteen the shortest array
  // accepted here.
  const char* twenty =
      R"([600,200,null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,[],true])";
  const char* nineteen = R"([600,200,null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,[]])";
  const char* twenty_one =
      R"([600,200,null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,[],true,1])";
  // Unknown keys are skipped and optional ones may be missing, while a missing required key, a
  // repeated key or a null for a required number is refused. Deltas and flags may be arrays as
  // well, but need their full length.
  const Case cases[] = {
      {R"({"total_time":600,"charge_bt":200,"deltas":[],"flags":[]})", nullptr},
      {R"({"flags":[],"deltas":[],"charge_bt":200,"total_time":600,"tp":null,"comment":"x"})", nullptr},
      {twenty, nullptr},
      {nineteen, nullptr},
      {twenty_one, "invalid length 21, expected struct Summary with 20 elements"},
      {R"({"total_time":600,"charge_bt":200,"flags":[]})", "missing field `deltas`"},
      {R"({"total_time":600,"charge_bt":200,"deltas":[]})", "missing field `flags`"},
      {R"({"charge_bt":200,"deltas":[],"flags":[]})", "missing field `total_time`"},
      {R"({"total_time":600,"total_time":600,"charge_bt":200,"deltas":[],"flags":[]})",
       "duplicate field `total_time`"},
      {R"({"total_time":null,"charge_bt":200,"deltas":[],"flags":[]})", "invalid type: null, expected f64"},
      {R"({"total_time":600,"charge_bt":200,"deltas":[],"flags":[{"kind":"crash","t":1}]})", "missing field `text`"},
      {R"({"total_time":600,"charge_bt":200,"deltas":[["k","l",1,2,1]],"flags":[]})",
       "invalid length 5, expected struct Delta with 6 elements"},
      {R"({"total_time":600,"charge_bt":200,"deltas":[["k","l",1,2,1,"s"]],"flags":[["crash",1,"x"]]})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Summary>(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    }
  }
  // An array that stops before the last element reads as not interrupted.
  EXPECT_FALSE(json::from_text<Summary>(nineteen)->interrupted);
  EXPECT_TRUE(json::from_text<Summary>(twenty)->interrupted);
  const auto minimal = json::from_text<Summary>(R"({"total_time":0,"charge_bt":0,"deltas":[],"flags":[]})");
  EXPECT_EQ(*minimal, Summary{});
}

}  // namespace
}  // namespace zuvod
