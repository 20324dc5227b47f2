/*
 * Drives a roast session through its phases with scripted readings and compares the recorded
 * samples, events and control changes with values worked out by hand or by a plain reference fit.
 * A session goes from idle or preheat through charge to roasting and through drop_beans to done;
 * push supplies clock and temperatures, and roast time is the clock less t0. Inside push the
 * search for the turning point comes before the rate of rise, which stays absent until that event
 * exists. Whole sessions are compared with ==, both to show that refused calls change nothing and
 * that a session read back from JSON carries on identically. The last tests fix the JSON text and
 * what a reader accepts or refuses.
 */
#include "core/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace zuvod {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Leaves the extra channels dt, it and at absent; tests that need them build a Reading themselves.
Reading reading(double bt, double et = 150) { return Reading{bt, et}; }

// A session charged at `clock` with bean temperature `bt`, power 50, airflow 30.
Session charged(double clock = 100, double bt = 200, double window = 30) {
  // The order matters: charge is refused until a reading has been pushed. The result holds one
  // sample at t 0 and one control change with source "start", which is why later counts begin at
  // one.
  Session s(window, 50, 30);
  s.start_preheat();
  s.push(reading(bt), clock);
  EXPECT_TRUE(s.charge().ok());
  return s;
}

// Least squares written out the obvious way, as a reference for the fit.
double reference_ror(const std::vector<std::pair<double, double>>& points) {
  // Subtracts the means first and then divides the summed products by the summed squares of time.
  // The points need at least two different times, or sxx is zero.
  double mt = 0, mb = 0;
  for (auto [t, bt] : points) {
    mt += t;
    mb += bt;
  }
  mt /= static_cast<double>(points.size());
  mb /= static_cast<double>(points.size());
  double sxx = 0, sxy = 0;
  for (auto [t, bt] : points) {
    sxx += (t - mt) * (t - mt);
    sxy += (t - mt) * (bt - mb);
  }
  // Times are in seconds and the rate is per minute: a rise of 1 °C each second gives a slope of 1
  // and a result of 60.
  return sxy / sxx * 60;
}

// The points a sample at index i should be fitted over: earlier samples
// newer than t - window (window 30 here), then the sample itself.
std::vector<std::pair<double, double>> window_points(const std::vector<Sample>& samples, std::size_t i) {
  // The lower bound is exclusive. At t 100 the sample at 70 is left out and those from 71 to 100
  // remain, 30 points. Early in a roast the list is simply shorter.
  std::vector<std::pair<double, double>> points;
  for (std::size_t j = 0; j <= i; ++j)
    if (samples[j].t > samples[i].t - 30) points.emplace_back(samples[j].t, samples[j].bt);
  return points;
}

// The scripted bean temperature of a roast charged at 200 °C: falls to 69 °C
// at t 60, then climbs 0.25 °C a second with a slow bend so that every window
// has its own slope.
double scripted_bt(double t) {
  // The two branches meet at t 60, where 200 - 131 gives exactly 69, so the low is a single sample
  // without a jump after it.
  if (t <= 60) return 200 - 131 * t / 60;
  const double u = t - 60;
  // Four seconds past the low this gives 69 + 1 + 0.0016, just over a degree of rise; at three
  // seconds it is 69.7509, still short of it.
  return 69 + 0.25 * u + 0.0001 * u * u;
}

// One roast from start to finish, one reading a second, so that sample index, roast time and loop
// counter agree and every expected value can be worked out from the scripts.
TEST(SessionRoast, FromPreheatToDrop) {
  Session s(30, 40, 20);
  s.start_preheat();
  // Settings made while preheating are what the roast starts with.
  s.set_controls(60, 35, "manual");
  s.set_drum(7.5, "manual");
  // Preheat readings return no events and, as the next two checks show, leave no samples. The
  // settings made above are stored in the session but not logged as control changes.
  for (int c = 0; c < 10; ++c) EXPECT_TRUE(s.push(reading(190 + c, 250), c).empty());
  EXPECT_TRUE(s.samples.empty());
  EXPECT_TRUE(s.controls.empty());

  // The last preheat reading (clock 9, bt 199) is the charge reading.
  s.push(reading(200, 250), 10);
  // charge takes the reading pushed just before it, 200 °C at clock 10. That clock becomes t0, and
  // the event and the first sample sit at t 0.
  auto charge = s.charge();
  ASSERT_TRUE(charge.ok()) << charge.error();
  EXPECT_EQ(*charge, (RoastEvent{EventKind::charge, 0, 200, 250, false}));
  EXPECT_EQ(s.phase, SessionPhase::roasting);
  EXPECT_EQ(s.t0, 10);
  ASSERT_EQ(s.samples.size(), 1u);
  // The rate is absent because no turning point exists yet. Power, airflow and drum are the values
  // set during preheat, not the 40 and 20 given to the constructor.
  EXPECT_EQ(s.samples[0], (Sample{0, 200, 250, std::nullopt, 60, 35, 7.5}));
  ASSERT_EQ(s.controls.size(), 1u);
  // Charging logs the settings in force as the first control change, so the list describes the
  // roast from t 0 without looking back at preheat.
  EXPECT_EQ(s.controls[0], (ControlChange{0, 60, 35, 7.5, "start"}));

  std::vector<std::pair<double, std::vector<RoastEvent>>> found;
  for (int sec = 1; sec <= 560; ++sec) {
    const double t = sec;
    // The clock runs 10 ahead of roast time because the charge was at clock 10. The environment
    // temperature falls a tenth of a degree a second, so each event's et reveals which sample it
    // came from.
    auto added = s.push(reading(scripted_bt(t), 250 - t / 10), 10 + t);
    if (!added.empty()) found.emplace_back(t, added);
    // Runs after the push, so a change made at second 100 is logged with t 100 but first appears
    // in the sample of second 101.
    switch (sec) {
      case 100:
        s.set_controls(70, 35, "manual");
        s.set_controls(75, 35, "manual");  // same moment: one change
        break;
      case 101:
        s.set_controls(80, 35, "manual");  // a second later: a new change
        s.set_controls(80, 40, "plan");    // another source: never merged
        break;
      case 150:
        s.set_drum(8, "plan");
        break;
      case 240:
      // yellow is marked twice on purpose. The second mark replaces the first, and the expected
      // events below list it at 250 alone.
      case 250:
        ASSERT_TRUE(s.mark(EventKind::yellow).ok());
        break;
      case 420:
        ASSERT_TRUE(s.mark(EventKind::first_crack).ok());
        break;
      case 540: {
        // The drop takes the values of the sample just pushed, t 540. The loop goes on for 20 more
        // seconds to push into a finished session.
        auto drop = s.drop_beans();
        ASSERT_TRUE(drop.ok()) << drop.error();
        EXPECT_EQ(s.phase, SessionPhase::done);
        break;
      }
      default:
        break;
    }
  }

  // The low at t 60 is found once the bean is 1 °C above it: 69 + 1 at t 64.
  ASSERT_EQ(found.size(), 1u);
  // The push that finds the turning point is the one at 64, while the event it returns is dated
  // back to the low at 60, with that sample's et of 244.
  EXPECT_EQ(found[0].first, 64);
  const RoastEvent tp{EventKind::turning_point, 60, scripted_bt(60), 250 - 6.0, true};
  EXPECT_EQ(found[0].second, std::vector<RoastEvent>{tp});

  const std::vector<RoastEvent> events{
      {EventKind::charge, 0, 200, 250, false},
      tp,
      {EventKind::yellow, 250, scripted_bt(250), 225, false},
      {EventKind::first_crack, 420, scripted_bt(420), 208, false},
      {EventKind::drop, 540, scripted_bt(540), 196, false},
  };
  EXPECT_EQ(s.events, events);

  // Pushes after the drop record nothing but keep the latest reading.
  ASSERT_EQ(s.samples.size(), 541u);
  // The charge sample and 540 pushes make 541. The 20 later pushes add none, yet the clock reaches
  // 570, which is t 560.
  EXPECT_EQ(s.samples.back().t, 540);
  EXPECT_EQ(s.clock, 570);
  EXPECT_EQ(s.last, reading(scripted_bt(560), 194));

  // Index i holds the sample at second i, which lets window_points rebuild the fit of each sample
  // from the list itself.
  for (std::size_t i = 0; i < s.samples.size(); ++i) {
    const Sample& sample = s.samples[i];
    EXPECT_EQ(sample.t, static_cast<double>(i));
    // Rates begin with the sample that finds the turning point, not at the low: samples 60 to 63
    // were stored before the low was known and are not filled in afterwards.
    if (sample.t < 64) {
      EXPECT_FALSE(sample.ror.has_value()) << "t " << sample.t;
    } else {
      ASSERT_TRUE(sample.ror.has_value()) << "t " << sample.t;
      EXPECT_NEAR(*sample.ror, reference_ror(window_points(s.samples, i)), 1e-9) << "t " << sample.t;
    }
    // Settings changed after a push show from the next sample on.
    EXPECT_EQ(sample.power, sample.t <= 100 ? 60 : sample.t <= 101 ? 75 : 80) << "t " << sample.t;
    // The airflow of 40 was set after the push of second 101, so that sample still shows 35 and
    // the one at 102 is the first with 40.
    EXPECT_EQ(sample.airflow, sample.t <= 101 ? 35 : 40) << "t " << sample.t;
    EXPECT_EQ(sample.drum, sample.t <= 150 ? 7.5 : 8) << "t " << sample.t;
  }
  // The slope is about 15 °C/min plus the bend, so a wrong window shows.
  EXPECT_NEAR(*s.samples[200].ror, 60 * (0.25 + 0.0002 * (200 - 60 - 14.5)), 1e-6);

  // Every entry carries the full set of settings, not just the changed one: the drum change at 150
  // repeats power 80 and airflow 40. The two calls at second 100 left one entry with the later
  // power.
  const std::vector<ControlChange> controls{
      {0, 60, 35, 7.5, "start"},
      {100, 75, 35, 7.5, "manual"},
      {101, 80, 35, 7.5, "manual"},
      {101, 80, 40, 7.5, "plan"},
      {150, 80, 40, 8, "plan"},
  };
  EXPECT_EQ(s.controls, controls);

  // The whole roast survives its JSON form, as text and as a sorted-key value.
  auto from_text = json::from_text<Session>(json::to_text(s));
  // Both ways must return bit-equal numbers, since the sessions are compared with == and no
  // tolerance is allowed for the rates.
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(*from_text, s);
  auto from_value = json::from_value<Session>(json::to_value(s));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*from_value, s);

  // The next roast starts over with the settings in force.
  s.start_preheat();
  // start_preheat drops everything that belongs to the finished roast, including the latest
  // reading, so the next charge needs a new one. Power, airflow and drum stay because they
  // describe the machine's current setting.
  EXPECT_EQ(s.phase, SessionPhase::preheat);
  EXPECT_TRUE(s.samples.empty() && s.events.empty() && s.controls.empty());
  EXPECT_FALSE(s.t0 || s.min_bt || s.last);
  EXPECT_EQ(s.clock, 0);
  EXPECT_EQ(std::tie(s.power, s.airflow, s.drum), std::make_tuple(80.0, 40.0, std::optional<double>(8)));
}

TEST(SessionRoast, ARestoredSessionContinuesExactly) {
  // Interrupted before the turning point, so detection must resume from the
  // restored low and the fit from the restored samples.
  Session original = charged(5, 200);
  // Both sessions go through this one script, so a difference between them can come only from the
  // restore. At sec 37 it sets power 77, at 74 power 64, which puts control changes on both sides
  // of the interruption.
  auto drive = [](Session& s, int from, int to) {
    std::vector<RoastEvent> found;
    for (int sec = from; sec <= to; ++sec) {
      auto added = s.push(reading(scripted_bt(sec), 250), 5 + sec);
      found.insert(found.end(), added.begin(), added.end());
      if (sec % 37 == 0) s.set_controls(40 + sec % 50, 30, "plan");
    }
    return found;
  };
  drive(original, 1, 50);
  // At t 50 the bean is still falling, about 90.8 °C, so no turning point exists and min_bt is
  // simply the newest sample.
  auto restored = json::from_text<Session>(json::to_text(original));
  ASSERT_TRUE(restored.ok()) << restored.error();
  ASSERT_TRUE(restored->min_bt.has_value());

  // Seconds 51 to 300 cover the low, its detection and many full windows. A low or a sample lost
  // in the restore would shift the event or change a later rate.
  auto found_original = drive(original, 51, 300);
  auto found_restored = drive(*restored, 51, 300);
  ASSERT_EQ(found_restored.size(), 1u);
  EXPECT_EQ(found_restored, found_original);
  // Compares the complete state, so even a rate differing in its last bit or a control change
  // merged differently is noticed.
  EXPECT_EQ(*restored, original);
}

TEST(SessionRoast, ANonFiniteReadingIsNotTaken) {
  Session s = charged(0, 200);
  for (int sec = 1; sec <= 80; ++sec) s.push(reading(scripted_bt(sec)), sec);
  // The refused pushes must meet a session that already computes rates, otherwise a bad value
  // reaching the fit would go unnoticed.
  ASSERT_TRUE(s.event(EventKind::turning_point));
  const Session before = s;

  struct Case {
    Reading reading;
    double clock;
  };
  // Either temperature or the clock being NaN or infinite refuses the whole push. The other
  // numbers of each case are valid and would advance the roast, so each refusal comes from the one
  // bad value.
  const Case refused[] = {
      {reading(kNaN), 81}, {reading(kInf), 81}, {reading(120, -kInf), 81}, {reading(120, kNaN), 81}, {reading(120), kNaN},
      {reading(120), kInf},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(s.push(c.reading, c.clock).empty());
    // The latest reading and the clock must stay as they were too. That is stricter than for a
    // finite push whose clock doesn't advance, which updates both. As nothing changes, the cases
    // can share one session.
    EXPECT_EQ(s, before) << "bt " << c.reading.bt << " et " << c.reading.et << " clock " << c.clock;
  }

  // Broken extra channels drop out; the temperatures still count.
  s.push(Reading{121, 150, kNaN, kInf, 22}, 81);
  ASSERT_EQ(s.samples.size(), before.samples.size() + 1);
  const Sample& taken = s.samples.back();
  EXPECT_EQ(taken.t, 81);
  // A non-finite extra channel is stored as absent, in the sample as well as in the latest reading
  // checked below, while the good one beside it is kept.
  EXPECT_FALSE(taken.dt || taken.it);
  EXPECT_EQ(taken.at, 22);
  EXPECT_EQ(s.last, (Reading{121, 150, std::nullopt, std::nullopt, 22}));
  EXPECT_TRUE(taken.ror.has_value());

  // Non-finite settings keep the current ones.
  s.set_controls(kNaN, kInf, "manual");
  // NaN and infinity are ignored and not clamped: an infinite airflow leaves 30 and does not
  // become 100.
  EXPECT_EQ(std::tie(s.power, s.airflow), std::make_tuple(50.0, 30.0));

  // A further sample after the bad input is included in the round trip. Had a NaN been stored as a
  // temperature, it would be written as null and refused on reading.
  s.push(reading(122), 82);
  auto back = json::from_text<Session>(json::to_text(s));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(Session, NewAndPreheatKeepTheWindowInRange) {
  // The window is held between 10 and 90 seconds, so 5 becomes 10 and 200 becomes 90. The
  // infinities go to the nearer end. NaN has no nearer end and falls back to 30.
  const std::pair<double, double> cases[] = {{30, 30}, {5, 10}, {10, 10}, {90, 90}, {200, 90},
                                             {kInf, 90}, {-kInf, 10}, {kNaN, 30}, {45.5, 45.5}};
  for (auto [given, kept] : cases) {
    Session s(given, 50, 30);
    EXPECT_EQ(s.ror_window, kept) << given;
    EXPECT_EQ(s.phase, SessionPhase::idle);
    s.ror_window = given;  // as a restored session could hold it
    // The constructor is not the single place that limits the window; start_preheat applies the
    // same rule again, so an out-of-range value lasts no longer than the next roast's start.
    s.start_preheat();
    EXPECT_EQ(s.ror_window, kept) << given;
  }
}

// A charge needs no preheat. While idle, pushes are remembered but not recorded, and the newest
// one becomes the first sample with its extra channels dt, it and at.
TEST(Session, ChargeFromIdleTakesTheLatestReading) {
  Session s(30, 50, 30);
  s.push(reading(180), 3);
  s.push(Reading{185, 220, 1, 2, 3}, 4.5);
  auto charge = s.charge();
  ASSERT_TRUE(charge.ok()) << charge.error();
  // The clock of the latest reading becomes the zero of roast time, even when it is a fraction of
  // a second.
  EXPECT_EQ(s.t0, 4.5);
  EXPECT_EQ(s.samples, std::vector<Sample>{(Sample{0, 185, 220, std::nullopt, 50, 30, std::nullopt, 1, 2, 3})});
}

TEST(Session, RefusalsChangeNothing) {
  // The starting states are functions and not values, so that every case below gets a fresh
  // session and none sees the effect of another.
  auto preheat = [] {
    Session s(30, 50, 30);
    s.start_preheat();
    s.push(reading(180), 1);
    return s;
  };
  auto roasting = [] { return charged(); };
  auto done = [] {
    Session s = charged();
    s.push(reading(190), 101);
    EXPECT_TRUE(s.drop_beans().ok());
    return s;
  };
  // charge itself stores the first sample, so this state has to be made by emptying the list by
  // hand. It stands for a roasting session that was restored without samples.
  auto roasting_without_samples = [] {
    Session s = charged();
    s.samples.clear();
    return s;
  };
  auto unread = [] {
    Session s(30, 50, 30);
    s.start_preheat();
    return s;
  };
  using Op = std::function<Result<RoastEvent>(Session&)>;
  const Op charge = [](Session& s) { return s.charge(); };
  const Op drop = [](Session& s) { return s.drop_beans(); };
  // The kind is captured by value because the returned function outlives this call and its
  // parameter.
  auto mark = [](EventKind k) { return Op([k](Session& s) { return s.mark(k); }); };
  struct Case {
    const char* name;
    std::function<Session()> make;
    Op op;
    const char* refusal;
  };
  // Each operation is tried in the phases that forbid it, and for mark and drop_beans also in the
  // right phase without samples. The kinds charge and drop are refused by mark even while
  // roasting, since they have methods of their own that change the phase.
  const Case cases[] = {
      {"charge while roasting", roasting, charge, "只能在预热状态下入豆"},
      {"charge when done", done, charge, "只能在预热状态下入豆"},
      {"charge without a reading", unread, charge, "还没有温度读数，检查设备连接"},
      {"mark while preheating", preheat, mark(EventKind::yellow), "只有在烘焙中才能标记事件"},
      {"mark when done", done, mark(EventKind::first_crack), "只有在烘焙中才能标记事件"},
      {"mark charge", roasting, mark(EventKind::charge), "入豆和出豆有单独的按钮"},
      {"mark drop", roasting, mark(EventKind::drop), "入豆和出豆有单独的按钮"},
      {"mark without samples", roasting_without_samples, mark(EventKind::yellow), "还没有数据"},
      {"drop while preheating", preheat, drop, "还没有入豆"},
      {"second drop", done, drop, "还没有入豆"},
      {"drop without samples", roasting_without_samples, drop, "还没有数据"},
  };
  for (const auto& c : cases) {
    Session s = c.make();
    // The copy is taken after make and before the operation, so the final comparison covers every
    // field and not just the phase or the lists.
    const Session before = s;
    auto r = c.op(s);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
    EXPECT_EQ(s, before) << c.name;
  }
}

TEST(SessionPush, AppendsOnlyWhenTimeAdvances) {
  Session s = charged(100);
  // The push is at the charge clock, so its roast time 0 doesn't advance past the stored sample.
  // No sample is added, but the reading still becomes the latest one.
  EXPECT_TRUE(s.push(reading(150), 100).empty());  // the charge sample holds t 0
  EXPECT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.last, reading(150));

  s.push(reading(149), 101.5);
  s.push(reading(148), 101.5);  // same clock
  s.push(reading(147), 99);     // clock went back
  // Of the three pushes just the first moved time forward. Sample times therefore rise strictly,
  // which the time window of the rate depends on.
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples[1].t, 1.5);
  EXPECT_EQ(s.samples[1].bt, 149);
  EXPECT_EQ(s.last, reading(147));
  // The clock follows the newest push even backwards. Code that uses the clock must not assume it
  // is later than the last sample.
  EXPECT_EQ(s.clock, 99);
  // The low is tracked from the start of the roast, here already at 1.5 s, although a low that
  // early can't yet become a turning point.
  EXPECT_EQ(s.min_bt, (LowPoint{1.5, 149, 150}));  // only appended samples count
}

TEST(SessionPush, FindsTheTurningPoint) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> readings;  // (t, bt) after a charge at 200 °C
    std::optional<double> found_at;                    // t of the push that finds it
    std::optional<std::pair<double, double>> low;      // (t, bt) of the event
  };
  // Builds a fall of 2 °C a second that ends in the low, followed by the given readings. For (12,
  // 100) it starts with 122 at t 1 and reaches 100 at t 12.
  auto falling_then = [](double low_t, double low_bt, std::vector<std::pair<double, double>> after) {
    std::vector<std::pair<double, double>> r;
    for (double t = 1; t < low_t; ++t) r.emplace_back(t, low_bt + 2 * (low_t - t));
    r.emplace_back(low_t, low_bt);
    r.insert(r.end(), after.begin(), after.end());
    return r;
  };
  // The cases fix three conditions: the low lies at 10 s or later, the finding push is at 20 s or
  // later, and its bean temperature is at least 1 °C above the low. In the first case 101 at t 18
  // and 101.5 at t 19 rise enough but come too early, so 101.2 at t 20 finds it. A low at 8 s
  // blocks detection until a lower one replaces it.
  const Case cases[] = {
      {"low at 12, up from 18", falling_then(12, 100, {{13, 100.5}, {15, 100.9}, {18, 101}, {19, 101.5}, {20, 101.2}, {21, 105}}),
       20, std::pair{12.0, 100.0}},
      {"low at 8 never counts", falling_then(8, 100, {{9, 120}, {12, 140}, {20, 160}, {60, 200}, {300, 250}}), std::nullopt,
       std::nullopt},
      {"low at 8, lower low at 11", falling_then(8, 100, {{9, 99.5}, {11, 99}, {15, 120}, {19, 130}, {20, 99.9}, {22, 100}}),
       22, std::pair{11.0, 99.0}},
      {"a low at exactly 10 s counts", falling_then(10, 100, {{15, 101}, {20, 101}}), 20, std::pair{10.0, 100.0}},
      {"equal lows keep the earlier", falling_then(12, 100, {{14, 100}, {16, 100}, {25, 101}}), 25, std::pair{12.0, 100.0}},
      {"just under one degree", falling_then(12, 100, {{25, 100.99}, {30, 100.999}}), std::nullopt, std::nullopt},
      {"a new low cannot detect", falling_then(30, 100, {{31, 100.5}, {32, 101}}), 32, std::pair{30.0, 100.0}},
  };
  for (const auto& c : cases) {
    // Charged at clock 0, so the times of the table serve as clock and as roast time alike.
    Session s = charged(0, 200);
    std::optional<double> found_at;
    for (auto [t, bt] : c.readings) {
      // An et of bt + 50 ties it to its own reading, so the event shows whether it took et from
      // the low or from the push that found it.
      auto added = s.push(reading(bt, bt + 50), t);
      if (added.empty()) continue;
      EXPECT_FALSE(found_at) << c.name << ": found twice";
      found_at = t;
      ASSERT_EQ(added.size(), 1u) << c.name;
      // A case that expects no turning point must stop here, because the next check reads the low
      // from the table.
      ASSERT_TRUE(c.low) << c.name << ": found at " << t;
      // Time and both temperatures are those of the remembered low, and the last flag marks the
      // event as found by the session and not by hand.
      EXPECT_EQ(added[0], (RoastEvent{EventKind::turning_point, c.low->first, c.low->second, c.low->second + 50, true}))
          << c.name;
      // Detection comes before the fit within one push. In the reverse order this sample would be
      // the first one missing its rate.
      EXPECT_TRUE(s.samples.back().ror.has_value()) << c.name << ": the finding sample has a rate";
    }
    EXPECT_EQ(found_at, c.found_at) << c.name;
    const RoastEvent* tp = s.event(EventKind::turning_point);
    EXPECT_EQ(tp != nullptr, c.low.has_value()) << c.name;
    for (const Sample& sample : s.samples) {
      // Without a turning point no sample may have a rate. With one, the samples between the low
      // and the finding push must still have none.
      if (!tp || sample.t < *c.found_at) {
        EXPECT_FALSE(sample.ror.has_value()) << c.name << " t " << sample.t;
      }
    }
  }
}

TEST(SessionPush, ARemovedTurningPointIsFoundAgainFromTheKeptLow) {
  Session s = charged(0, 200);
  // With the low at 12 s and 100 °C, the push at t 20 is 2 °C above it and finds the turning
  // point.
  for (auto [t, bt] : std::vector<std::pair<double, double>>{{5, 150}, {12, 100}, {20, 102}}) s.push(reading(bt), t);
  ASSERT_TRUE(s.event(EventKind::turning_point));
  // Erases the event straight from the list, as an edit of the roast would, and leaves the
  // remembered low in the session untouched.
  std::erase_if(s.events, [](const RoastEvent& e) { return e.kind == EventKind::turning_point; });

  // A lower reading after the removal moves the low.
  EXPECT_TRUE(s.push(reading(99), 21).empty());
  // The rate depends on the event being in the list at the moment of the push. Once it is gone,
  // new samples lack a rate again although enough points are there.
  EXPECT_FALSE(s.samples.back().ror.has_value());
  EXPECT_TRUE(s.push(reading(99.5), 22).empty());
  // 99.5 was half a degree above the new low of 99, and 100 is exactly one degree above, which is
  // enough. The event therefore dates from t 21 and not from the earlier low at 12.
  auto again = s.push(reading(100), 23);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].t, 21);
  EXPECT_EQ(again[0].bt, 99);
}

TEST(SessionPush, AHandMarkedTurningPointStopsDetectionAndStartsTheRate) {
  Session s = charged(0, 200);
  s.push(reading(150), 1);
  s.push(reading(140), 2);
  // mark takes the latest sample, t 2 with 140 °C. A turning point set by hand is held to none of
  // the time or temperature limits of the automatic search.
  ASSERT_TRUE(s.mark(EventKind::turning_point).ok());
  EXPECT_FALSE(s.samples.back().ror.has_value());  // marking does not rewrite samples
  // From here the bean climbs 1 °C a second up to t 39. No push may report a second turning point,
  // since one is already in the list.
  for (int t = 3; t < 40; ++t) EXPECT_TRUE(s.push(reading(140 + t), t).empty());
  ASSERT_TRUE(s.samples.back().ror.has_value());
  // The window at t 39 covers samples 10 to 39, all on the straight climb, so the rate is 1 °C a
  // second or 60 a minute. The falling samples at the start no longer count.
  EXPECT_NEAR(*s.samples.back().ror, 60, 1e-9);
  EXPECT_EQ(s.event(EventKind::turning_point)->t, 2);
}

TEST(SessionRor, FitsTheWindow) {
  struct Case {
    const char* name;
    double window;
    double step;     // seconds between samples
    int count;       // earlier samples
    int points;      // points the fit should use, new one included; 0 for none
  };
  // Points are counted with the new one included: at t 100 a 30 s window takes 71 to 99 and the
  // new reading. At t 80 with 4 s steps and a 10 s window it takes 72, 76 and 80. Fewer than three
  // points give no rate. The window is limited to 10 to 90 s here too, and a dense series is
  // capped, 10 + 5 earlier samples plus the new one making 16.
  const Case cases[] = {
      {"1 s readings, 30 s window", 30, 1, 100, 30},
      {"4 s readings, 10 s window", 10, 4, 20, 3},
      {"5 s readings, 10 s window", 10, 5, 20, 0},
      {"a fraction of a second counts in the window", 30.7, 1, 100, 31},
      {"window raised to 10", 5, 1, 40, 10},
      {"window lowered to 90", 200, 1, 200, 90},
      {"no more than whole window plus five earlier samples", 10, 0.1, 300, 16},
      {"short history uses all of it", 30, 1, 2, 3},
      {"two points are too few", 30, 1, 1, 0},
  };
  // A curved temperature, so that a fit over other points has another slope.
  auto bt = [](double t) { return 80 + 0.3 * t + 0.002 * t * t; };
  for (const auto& c : cases) {
    std::vector<Sample> samples;
    // The list ends one step before the time being fitted. The new point is handed over
    // separately, so putting it in the list as well would count it twice.
    for (int i = 0; i < c.count; ++i) samples.push_back(Sample{i * c.step, bt(i * c.step)});
    const double t = c.count * c.step;
    auto ror = session::rate_of_rise(samples, t, bt(t), c.window);
    if (c.points == 0) {
      EXPECT_FALSE(ror.has_value()) << c.name;
      continue;
    }
    std::vector<std::pair<double, double>> expected;
    // Picks the newest points, the one being fitted last. With 100 earlier samples and 30 points i
    // runs from 71 to 100.
    for (int i = c.count - c.points + 1; i <= c.count; ++i) expected.emplace_back(i * c.step, bt(i * c.step));
    ASSERT_TRUE(ror.has_value()) << c.name;
    EXPECT_NEAR(*ror, reference_ror(expected), 1e-9) << c.name;
  }
}

TEST(SessionRor, NoRateWithoutSpreadOrWithAnAbsurdSlope) {
  // Three points are enough in number, but with one common time the spread in the divisor is zero
  // and no slope exists.
  const std::vector<Sample> same_time{Sample{5, 100}, Sample{5, 101}};
  EXPECT_FALSE(session::rate_of_rise(same_time, 5, 102, 30));
  const std::vector<Sample> nearly_same_time{Sample{5, 100}, Sample{5, 101}};
  // The times now differ, but by 1e-8 s. The divisor is positive yet so small that the result
  // would be mostly noise, so it counts as no spread.
  EXPECT_FALSE(session::rate_of_rise(nearly_same_time, 5 + 1e-8, 102, 30));
  // The bean rises 1.7e308 a second here. Turned into a rate per minute this exceeds the largest
  // double, and the function must return nothing instead of infinity.
  const std::vector<Sample> huge{Sample{1, -1.7e308}, Sample{2, 0}};
  EXPECT_FALSE(session::rate_of_rise(huge, 3, 1.7e308, 30));  // would be infinite and not read back
}

TEST(SessionRor, PushFitsOverTheSessionWindow) {
  // With a 10 s window, readings 4 s apart leave three points and readings
  // 5 s apart only two.
  auto bt = [](double t) { return 100 + 0.5 * t + 0.01 * t * t; };
  for (double step : {4.0, 5.0}) {
    Session s = charged(0, 200, 10);
    s.push(reading(150), 1);
    // Marked by hand so that rates start at once, without a low that would satisfy the automatic
    // search.
    ASSERT_TRUE(s.mark(EventKind::turning_point).ok());
    // At the last push the 4 s readings leave 32, 36 and 40 inside the window, the 5 s readings
    // just 45 and 50. That one extra point decides whether there is a rate, so another window
    // would show.
    for (int i = 1; i <= 10; ++i) s.push(reading(bt(i * step)), i * step);
    const double t = 10 * step;
    if (step == 5.0) {
      EXPECT_FALSE(s.samples.back().ror.has_value());
      continue;
    }
    ASSERT_TRUE(s.samples.back().ror.has_value());
    EXPECT_NEAR(*s.samples.back().ror, reference_ror({{t - 8, bt(t - 8)}, {t - 4, bt(t - 4)}, {t, bt(t)}}), 1e-9);
  }
}

TEST(SessionControls, SetControlsClampsAndRecordsRealChanges) {
  struct Case {
    double power, airflow;
    double kept_power, kept_airflow;
    bool recorded;
  };
  // Both settings are limited to 0 to 100, and a non-finite one keeps its current value while the
  // other still applies. A change of 1e-10 is stored but not logged, a change of 1e-6 is logged.
  // Infinite power stays at 50 and is not taken as 100.
  const Case cases[] = {
      {50.0000000001, 30, 50.0000000001, 30, false}, {50, 30.0000000001, 50, 30.0000000001, false},
      {50.000001, 30, 50.000001, 30, true},         {50, 31, 50, 31, true},
      {120, -5, 100, 0, true},                       {kNaN, 40, 50, 40, true},
      {kInf, kNaN, 50, 30, false},                   {-kInf, 30, 50, 30, false},
  };
  for (const auto& c : cases) {
    Session s = charged();
    // Assigned directly because set_drum would log a change of its own and upset the count. The
    // value shows up in the logged entry, which copies the current drum.
    s.drum = 6;
    s.set_controls(c.power, c.airflow, "manual");
    EXPECT_EQ(s.power, c.kept_power) << c.power << "," << c.airflow;
    EXPECT_EQ(s.airflow, c.kept_airflow) << c.power << "," << c.airflow;
    ASSERT_EQ(s.controls.size(), c.recorded ? 2u : 1u) << c.power << "," << c.airflow;
    if (c.recorded) {
      // No push follows the charge, so the change is at t 0, the same time as the "start" entry.
      // It is still a separate entry.
      EXPECT_EQ(s.controls[1], (ControlChange{0, c.kept_power, c.kept_airflow, 6, "manual"}));
    }
  }
}

TEST(SessionControls, ChangesOfOneSourceWithinASecondMerge) {
  struct Step {
    double clock;
    const char* source;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;                                  // each sets power to 60 + its index
    std::vector<std::tuple<double, double, std::string>> expected;  // (t, power, source) after "start"
  };
  // A change merges into the last entry if the source is the same and less than a full second has
  // passed. It keeps that entry's time and takes the new values: 105 and 105.9 give t 5 with power
  // 61. In the third-to-last group of times a plan change in between prevents the merge of two
  // manual ones 0.4 s apart.
  const Case cases[] = {
      {"manual 0.9 s apart", {{105, "manual"}, {105.9, "manual"}}, {{5, 61, "manual"}}},
      {"manual then plan", {{105, "manual"}, {105.2, "plan"}}, {{5, 60, "manual"}, {5.2, 61, "plan"}}},
      {"a full second apart", {{105, "manual"}, {106, "manual"}}, {{5, 60, "manual"}, {6, 61, "manual"}}},
      {"only the last change merges",
       {{105, "manual"}, {105.2, "plan"}, {105.4, "manual"}},
       {{5, 60, "manual"}, {5.2, 61, "plan"}, {5.4, 62, "manual"}}},
      {"a chain keeps the first time", {{105, "manual"}, {105.6, "manual"}, {105.9, "manual"}}, {{5, 62, "manual"}}},
      {"before the charge time", {{95, "manual"}}, {{0, 60, "manual"}}},
      {"start never absorbs", {{100.5, "manual"}}, {{0.5, 60, "manual"}}},
  };
  for (const auto& c : cases) {
    Session s = charged(100);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Moves the clock, since set_controls takes no time itself. The push at 95 adds no sample
      // but sets the clock before the charge time; the change is then logged at 0 and not at -5.
      s.push(reading(150), c.steps[i].clock);
      s.set_controls(60 + static_cast<double>(i), 30, c.steps[i].source);
    }
    ASSERT_EQ(s.controls.size(), c.expected.size() + 1) << c.name;
    EXPECT_EQ(s.controls[0].source, "start") << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto& [t, power, source] = c.expected[i];
      // Compared with a tolerance because a difference such as 105.2 - 100 is not exactly 5.2 in
      // binary.
      EXPECT_NEAR(s.controls[i + 1].t, t, 1e-9) << c.name;
      EXPECT_EQ(s.controls[i + 1].power, power) << c.name;
      EXPECT_EQ(s.controls[i + 1].source, source) << c.name;
    }
  }
}

// Settings can be changed in any phase, but the log belongs to the roast. Even a direct call of
// record_control adds nothing during preheat.
TEST(SessionControls, NothingIsRecordedOutsideTheRoast) {
  Session s(30, 50, 30);
  s.start_preheat();
  s.set_controls(80, 10, "manual");
  s.set_drum(4, "manual");
  s.record_control("plan");
  EXPECT_TRUE(s.controls.empty());
  s.push(reading(180), 2);
  ASSERT_TRUE(s.charge().ok());
  s.push(reading(181), 3);
  ASSERT_TRUE(s.drop_beans().ok());
  s.set_controls(0, 0, "manual");
  s.set_drum(std::nullopt, "manual");
  // The single entry is the one charge made. It holds the preheat settings 80, 10 and 4, and the
  // changes after the drop left it as it was.
  EXPECT_EQ(s.controls, std::vector<ControlChange>{(ControlChange{0, 80, 10, 4, "start"})});
}

TEST(SessionControls, SetDrum) {
  struct Case {
    std::optional<double> current, given, kept;
    bool recorded;
  };
  // NaN, infinity and negative speeds mean that there is no drum value, the same as passing none.
  // Going from 7 to absent is a change and is logged; absent to absent is not. -0.0 is not
  // negative in this sense: it counts as 0, so replacing 0 with it logs nothing.
  const Case cases[] = {
      {7, kNaN, std::nullopt, true},   {7, kInf, std::nullopt, true},      {7, -1, std::nullopt, true},
      {7, std::nullopt, std::nullopt, true}, {std::nullopt, kNaN, std::nullopt, false}, {std::nullopt, -1, std::nullopt, false},
      {std::nullopt, -0.0, 0, true},   {7, 7, 7, false},                   {7, 8, 8, true},
      {0, -0.0, 0, false},
  };
  for (const auto& c : cases) {
    Session s = charged();
    // Set without set_drum, so that the log still has just the "start" entry when the tested call
    // is made.
    s.drum = c.current;
    s.set_drum(c.given, "plan");
    EXPECT_EQ(s.drum, c.kept);
    ASSERT_EQ(s.controls.size(), c.recorded ? 2u : 1u);
    if (c.recorded) {
      EXPECT_EQ(s.controls[1], (ControlChange{0, 50, 30, c.kept, "plan"}));
    }
  }
}

TEST(SessionEvents, KeptOnePerKindInTotalOrder) {
  Session s = charged(0, 200);
  s.push(reading(150), 1);
  s.push(reading(140), 2);
  ASSERT_TRUE(s.mark(EventKind::yellow).ok());
  s.push(reading(150), 3);
  ASSERT_TRUE(s.mark(EventKind::yellow).ok());
  ASSERT_EQ(s.events.size(), 2u);
  // The second mark moved yellow from t 2 to t 3 with the temperature of the newer sample. Entry 0
  // is the charge event.
  EXPECT_EQ(s.events[1], (RoastEvent{EventKind::yellow, 3, 150, 150, false}));

  struct Case {
    const char* name;
    std::vector<RoastEvent> inserted;
    std::vector<EventKind> order;
  };
  // Time decides first and the kind breaks ties. -0.0 sorts before 0.0, which puts drop ahead of
  // charge although kind order would do the opposite. NaN comes after infinity. A plain < on times
  // would leave the place of NaN undefined.
  const Case cases[] = {
      {"kind order breaks ties",
       {{EventKind::first_crack, 100}, {EventKind::yellow, 100}},
       {EventKind::yellow, EventKind::first_crack}},
      {"by time first", {{EventKind::yellow, 200}, {EventKind::drop, 150}}, {EventKind::drop, EventKind::yellow}},
      {"negative zero before zero", {{EventKind::drop, -0.0}, {EventKind::charge, 0.0}}, {EventKind::drop, EventKind::charge}},
      {"NaN goes last",
       {{EventKind::second_crack, kNaN}, {EventKind::yellow, 300}, {EventKind::first_crack, 200}, {EventKind::drop, kInf}},
       {EventKind::first_crack, EventKind::yellow, EventKind::drop, EventKind::second_crack}},
      {"a kind is replaced, not added",
       {{EventKind::yellow, 300}, {EventKind::first_crack, 400}, {EventKind::yellow, 500}},
       {EventKind::first_crack, EventKind::yellow}},
  };
  for (const auto& c : cases) {
    // insert_event needs neither a charge nor a phase, so the order can be tested on a session
    // that never saw a reading. The events give kind and time alone.
    Session e;
    for (const auto& ev : c.inserted) e.insert_event(ev);
    std::vector<EventKind> order;
    for (const auto& ev : e.events) order.push_back(ev.kind);
    EXPECT_EQ(order, c.order) << c.name;
  }
}

TEST(SessionEvents, CueKindsMapToEvents) {
  EXPECT_EQ(event_kind(CueKind::yellowing), EventKind::yellow);
  EXPECT_EQ(event_kind(CueKind::first_crack), EventKind::first_crack);
}

// ---- JSON form ------------------------------------------------------------

template <class T>
void expect_written(const T& value, const std::string& text) {
  // Compares text and not values, because key order, omitted keys and number format are part of
  // what is being fixed here.
  EXPECT_EQ(json::to_text(value), text);
}

TEST(SessionJson, WritesKeysInOrderAndLeavesOutAbsentValues) {
  // The absent rate, drum and extra channels leave no key behind. Whole numbers keep their ".0",
  // so they read back as floating point.
  expect_written(Sample{1, 2, 3, std::nullopt, 4, 5}, R"({"t":1.0,"bt":2.0,"et":3.0,"power":4.0,"airflow":5.0})");
  const Sample full{1, 2, 3, 4.5, 5, 6, 7, 8, 9, 10};
  expect_written(full, R"({"t":1.0,"bt":2.0,"et":3.0,"ror":4.5,"power":5.0,"airflow":6.0,"drum":7.0,"dt":8.0,"it":9.0,"at":10.0})");
  // Stored columns go through a dynamic value, whose keys are sorted.
  EXPECT_EQ(json::dump(json::to_value(full)),
            R"({"airflow":6.0,"at":10.0,"bt":2.0,"drum":7.0,"dt":8.0,"et":3.0,"it":9.0,"power":5.0,"ror":4.5,"t":1.0})");
  // A rate that is present but infinite is written as null, unlike an absent one, which is left
  // out. Reading the null gives an absent rate, so the two can't be told apart afterwards.
  expect_written(Sample{1, 2, 3, kInf, 4, 5}, R"({"t":1.0,"bt":2.0,"et":3.0,"ror":null,"power":4.0,"airflow":5.0})");
  expect_written(RoastEvent{EventKind::turning_point, 61.5, 90, 180, true},
                 R"({"kind":"turning_point","t":61.5,"bt":90.0,"et":180.0,"auto":true})");
  expect_written(ControlChange{2, 60, 30, std::nullopt, "manual"}, R"({"t":2.0,"power":60.0,"airflow":30.0,"source":"manual"})");
  expect_written(ControlChange{2, 60, 30, 7.5, "plan"}, R"({"t":2.0,"power":60.0,"airflow":30.0,"drum":7.5,"source":"plan"})");

  // The session itself writes null for its absent members, where samples and control changes omit
  // them.
  Session fresh(30, 50, 30);
  fresh.start_preheat();
  expect_written(fresh,
                 R"({"phase":"preheat","samples":[],"events":[],"controls":[],"power":50.0,"airflow":30.0,"drum":null,)"
                 R"("last":null,"clock":0.0,"t0":null,"ror_window":30.0,"min_bt":null})");
  // Charged at clock 10, so the reading at clock 22 is the low at t 12. It is written as a bare
  // array of time, bt and et instead of an object with keys.
  Session low = charged(10, 180);
  low.push(reading(160, 150), 22);
  EXPECT_EQ(low.min_bt, (LowPoint{12, 160, 150}));
  EXPECT_NE(json::to_text(low).find(R"("last":{"bt":160.0,"et":150.0},"clock":22.0,"t0":10.0,"ror_window":30.0,"min_bt":[12.0,160.0,150.0]})"),
            std::string::npos)
      << json::to_text(low);
}

// The stored lists are written straight from the session; the text must be
// the one the generic value of the list gives, byte for byte.
template <class T>
void expect_stored_as_value(const std::vector<T>& list) {
  // Agreement includes the sorted key order of the dynamic value, which differs from the order
  // to_text uses for a single sample.
  EXPECT_EQ(session::stored_text(list), json::dump(json::to_value(list)));
}

TEST(SessionJson, StoredListsAreWrittenAsTheirValueIs) {
  expect_stored_as_value(std::vector<Sample>{});
  // The values are picked for their text form: a negative zero, very small and very large
  // exponents, numbers needing all their digits, and non-finite ones in required and optional
  // fields alike.
  expect_stored_as_value(std::vector<Sample>{
      Sample{1, 2, 3, std::nullopt, 4, 5},
      Sample{0.1, -0.0, 1e-7, 12.345678901234567, 0, 100, 7, 8.25, 9, 10},
      Sample{kInf, kNaN, 3, kInf, -kInf, 5, kNaN, std::nullopt, 1e300, std::nullopt},
      Sample{123456.7, 98765.4321, 1e21, -1.5, 33.3, 66.6, std::nullopt, std::nullopt, std::nullopt, 0.30000000000000004}});
  expect_stored_as_value(std::vector<RoastEvent>{});
  std::vector<RoastEvent> events;
  // Goes through the six kinds by their numeric values, 0 to 5, so every kind name is written
  // once. The auto flag alternates to cover both of its texts.
  for (int k = 0; k < 6; ++k)
    events.push_back(RoastEvent{static_cast<EventKind>(k), 60.5 * k, 90 + k / 3.0, 180, k % 2 == 0});
  expect_stored_as_value(events);
  expect_stored_as_value(std::vector<ControlChange>{ControlChange{2, 60, 30, std::nullopt, "manual"},
                                                    ControlChange{2.5, 60.25, 30, 7.5, "plan"},
                                                    ControlChange{3, kNaN, 0, kInf, "artisan"}});

  // A whole roast as the session makes it.
  Session s = charged(0, 200);
  s.set_drum(55, "manual");
  for (int i = 1; i <= 600; ++i) {
    // The bean falls to 140 at i 60 and then gains 0.13 a push, so the session finds a turning
    // point by itself at i 68 and later samples carry rates. Steps of 1.1 s give times with long
    // decimal parts.
    s.push(reading(i < 60 ? 200 - i : 140 + (i - 60) * 0.13, 230 + i % 7 * 0.1), i * 1.1);
    if (i % 97 == 0) s.set_controls(i % 100, 100 - i % 100, "plan");
  }
  // Adds the drop event, so the event list holds hand-made and detected entries.
  ASSERT_TRUE(s.drop_beans().ok());
  expect_stored_as_value(s.samples);
  expect_stored_as_value(s.events);
  expect_stored_as_value(s.controls);
}

TEST(SessionJson, ReadsWhatItMayAndRefusesTheRest) {
  struct Case {
    const char* name;
    // A function per case lets one table cover several types. Success and refusal both come back
    // as text, and the "error: " prefix keeps them apart.
    std::function<std::string()> read;  // a description of the value read, or "error: ..."
    const char* expected;
  };
  auto sample = [](const char* text) {
    return [text]() -> std::string {
      auto r = json::from_text<Sample>(text);
      return r ? json::to_text(*r) : "error: " + r.error();
    };
  };
  auto event = [](const char* text) {
    return [text]() -> std::string {
      auto r = json::from_text<RoastEvent>(text);
      return r ? json::to_text(*r) : "error: " + r.error();
    };
  };
  auto control = [](const char* text) {
    return [text]() -> std::string {
      auto r = json::from_text<ControlChange>(text);
      return r ? json::to_text(*r) : "error: " + r.error();
    };
  };
  // Holds required members of a session except phase and ror_window, which each case adds or
  // leaves out. The extra text begins with a comma because it is appended inside the same object.
  const std::string base = R"("samples":[],"events":[],"controls":[],"power":50,"airflow":30,"clock":0)";
  auto session = [base](std::string extra) {
    return [base, extra]() -> std::string {
      auto r = json::from_text<Session>("{" + base + extra + "}");
      return r ? json::to_text(*r) : "error: " + r.error();
    };
  };
  // Unknown keys are ignored, repeated ones refused. Null is fine for an optional number and
  // refused for a required one. The array form of a sample may stop after airflow, its sixth
  // value, while a control change needs all five even if drum is null. A window of 5 is read as it
  // stands; the limits apply at the next preheat.
  const Case cases[] = {
      {"sample with a null rate", sample(R"({"t":1,"bt":2,"et":3,"ror":null,"power":4,"airflow":5})"),
       R"({"t":1.0,"bt":2.0,"et":3.0,"power":4.0,"airflow":5.0})"},
      {"unknown key in a sample", sample(R"({"note":"x","t":1,"bt":2,"et":3,"power":4,"airflow":5,"drum":6})"),
       R"({"t":1.0,"bt":2.0,"et":3.0,"power":4.0,"airflow":5.0,"drum":6.0})"},
      {"sample array ending after airflow", sample("[1,2,3,null,4,5]"), R"({"t":1.0,"bt":2.0,"et":3.0,"power":4.0,"airflow":5.0})"},
      {"sample array with dt", sample("[1,2,3,9,4,5,null,8]"),
       R"({"t":1.0,"bt":2.0,"et":3.0,"ror":9.0,"power":4.0,"airflow":5.0,"dt":8.0})"},
      {"sample array too short", sample("[1,2,3,null,4]"), "error: invalid length 5, expected struct Sample with 10 elements"},
      {"sample without power", sample(R"({"t":1,"bt":2,"et":3,"airflow":5})"), "error: missing field `power`"},
      {"sample with a text time", sample(R"({"t":"1","bt":2,"et":3,"power":4,"airflow":5})"),
       "error: invalid type: string \"1\", expected f64"},
      {"sample with a null temperature", sample(R"({"t":1,"bt":null,"et":3,"power":4,"airflow":5})"),
       "error: invalid type: null, expected f64"},
      {"sample with a repeated key", sample(R"({"t":1,"bt":2,"et":3,"power":4,"airflow":5,"t":2})"),
       "error: duplicate field `t`"},
      {"event without auto", event(R"({"kind":"yellow","t":1,"bt":2,"et":3})"),
       R"({"kind":"yellow","t":1.0,"bt":2.0,"et":3.0,"auto":false})"},
      {"event with auto", event(R"({"auto":true,"kind":{"first_crack":null},"t":1,"bt":2,"et":3})"),
       R"({"kind":"first_crack","t":1.0,"bt":2.0,"et":3.0,"auto":true})"},
      {"event array ending after et", event(R"(["drop",1,2,3])"), R"({"kind":"drop","t":1.0,"bt":2.0,"et":3.0,"auto":false})"},
      {"event kind in the wrong case", event(R"({"kind":"First_Crack","t":1,"bt":2,"et":3})"),
       "error: unknown variant `First_Crack`, expected one of `charge`, `turning_point`, `yellow`, `first_crack`, "
       "`second_crack`, `drop`"},
      {"event kind object with a value", event(R"({"kind":{"yellow":1},"t":1,"bt":2,"et":3})"),
       "error: invalid type: map, expected enum EventKind"},
      {"control with a null drum", control(R"({"t":1,"power":2,"airflow":3,"drum":null,"source":"manual"})"),
       R"({"t":1.0,"power":2.0,"airflow":3.0,"source":"manual"})"},
      {"control array needs every value", control("[1,2,3,null]"),
       "error: invalid length 4, expected struct ControlChange with 5 elements"},
      {"control array", control(R"([1,2,3,null,"manual"])"), R"({"t":1.0,"power":2.0,"airflow":3.0,"source":"manual"})"},
      {"control without source", control(R"({"t":1,"power":2,"airflow":3})"), "error: missing field `source`"},
      {"session without t0 and the others", session(R"(,"phase":"idle","ror_window":30)"),
       R"({"phase":"idle","samples":[],"events":[],"controls":[],"power":50.0,"airflow":30.0,"drum":null,"last":null,)"
       R"("clock":0.0,"t0":null,"ror_window":30.0,"min_bt":null})"},
      {"session without ror_window", session(R"(,"phase":"idle")"), "error: missing field `ror_window`"},
      {"session window is not re-clamped", session(R"(,"phase":"done","ror_window":5,"t0":2,"min_bt":[12,88.5,160])"),
       R"({"phase":"done","samples":[],"events":[],"controls":[],"power":50.0,"airflow":30.0,"drum":null,"last":null,)"
       R"("clock":0.0,"t0":2.0,"ror_window":5.0,"min_bt":[12.0,88.5,160.0]})"},
      {"min_bt of two numbers", session(R"(,"phase":"idle","ror_window":30,"min_bt":[12,88.5])"),
       "error: invalid length 2, expected a tuple of size 3"},
      {"a reading without et", session(R"(,"phase":"idle","ror_window":30,"last":{"bt":1})"), "error: missing field `et`"},
      {"unknown phase", session(R"(,"phase":"cooling","ror_window":30)"),
       "error: unknown variant `cooling`, expected one of `idle`, `preheat`, `roasting`, `done`"},
      {"a null clock", [] {
         // Goes through writing as well as reading: NaN becomes null in the text, and clock is a
         // required number, so the broken session is refused and not restored with a made-up
         // clock.
         Session s(30, 50, 30);
         s.clock = kNaN;  // what the session itself never lets in
         auto r = json::from_text<Session>(json::to_text(s));
         return r ? std::string("read") : "error: " + r.error();
       },
       "error: invalid type: null, expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

TEST(SessionJson, ReadsTheArrayFormOfASession) {
  // Values follow the order in which the members are written, with the nested samples, events and
  // controls in array form too. The sample ends after airflow and the event after et, so their
  // later values are absent or false. The two sevens are clock and t0.
  auto r = json::from_text<Session>(
      R"(["roasting",[[0,200,250,null,50,30]],[["charge",0,200,250]],[[0,50,30,null,"start"]],50,30,null,[200,250],7,7,30,null])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->phase, SessionPhase::roasting);
  EXPECT_EQ(r->samples.size(), 1u);
  EXPECT_EQ(r->events, std::vector<RoastEvent>{(RoastEvent{EventKind::charge, 0, 200, 250, false})});
  EXPECT_EQ(r->last, reading(200, 250));
  EXPECT_EQ(r->t0, 7);
  // This array has eleven values and lacks min_bt at the end. The object form may omit it, the
  // array form may not, not even as the last value.
  EXPECT_FALSE(json::from_text<Session>(R"(["idle",[],[],[],50,30,null,null,0,null,30])").ok());
}

}  // namespace
}  // namespace zuvod
