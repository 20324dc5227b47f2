// test-label: roaster
#include "app/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/planner.h"
#include "core/sim.h"
#include "fixtures/wall_clock.h"

namespace zuvod {
namespace {

using std::chrono::system_clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a scripted device was told and what it answers, shared with the test
// so that it can be steered after the engine took the device over.
struct Script {
  // The defaults describe a device that answers the same reading forever, so a test needs to
  // script just the reads that matter to it.
  std::string kind = "hb";
  std::string name = "scripted";
  std::deque<Result<Reading>> reads;             // answered first, in order
  Result<Reading> otherwise = Reading{150, 180};  // then this, every time
  std::vector<Cue> cues;                          // handed over at the next take_cues
  // While this is empty the device reports no age, and a tick then carries none either.
  std::optional<double> age;
  std::vector<double> dts;
  std::vector<std::pair<double, double>> controls;
  int charges = 0;
  int drops = 0;
};

// The engine owns the device while the test keeps the script, and both share it through the
// pointer. A test can therefore queue readings or cues and look at counters without reaching into
// the engine.
class ScriptedDevice final : public Device {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::string_view kind() const override { return s_->kind; }
  std::string name() const override { return s_->name; }
  Result<Reading> read(double dt) override {
    // The step is noted before the answer is chosen, so reads that fail are counted too. Tests use
    // the length of this list as the number of reads.
    s_->dts.push_back(dt);
    if (s_->reads.empty()) return s_->otherwise;
    auto r = s_->reads.front();
    s_->reads.pop_front();
    return r;
  }
  bool has_et() const override { return true; }
  void set_controls(double power, double airflow) override { s_->controls.emplace_back(power, airflow); }
  void on_charge() override { ++s_->charges; }
  void on_drop() override { ++s_->drops; }
  // The exchange leaves an empty list behind, so a cue is handed over once and does not come back
  // at the next tick.
  std::vector<Cue> take_cues() override { return std::exchange(s_->cues, {}); }
  std::optional<std::string> raw_reply() const override { return "READ 150,180"; }
  std::optional<double> reading_age() const override { return s_->age; }

 private:
  std::shared_ptr<Script> s_;
};

using testing_support::TestClock;

// Every device the engine opened, newest last.
struct Opened {
  std::string kind = "hb";
  std::vector<std::shared_ptr<Script>> scripts;
  std::vector<std::uint64_t> seeds;
  std::vector<RoastContext> contexts;

  // The returned function points back at this object, so it must outlive the engines made with it.
  // Tests that assign a fresh Opened to the member reset it in place, and openers handed out
  // earlier stay valid.
  engine::Opener opener() {
    return [this](const MachineProfile&, const RoastContext& ctx, std::uint64_t seed) {
      auto s = std::make_shared<Script>();
      s->kind = kind;
      scripts.push_back(s);
      seeds.push_back(seed);
      contexts.push_back(ctx);
      return std::make_unique<ScriptedDevice>(s);
    };
  }
  // The list must not be empty. In these tests it never is after make, because building an engine
  // already opens a device.
  Script& last() { return *scripts.back(); }
};

class EngineTest : public ::testing::Test {
 protected:
  Engine make(const std::string& kind, MachineProfile profile = {}) {
    // The kind is set before the engine is built, since the engine opens its first device on
    // construction and the opener copies the kind into the script at that moment.
    opened.kind = kind;
    // The default profile already means the simulator, so its device name is left alone for "sim".
    if (kind != "sim") profile.device = kind;
    return Engine(profile, engine::Env{clock.wall(), opened.opener()});
  }
  // A roast on a scripted device, charged at engine time 10.
  Engine roasting(const std::string& kind, std::optional<Plan> plan = std::nullopt) {
    Engine e = make(kind);
    RoastContext ctx;
    ctx.batch_g = 500;
    ctx.plan = std::move(plan);
    EXPECT_TRUE(e.preheat(ctx));
    // This tick gives the charge the reading it needs and puts the clock at 10. Roast time in the
    // tests built on this is therefore engine time minus 10: a tick at 70 is 60 s into the roast.
    e.tick_at(10);
    EXPECT_TRUE(e.charge());
    return e;
  }

  TestClock clock;
  Opened opened;
};

PlanOp step(double t, double power, double airflow, std::optional<double> drum = std::nullopt) {
  PlanOp op;
  op.t = t;
  op.power = power;
  op.airflow = airflow;
  op.drum = drum;
  return op;
}

Plan plan_with(std::vector<PlanOp> ops) {
  Plan p;
  // The targets are fixed so that tests can count on them. The automatic drop cases use the drop
  // at 600 s and 210.
  p.charge_temp = 205;
  p.tp = {70, 96};
  p.yellow = {270, 158};
  p.first_crack = {500, 196};
  p.drop = {600, 210};
  p.ops = std::move(ops);
  return p;
}

// ---- time ----

TEST_F(EngineTest, TickTimeIsRoundedAndNeverGoesBack) {
  struct Case {
    double clock;
    double t;
    double expected;
    double dt;
  };
  // With the clock at 0, 12.25 becomes 12.3 and 12.35 becomes 12.4. With the clock at 5, a tick at
  // 4.99 rounds to 5 and moves nothing.
  const std::vector<Case> cases = {
      {0, 12.34, 12.3, 12.3}, {0, 12.35, 12.4, 12.4}, {0, 12.25, 12.3, 12.3}, {5, 3, 5, 0},
      {5, 4.99, 5, 0},        {5, kNaN, 5, 0},        {5, std::numeric_limits<double>::infinity(), 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    Engine e = make("hb");
    e.clock = c.clock;
    e.tick_at(c.t);
    EXPECT_DOUBLE_EQ(e.clock, c.expected);
    EXPECT_DOUBLE_EQ(opened.last().dts.back(), c.dt);
  }
}

// Speed shortens the wait between ticks and leaves the simulated second as it is. At speed 16 the
// wait is 1 s / 16 = 62.5 ms.
TEST_F(EngineTest, SimulatorMovesOneSecondPerTickWhateverTheSpeed) {
  // No opener is given, so the engine opens the real simulator and not a scripted device.
  Engine e(MachineProfile{}, engine::Env{clock.wall()});
  ASSERT_TRUE(e.is_sim());
  e.speed = 16;
  EXPECT_EQ(e.tick_interval(), std::chrono::nanoseconds(62'500'000));
  ASSERT_TRUE(e.preheat(RoastContext{}));
  // Five ticks put the clock at 5, where the charge takes place. The tick numbered i after it is
  // then at engine time 5 + i and roast time i.
  for (int i = 0; i < 5; ++i) e.tick();
  ASSERT_TRUE(e.charge());
  for (int i = 1; i <= 3; ++i) {
    const Tick t = e.tick();
    EXPECT_DOUBLE_EQ(e.clock, 5 + i);
    EXPECT_DOUBLE_EQ(e.session.clock, 5 + i);
    ASSERT_TRUE(t.t);
    EXPECT_DOUBLE_EQ(*t.t, i);
    ASSERT_TRUE(t.sample);
    EXPECT_DOUBLE_EQ(t.sample->t, i);
  }
}

TEST_F(EngineTest, SimulatorIntervalKeepsSpeedWithinOneToSixteen) {
  Engine e(MachineProfile{}, engine::Env{clock.wall()});
  // Speeds outside the range are brought to the nearest end, so 0 waits a full second and 100
  // waits as long as 16 does. A speed that is not a number counts as 1.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {1, 1'000'000'000}, {4, 250'000'000}, {0, 1'000'000'000}, {kNaN, 1'000'000'000}, {100, 62'500'000}};
  for (const auto& [speed, ns] : cases) {
    e.speed = speed;
    EXPECT_EQ(e.tick_interval().count(), ns) << speed;
  }
}

TEST_F(EngineTest, RealDeviceTicksJustAfterEachWholeSecond) {
  // The sleep reaches to the next whole second since the device was opened, so 0.3 leaves 0.7. At
  // 5.97 just 0.03 would be left, and the sleep is raised to 0.05. A wall clock 0.4 s before the
  // opening waits for second 0.
  const std::vector<std::pair<double, double>> cases = {
      // wall seconds since the device was opened, expected sleep
      {0.3, 0.7}, {0.0, 1.0}, {5.97, 0.05}, {-0.4, 0.4}, {12.5, 0.5}};
  for (const auto& [since, sleep] : cases) {
    SCOPED_TRACE(since);
    Engine e = make("hb");
    clock.now = e.epoch + since;
    // Wall times held as doubles do not subtract exactly, so the comparison allows a microsecond.
    EXPECT_NEAR(std::chrono::duration<double>(e.tick_interval()).count(), sleep, 1e-6);
  }
}

TEST_F(EngineTest, RealDeviceTimeIsTheWallClockSinceOpening) {
  Engine e = make("modbus");
  // The time since opening is rounded like any other tick time, so 3.26 gives 3.3.
  clock.now = e.epoch + 3.26;
  e.tick();
  EXPECT_DOUBLE_EQ(e.clock, 3.3);
  clock.now -= 2;  // the wall clock went back
  e.tick();
  EXPECT_DOUBLE_EQ(e.clock, 3.3);
  EXPECT_DOUBLE_EQ(opened.last().dts.back(), 0);
}

// ---- reads ----

TEST_F(EngineTest, FailedReadCarriesTheDeviceTextAndNothingElse) {
  Engine e = roasting("hb");
  opened.last().reads.push_back(err("豆温探头没有读数"));
  opened.last().age = 3.14159;
  const std::size_t samples = e.session.samples.size();
  const Tick t = e.tick_at(14);
  EXPECT_EQ(t.error, "豆温探头没有读数");
  EXPECT_FALSE(t.reading);
  EXPECT_FALSE(t.sample);
  EXPECT_TRUE(t.events.empty());
  EXPECT_FALSE(t.dropped);
  // The age that comes with a failed read is passed on as the device gave it. The good read below
  // rounds it to a tenth, which makes 3.1.
  EXPECT_EQ(t.age_s, 3.14159);
  EXPECT_EQ(t.t, 4);
  EXPECT_EQ(e.session.samples.size(), samples);
  // The session clock moves to 14 although nothing was sampled.
  EXPECT_DOUBLE_EQ(e.session.clock, 14);

  const Tick good = e.tick_at(15);
  EXPECT_FALSE(good.error);
  EXPECT_EQ(good.age_s, 3.1);
  ASSERT_TRUE(good.sample);
  EXPECT_DOUBLE_EQ(good.sample->t, 5);
}

// The first two numbers of a reading are required, and one that is not finite makes the whole read
// fail. The optional ones are dropped one by one instead, so a bad extra value costs neither the
// tick nor the valid value beside it.
TEST_F(EngineTest, NumbersThatAreNotFiniteAreAFailedRead) {
  struct Case {
    Reading reading;
    bool fails;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {Reading{kNaN, 180}, true},
      {Reading{150, inf}, true},
      {Reading{150, 180, kNaN, inf, 25}, false},
  };
  for (const auto& c : cases) {
    Engine e = roasting("hb");
    opened.last().reads.push_back(c.reading);
    const Tick t = e.tick_at(20);
    EXPECT_EQ(t.error.has_value(), c.fails);
    if (c.fails) {
      EXPECT_FALSE(t.reading);
      // The last known reading is still a finite one after the failure, so a bad number does not
      // get into the session.
      EXPECT_TRUE(std::isfinite(e.session.last->bt));
      continue;
    }
    ASSERT_TRUE(t.reading);
    EXPECT_FALSE(t.reading->dt);
    EXPECT_FALSE(t.reading->it);
    EXPECT_EQ(t.reading->at, 25);
  }
}

// ---- plan following ----

TEST_F(EngineTest, EachDueStepIsAppliedOnce) {
  Engine e = roasting("sim", plan_with({step(0, 80, 30), step(60, 70, 40, 8.5)}));
  e.auto_follow = true;
  std::vector<std::pair<double, double>> applied;  // roast time, step time
  // Engine times 11 to 100 are roast times 1 to 90. The step planned at 0 is therefore applied at
  // 1, the first tick after the charge, and the step at 60 at exactly 60.
  for (int s = 11; s <= 100; ++s) {
    const Tick t = e.tick_at(s);
    if (t.applied_op) applied.emplace_back(*t.t, t.applied_op->t);
  }
  EXPECT_EQ(applied, (std::vector<std::pair<double, double>>{{1, 0}, {60, 60}}));
  EXPECT_EQ(e.session.power, 70);
  EXPECT_EQ(e.session.airflow, 40);
  EXPECT_EQ(e.session.drum, 8.5);
  // The device has to receive the new controls as well, not just the session.
  EXPECT_EQ(opened.last().controls.back(), (std::pair<double, double>{70, 40}));
  std::vector<std::string> sources;
  for (const auto& c : e.session.controls) sources.push_back(c.source);
  // The step at 0 s repeats the controls the preheat already set.
  EXPECT_EQ(sources, (std::vector<std::string>{"start", "plan"}));
}

// A step counts as used up once it has fallen due, whether or not it was applied. Steps passed
// over are not made up for in later ticks.
TEST_F(EngineTest, PlanFollowingCases) {
  struct Case {
    std::string label;
    std::vector<PlanOp> ops;
    std::vector<double> ticks;     // engine times; charge was at 10
    std::vector<double> reported;  // power of each step reported, in order
  };
  // In the first case both steps at 30 s are due at engine time 40, where 65 wins and 60 does not
  // follow at 41 or 42. In the second the tick at 69 is 59 s into the roast, so the step at 60
  // waits for the tick at 70. In the third a single tick at 90 s skips the step at 0 and applies
  // 70.
  const std::vector<Case> cases = {
      {"two steps at one time: only the later in the list", {step(0, 80, 30), step(30, 60, 30), step(30, 65, 35)},
       {11, 40, 41, 42}, {80, 65}},
      {"a step without power is consumed and not reported", {step(0, 80, 30), step(30, 0, 30), step(60, 70, 30)},
       {11, 40, 41, 69, 70}, {80, 70}},
      {"steps falling due in one tick: only the latest", {step(0, 80, 30), step(60, 70, 30)}, {100}, {70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e = roasting("sim", plan_with(c.ops));
    e.auto_follow = true;
    std::vector<double> reported;
    for (double t : c.ticks)
      if (auto op = e.tick_at(t).applied_op) reported.push_back(op->power);
    EXPECT_EQ(reported, c.reported);
  }
}

// All four combinations are tried, because the switch alone must not let a plan set the controls
// on a real device.
TEST_F(EngineTest, PlanIsFollowedOnlyByTheSimulatorWithAutoFollow) {
  for (const std::string kind : {"sim", "hb"}) {
    for (bool follow : {false, true}) {
      Engine e = roasting(kind, plan_with({step(0, 80, 30)}));
      e.auto_follow = follow;
      const bool applied = e.tick_at(11).applied_op.has_value();
      EXPECT_EQ(applied, follow && kind == "sim") << kind << " " << follow;
    }
  }
}

// ---- cues and the automatic drop ----

TEST_F(EngineTest, CuesBecomeMarksOnlyWhenAskedWhileRoasting) {
  // Three cues are sent in turn: with marking off, with marking on, and for an event that is
  // marked already. A cue ends up either as an event or in the tick's list of cues, not in both.
  Engine e = roasting("sim");
  e.tick_at(11);

  opened.last().cues = {Cue{CueKind::yellowing, 1}};
  Tick t = e.tick_at(12);
  EXPECT_EQ(t.cues, std::vector<CueKind>{CueKind::yellowing});
  EXPECT_FALSE(e.session.event(EventKind::yellow));

  // With marking on, the cue turns into an event flagged as automatic and disappears from the
  // cues.
  e.auto_mark = true;
  opened.last().cues = {Cue{CueKind::first_crack, 2}};
  t = e.tick_at(13);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0].kind, EventKind::first_crack);
  EXPECT_TRUE(t.events[0].auto_);
  EXPECT_TRUE(t.cues.empty());
  ASSERT_TRUE(e.session.event(EventKind::first_crack));
  EXPECT_TRUE(e.session.event(EventKind::first_crack)->auto_);

  // Already marked: passed on, nothing changes.
  const auto events = e.session.events;
  opened.last().cues = {Cue{CueKind::first_crack, 3}};
  t = e.tick_at(14);
  EXPECT_EQ(t.cues, std::vector<CueKind>{CueKind::first_crack});
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(e.session.events, events);
}

// Marking is switched on here, but the session is still preheating and has no roast to put a mark
// on. The cue is passed on so that it is not lost.
TEST_F(EngineTest, CuesOutsideTheRoastArePassedOn) {
  Engine e = make("sim");
  e.auto_mark = true;
  ASSERT_TRUE(e.preheat(RoastContext{}));
  opened.last().cues = {Cue{CueKind::yellowing, 1}};
  const Tick t = e.tick_at(1);
  EXPECT_EQ(t.cues, std::vector<CueKind>{CueKind::yellowing});
  EXPECT_TRUE(t.events.empty());
}

// There are two ways to an automatic drop, and both need auto follow: the planned temperature
// after first crack, or 90 s past the planned time whatever the temperature.
TEST_F(EngineTest, AutomaticDrop) {
  struct Case {
    std::string label;
    bool first_crack;
    double bt;          // bean temperature the device reads
    double roast_time;  // last tick
    bool follow;
    bool dropped;
  };
  // The plan drops at 600 s and 210, so the borders are 690 s against 689 s and 210 against 209.9.
  // The 215 without first crack shows that heat alone is not enough.
  const std::vector<Case> cases = {
      {"first crack and drop temperature reached", true, 210, 400, true, true},
      {"first crack below drop temperature", true, 209.9, 400, true, false},
      {"drop temperature without first crack", false, 215, 400, true, false},
      {"90 s past the plan's drop time", false, 180, 690, true, true},
      {"89 s past the plan's drop time", false, 180, 689, true, false},
      {"without auto follow", true, 215, 700, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e = roasting("sim", plan_with({}));
    e.auto_follow = c.follow;
    opened.last().otherwise = Reading{c.bt, 230};
    e.tick_at(11);
    if (c.first_crack) {
      // First crack is marked directly on the session, so the case depends on neither cues nor
      // automatic marking.
      ASSERT_TRUE(e.session.mark(EventKind::first_crack));
    }
    const Tick t = e.tick_at(10 + c.roast_time);
    EXPECT_EQ(t.dropped, c.dropped);
    EXPECT_EQ(e.session.phase, c.dropped ? SessionPhase::done : SessionPhase::roasting);
    // The device is told about the drop once, or not at all when the roast goes on.
    EXPECT_EQ(opened.last().drops, c.dropped ? 1 : 0);
    if (c.dropped) {
      ASSERT_FALSE(t.events.empty());
      EXPECT_EQ(t.events.back().kind, EventKind::drop);
      EXPECT_EQ(t.phase, SessionPhase::done);
      EXPECT_EQ(t.t, c.roast_time);
      // The dropping tick still carries its own sample, so the curve reaches to the moment of the
      // drop.
      ASSERT_TRUE(t.sample);
      EXPECT_DOUBLE_EQ(t.sample->t, c.roast_time);
    }
  }
}

// The real planner and the real simulator run together here, with no scripted device. The two heat
// settings are chosen so that each of the two ways to drop is taken once.
TEST_F(EngineTest, SimulatorRoastsAPlanToTheDropByItself) {
  BeanInfo bean;
  bean.name = "哥伦比亚";
  bean.process = "水洗";
  const Plan plan = planner::rules_plan(bean, FlavorTarget{FlavorStyle::balanced, ""}, 600);

  struct Case {
    double heat_bias;
    bool by_temperature;  // else 90 s after the plan's drop time
  };
  for (const Case c : {Case{1.2, true}, Case{1.0, false}}) {
    SCOPED_TRACE(c.heat_bias);
    MachineProfile profile;
    profile.sim_heat_bias = c.heat_bias;
    Engine e(profile, engine::Env{clock.wall()});
    e.speed = 16;
    e.auto_follow = true;
    e.auto_mark = true;
    RoastContext ctx;
    ctx.plan = plan;
    ctx.batch_g = 600;
    ASSERT_TRUE(e.preheat(ctx));
    // The simulator moves one second per tick, so this is a preheat of 120 s.
    for (int i = 0; i < 120; ++i) e.tick();
    ASSERT_TRUE(e.charge());

    std::vector<double> applied;
    int dropping_ticks = 0;
    // The upper limit keeps a roast that does not drop from looping forever. It then fails the
    // checks below.
    for (int i = 0; i < 3000 && e.session.phase == SessionPhase::roasting; ++i) {
      const Tick t = e.tick();
      EXPECT_FALSE(t.error);
      if (t.applied_op) applied.push_back(t.applied_op->t);
      if (t.dropped) ++dropping_ticks;
    }
    EXPECT_EQ(dropping_ticks, 1);
    EXPECT_EQ(e.session.phase, SessionPhase::done);
    EXPECT_EQ(e.tick_interval(), std::chrono::nanoseconds(62'500'000));

    for (EventKind kind : {EventKind::turning_point, EventKind::yellow, EventKind::first_crack}) {
      const RoastEvent* ev = e.session.event(kind);
      ASSERT_TRUE(ev) << json::enum_name(kind);
      EXPECT_TRUE(ev->auto_);
    }
    const RoastEvent* drop = e.session.event(EventKind::drop);
    ASSERT_TRUE(drop);
    if (c.by_temperature) {
      EXPECT_GE(drop->bt, plan.drop.bt);
      // A drop before the time limit can have been caused by the temperature alone. The other
      // branch shows the reverse: the temperature was not reached and the time is exactly the
      // limit.
      EXPECT_LT(drop->t, plan.drop.t + 90);
    } else {
      EXPECT_LT(drop->bt, plan.drop.bt);
      EXPECT_EQ(drop->t, plan.drop.t + 90);
    }
    // Every step with power that fell due is applied once, in order.
    std::vector<double> planned;
    // Steps with no power are used up without being reported, so they are left out of the expected
    // list. The comparison also relies on no two powered steps falling due in the same tick, since
    // just the later one would be applied.
    for (const auto& op : plan.ops)
      if (op.power > 0 && op.t <= drop->t) planned.push_back(op.t);
    EXPECT_EQ(applied, planned);
  }
}

// ---- preheat, charge, abort ----

TEST_F(EngineTest, ChargeFromIdleNeedsAReadingFirst) {
  Engine e = make("sim");
  e.tick_at(1);
  ASSERT_TRUE(e.session.last);
  // Charging from idle goes through a preheat first, and that clears the reading taken by the tick
  // above. The charge is refused, but the session stays in preheat, so one more tick is enough for
  // the next attempt.
  auto refused = e.charge();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "还没有温度读数，检查设备连接");
  EXPECT_EQ(e.session.phase, SessionPhase::preheat);
  e.tick_at(2);
  auto charged = e.charge();
  ASSERT_TRUE(charged) << charged.error();
  EXPECT_EQ(charged->kind, EventKind::charge);
  EXPECT_EQ(opened.last().charges, 1);
  // Without a plan the device gets the default controls, 75 for power and 30 for airflow.
  EXPECT_EQ(opened.last().controls.back(), (std::pair<double, double>{75, 30}));
  EXPECT_FALSE(e.last_op);
}

// A real device is read once more at the moment of charging, so that a roast does not start on a
// connection that has just broken. The simulator is charged without that extra read.
TEST_F(EngineTest, ChargeWithARealDeviceNeedsAGoodRead) {
  struct Case {
    std::string kind;
    Result<Reading> read;
    std::string refusal;  // empty: charged
  };
  const std::vector<Case> cases = {
      {"hb", err("机器没有回应"), "设备没有连上，现在不能入豆。机器没有回应"},
      {"modbus", Reading{kNaN, 100}, "设备没有连上，现在不能入豆。设备的读数不是有效的数字，等下一次读数"},
      {"hb", Reading{160, 200}, ""},
      {"sim", err("never read"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.refusal);
    Engine e = make(c.kind);
    ASSERT_TRUE(e.preheat(RoastContext{}));
    e.tick_at(1);
    const std::size_t reads = opened.last().dts.size();
    // The queued answer is meant for the read made by the charge itself. In the simulator case it
    // stays in the queue, which is why an error there does no harm.
    opened.last().reads.push_back(c.read);
    auto charged = e.charge();
    if (c.refusal.empty()) {
      EXPECT_TRUE(charged);
      // The number of reads shows whether the charge made its own: one more for a real device,
      // none for the simulator.
      EXPECT_EQ(opened.last().dts.size(), reads + (c.kind == "sim" ? 0 : 1));
    } else {
      ASSERT_FALSE(charged);
      EXPECT_EQ(charged.error(), c.refusal);
      EXPECT_EQ(e.session.phase, SessionPhase::preheat);
      // The extra read is made with a step of 0, so the check does not move time on.
      EXPECT_EQ(opened.last().dts.back(), 0);
    }
  }
}

TEST_F(EngineTest, PreheatIsRefusedWhileRoasting) {
  Engine e = roasting("hb");
  const RoastContext before = e.ctx;
  RoastContext other;
  other.batch_g = 999;
  auto refused = e.preheat(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "正在烘焙中，先出豆或放弃这一锅");
  // The refused context must not replace the one the running roast belongs to.
  EXPECT_EQ(e.ctx, before);
  EXPECT_EQ(e.session.phase, SessionPhase::roasting);
}

// The drum speed comes from the plan's first step if it has one, else from the speed already held,
// else from the usual speed. The result is kept between 0 and the maximum. Unusable limits give no
// speed at all, even if one was held or planned.
TEST_F(EngineTest, PreheatSetsTheDrumAndTheFirstStep) {
  struct Case {
    std::string label;
    DrumSetting drum;
    std::optional<double> held;        // the session's drum before the preheat
    std::optional<double> first_step;  // the plan's first step's drum
    std::optional<double> expected;
  };
  // Going by the case labels, 10 is the maximum, 0.5 the step and 7.5 the usual speed.
  const DrumSetting on{true, "", 10, 0.5, 7.5};
  const DrumSetting off{false, "", 10, 0.5, 7.5};
  // With a maximum of 10, a planned 12 becomes 10 and a planned -3 becomes 0. A disabled drum
  // drops the held 6, yet a planned 4 is still taken over.
  const std::vector<Case> cases = {
      {"enabled, nothing held: the usual speed", on, std::nullopt, std::nullopt, 7.5},
      {"enabled, a speed held: kept", on, 6, std::nullopt, 6},
      {"disabled: removed", off, 6, std::nullopt, std::nullopt},
      {"the first step's speed, within max", on, 6, 12, 10},
      {"the first step's speed below 0", on, 6, -3, 0},
      {"the first step's speed even when disabled", off, std::nullopt, 4, 4},
      {"an unusable step gives no speed", {true, "", 10, 0, 7.5}, 6, 5, std::nullopt},
      {"an unusable max gives no speed, also when disabled", {false, "", kNaN, 0.5, 7.5}, std::nullopt, 5,
       std::nullopt},
      {"a usual speed beyond max is held to it", {true, "", 10, 0.5, 12}, std::nullopt, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MachineProfile profile;
    profile.drum = c.drum;
    Engine e = make("hb", profile);
    e.session.drum = c.held;
    RoastContext ctx;
    // Power and airflow are out of range on purpose, so the same cases show that 120 is held to
    // 100 and -5 to 0.
    if (c.first_step) ctx.plan = plan_with({step(0, 120, -5, c.first_step)});
    ASSERT_TRUE(e.preheat(ctx));
    EXPECT_EQ(e.session.drum, c.expected);
    if (c.first_step) {
      EXPECT_EQ(e.session.power, 100);
      EXPECT_EQ(e.session.airflow, 0);
      EXPECT_EQ(opened.last().controls.back(), (std::pair<double, double>{100, 0}));
    }
    // Settings made by the preheat are not entered in the list of control changes, which stays
    // empty until the roast.
    EXPECT_TRUE(e.session.controls.empty());
  }
}

TEST_F(EngineTest, PreheatClearsTheLastRoastsMarks) {
  Engine e = roasting("hb");
  e.saved_roast_id = "r1";
  e.recovery = Recovery::resumed_after(12);
  e.last_op = 3;
  // The roast has to be over first, because a preheat is refused while roasting.
  ASSERT_TRUE(e.session.drop_beans());
  ASSERT_TRUE(e.preheat(RoastContext{}));
  EXPECT_FALSE(e.saved_roast_id);
  EXPECT_FALSE(e.recovery);
  EXPECT_FALSE(e.last_op);
  EXPECT_EQ(e.session.phase, SessionPhase::preheat);
  EXPECT_TRUE(e.session.samples.empty());
  EXPECT_FALSE(e.session.last);
}

TEST_F(EngineTest, PreheatReopensTheSimulatorAlwaysAndARealDeviceOnlyWhenChanged) {
  Engine sim = make("sim");
  ASSERT_TRUE(sim.preheat(RoastContext{}));
  // The seed is taken from the wall clock, so time has to pass between the two preheats for their
  // seeds to differ.
  clock.now += 1;
  ASSERT_TRUE(sim.preheat(RoastContext{}));
  // The three devices are the one from construction and one for each preheat. Seeds 1 and 2
  // compared below are those of the two preheats.
  EXPECT_EQ(opened.scripts.size(), 3u);
  EXPECT_NE(opened.seeds[1], opened.seeds[2]);

  opened = Opened{};
  Engine box = make("hb");
  ASSERT_TRUE(box.preheat(RoastContext{}));
  EXPECT_EQ(opened.scripts.size(), 1u);
  // The port is part of the device key, so the next preheat sees a changed key and opens the
  // device anew.
  box.machine.hb.port = "/dev/ttyUSB1";
  ASSERT_TRUE(box.preheat(RoastContext{}));
  EXPECT_EQ(opened.scripts.size(), 2u);
}

TEST_F(EngineTest, PreheatingTheRealSimulatorTwiceDrawsNewNoise) {
  Engine e(MachineProfile{}, engine::Env{clock.wall()});
  ASSERT_TRUE(e.preheat(RoastContext{}));
  // The state is copied, because the next preheat replaces the device it belongs to.
  const SimState first = dynamic_cast<SimDevice&>(*e.device).state();
  // One millisecond is enough, since the seed counts the wall clock in nanoseconds.
  clock.now += 0.001;
  ASSERT_TRUE(e.preheat(RoastContext{}));
  const SimState second = dynamic_cast<SimDevice&>(*e.device).state();
  EXPECT_NE(first.cfg.seed, second.cfg.seed);
  EXPECT_NE(first.yellow_threshold, second.yellow_threshold);
}

TEST_F(EngineTest, AbortKeepsContextAndDeviceUnlessTheProfileChanged) {
  RoastContext ctx;
  ctx.batch_g = 450;
  ctx.bean_id = "b1";
  Engine e = make("hb");
  ASSERT_TRUE(e.preheat(ctx));
  e.tick_at(1);
  ASSERT_TRUE(e.charge());
  e.tick_at(5);
  e.saved_roast_id = "r";
  // The abort returns to preheat with an empty session and not to idle. It keeps the context, so
  // the same batch can be started again.
  e.abort();
  EXPECT_EQ(e.session.phase, SessionPhase::preheat);
  EXPECT_TRUE(e.session.samples.empty());
  EXPECT_EQ(e.ctx, ctx);
  EXPECT_EQ(opened.scripts.size(), 1u);
  // The device is told that the beans are out, although no drop belongs to this roast.
  EXPECT_EQ(opened.last().drops, 1);
  EXPECT_FALSE(e.saved_roast_id);

  // A profile change while roasting keeps the device until the abort.
  e.tick_at(6);
  ASSERT_TRUE(e.charge());
  MachineProfile changed = e.machine;
  changed.hb.port = "/dev/rfcomm0";
  // The new profile is stored at once, but exchanging the device now would break the running
  // roast. The abort finds that the key no longer matches and opens the new device with the same
  // context.
  e.set_machine(changed);
  EXPECT_EQ(opened.scripts.size(), 1u);
  e.abort();
  EXPECT_EQ(opened.scripts.size(), 2u);
  EXPECT_EQ(opened.contexts.back(), ctx);
  EXPECT_EQ(e.device_key, devices::key(changed));
  // A newly opened device starts its time at 0, so the clock of the old one is not carried over.
  EXPECT_EQ(e.clock, 0);
}

TEST_F(EngineTest, SetMachine) {
  struct Case {
    std::string label;
    std::string kind;
    bool roasting;
    std::function<void(MachineProfile&)> change;
    bool reopened;
  };
  // A change of notes is not part of a real device's key and leaves it open, while the port and
  // the machine's name are part of it. The simulator is rebuilt for any change, since its key is
  // the same for all profiles.
  const std::vector<Case> cases = {
      {"the simulator is always rebuilt", "sim", false, [](MachineProfile& p) { p.notes = "x"; }, true},
      {"a box with the same settings stays", "hb", false, [](MachineProfile& p) { p.notes = "x"; }, false},
      {"a box on another port", "hb", false, [](MachineProfile& p) { p.hb.port = "/dev/ttyACM0"; }, true},
      {"a renamed machine", "modbus", false, [](MachineProfile& p) { p.name = "B"; }, true},
      {"nothing while roasting", "hb", true, [](MachineProfile& p) { p.hb.port = "/dev/ttyACM0"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    opened = Opened{};
    Engine e = c.roasting ? roasting(c.kind) : make(c.kind);
    // Counting starts after the engine is set up, because building it has already opened a device.
    const std::size_t before = opened.scripts.size();
    MachineProfile next = e.machine;
    c.change(next);
    e.set_machine(next);
    // The profile is taken over in all cases, including the one where the device stays because a
    // roast is running.
    EXPECT_EQ(e.machine, next);
    EXPECT_EQ(opened.scripts.size(), before + (c.reopened ? 1 : 0));
  }
}

// ---- devices ----

TEST(EngineDevices, WallClockBefore1970) {
  const auto before = system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(engine::unix_seconds(before), 0);
  EXPECT_EQ(engine::seed_at(before), 7u);
  const auto after = system_clock::time_point(std::chrono::milliseconds(1500));
  EXPECT_EQ(engine::unix_seconds(after), 1.5);
  EXPECT_EQ(engine::seed_at(after), 1'500'000'000u);
}

// ---- JSON forms ----

std::vector<std::string> keys_of(const json::Ordered& o) {
  std::vector<std::string> keys;
  // The ordered JSON type keeps its members in the order they were written, so the list can be
  // compared with the expected order directly.
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(EngineTest, SnapshotWritesEveryKeyInOrder) {
  Engine e = make("hb");
  const auto snap = json::to_ordered(e.snapshot());
  EXPECT_EQ(keys_of(snap), (std::vector<std::string>{"phase", "device", "ctx", "speed", "auto_follow", "auto_mark",
                                                      "t", "reading", "samples", "events", "controls", "power",
                                                      "airflow", "drum", "saved_roast_id", "recovery"}));
  EXPECT_EQ(snap["phase"], "idle");
  // Values that are not set are written as null and not left out, so a reader finds the same keys
  // in any phase.
  for (const char* k : {"t", "reading", "drum", "saved_roast_id", "recovery"}) EXPECT_TRUE(snap[k].is_null()) << k;
  EXPECT_EQ(snap["device"].dump(),
            R"({"kind":"hb","name":"scripted","controls_machine":false,"has_et":true,"raw":"READ 150,180"})");
  EXPECT_EQ(snap["ctx"].dump(),
            R"({"bean_id":null,"plan_id":null,"plan":null,"batch_g":600.0,"flavor":null,"density":null,"moisture":null})");
  EXPECT_EQ(snap["power"], 75.0);
  EXPECT_EQ(snap["airflow"], 30.0);
}

TEST_F(EngineTest, TickWritesEveryKeyInOrder) {
  Engine e = roasting("hb");
  opened.last().reads.push_back(err("断开了"));
  // Engine time 12 is 2 s after the charge. The failed tick is used because it leaves the most
  // members empty, and they must all be written even so.
  const auto failed = json::to_ordered(e.tick_at(12));
  EXPECT_EQ(keys_of(failed), (std::vector<std::string>{"phase", "t", "reading", "sample", "events", "cues", "power",
                                                        "airflow", "drum", "applied_op", "dropped", "error",
                                                        "age_s"}));
  EXPECT_EQ(failed.dump(),
            R"({"phase":"roasting","t":2.0,"reading":null,"sample":null,"events":[],"cues":[],"power":75.0,)"
            R"("airflow":30.0,"drum":null,"applied_op":null,"dropped":false,"error":"断开了","age_s":null})");
}

// The member "kind" tells the two forms apart, and each form writes just the members that belong
// to it. Durations are written as floating point, so 42 becomes 42.0, while the roast number 17
// stays an integer.
TEST(EngineJson, RecoveryForms) {
  EXPECT_EQ(json::to_text(Recovery::resumed_after(42)), R"({"kind":"resumed","gap_s":42.0})");
  EXPECT_EQ(json::to_text(Recovery::saved_as("abc", 17, 95.5)),
            R"({"kind":"saved","roast_id":"abc","number":17,"elapsed":95.5})");
}

}  // namespace
}  // namespace zuvod
