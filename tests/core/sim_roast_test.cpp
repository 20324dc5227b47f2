// A whole simulated roast driven in memory the way the live engine drives
// it: one simulated second per tick, the simulator's cues marked as events,
// plan steps and hand changes of the controls, the drop after first crack,
// and a checkpoint (session and simulator text) taken mid-roast and resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/sim.h"

namespace zuvod {
namespace {

// The roast script, in seconds since charge.
constexpr double kFirstPlanStep = 240;
constexpr double kManualChange = 300;
constexpr double kPlanAndManual = 420;
constexpr double kDevelopment = 90;  // drop this long after first crack
constexpr int kPreheatTicks = 240;

struct Checkpoint {
  std::string session;
  std::string sim;
};

// The engine's part of a simulated roast, reduced to what the core needs.
class SimRoast {
 public:
  SimRoast()
      : session_(30, 60, 30), sim_(500, 1.0, std::nullopt, std::nullopt, 205, 0x5eed) {}

  static std::optional<SimRoast> resume(const Checkpoint& cp) {
    auto session = json::from_text<Session>(cp.session);
    auto sim = SimDevice::restore(cp.sim);
    if (!session || !sim) return std::nullopt;
    return SimRoast(std::move(*session), std::move(*sim));
  }

  Checkpoint checkpoint() const { return {json::to_text(session_), *sim_.save_state()}; }

  void preheat() {
    session_.start_preheat();
    // Preheat applies the plan's first control step; it is recorded at charge.
    set_controls(75, 35, "plan");
  }

  void charge() {
    ASSERT_TRUE(session_.charge().ok());
    sim_.on_charge();
    sim_.set_controls(session_.power, session_.airflow);
  }

  // One tick: a simulated second, the reading pushed, cues marked, the
  // script's control changes, and the simulator's own drop.
  void tick() {
    auto reading = sim_.read(1);
    ASSERT_TRUE(reading.ok());
    session_.push(*reading, session_.clock + 1);
    for (const Cue& cue : sim_.take_cues()) mark_cue(cue);
    if (session_.phase != SessionPhase::roasting) return;

    const double t = session_.samples.back().t;
    if (t == kFirstPlanStep) set_controls(65, 45, "plan");
    if (t == kManualChange) {
      // Two quick turns of the knob between ticks make one change.
      set_controls(62, 45, "manual");
      set_controls(58, 50, "manual");
    }
    if (t == kPlanAndManual) {
      set_controls(55, 55, "plan");
      set_controls(52, 55, "manual");
    }
    if (const RoastEvent* fc = session_.event(EventKind::first_crack); fc && t >= fc->t + kDevelopment) {
      ASSERT_TRUE(session_.drop_beans().ok());
      sim_.on_drop();
    }
  }

  void run_until_done(int max_ticks = 3000) {
    for (int i = 0; i < max_ticks && session_.phase != SessionPhase::done; ++i) tick();
  }

  const Session& session() const { return session_; }
  const SimDevice& sim() const { return sim_; }
  const std::vector<Cue>& cues() const { return cues_; }

 private:
  SimRoast(Session session, SimDevice sim) : session_(std::move(session)), sim_(std::move(sim)) {}

  void set_controls(double power, double airflow, const char* source) {
    session_.set_controls(power, airflow, source);
    sim_.set_controls(session_.power, session_.airflow);
  }

  void mark_cue(const Cue& cue) {
    cues_.push_back(cue);
    const EventKind kind = event_kind(cue.kind);
    if (session_.phase != SessionPhase::roasting || session_.event(kind)) return;
    if (!session_.mark(kind).ok()) return;
    for (RoastEvent& e : session_.events)
      if (e.kind == kind) e.auto_ = true;
  }

  Session session_;
  SimDevice sim_;
  std::vector<Cue> cues_;
};

SimRoast preheated() {
  SimRoast roast;
  roast.preheat();
  for (int i = 0; i < kPreheatTicks; ++i) roast.tick();
  return roast;
}

SimRoast charged() {
  SimRoast roast = preheated();
  roast.charge();
  return roast;
}

// The one uninterrupted roast the tests look at.
const SimRoast& finished() {
  static const SimRoast roast = [] {
    SimRoast r = charged();
    r.run_until_done();
    return r;
  }();
  return roast;
}

const Session& roast() { return finished().session(); }

TEST(SimulatedRoast, PreheatRecordsNothingButTheLatestReading) {
  SimRoast roast = preheated();
  const Session& s = roast.session();
  EXPECT_EQ(s.phase, SessionPhase::preheat);
  EXPECT_TRUE(s.samples.empty() && s.events.empty() && s.controls.empty());
  ASSERT_TRUE(s.last.has_value());
  EXPECT_EQ(s.clock, kPreheatTicks);
  // The drum heads for the charge temperature.
  EXPECT_GT(s.last->bt, 195);
  EXPECT_LT(s.last->bt, 206);
}

TEST(SimulatedRoast, RunsFromChargeToDropWithEveryMilestone) {
  const Session& s = roast();
  ASSERT_EQ(s.phase, SessionPhase::done);
  std::vector<EventKind> kinds;
  for (const RoastEvent& e : s.events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::charge, EventKind::turning_point, EventKind::yellow,
                                           EventKind::first_crack, EventKind::drop}));
  for (const RoastEvent& e : s.events) {
    const bool detected = e.kind == EventKind::turning_point || e.kind == EventKind::yellow ||
                          e.kind == EventKind::first_crack;
    EXPECT_EQ(e.auto_, detected) << static_cast<int>(e.kind);
  }
  // A roast of ordinary length.
  const double fc = s.event(EventKind::first_crack)->t;
  EXPECT_GT(fc, 360);
  EXPECT_LT(fc, 900);
  EXPECT_EQ(s.event(EventKind::drop)->t, fc + kDevelopment);

  ASSERT_FALSE(s.samples.empty());
  EXPECT_EQ(s.samples.front().t, 0);
  for (std::size_t i = 1; i < s.samples.size(); ++i) {
    const Sample& x = s.samples[i];
    ASSERT_EQ(x.t, s.samples[i - 1].t + 1) << i;
    ASSERT_TRUE(std::isfinite(x.bt) && std::isfinite(x.et)) << x.t;
    ASSERT_FALSE(x.dt || x.it || x.at);
  }
  EXPECT_EQ(s.samples.back().t, s.event(EventKind::drop)->t);
}

TEST(SimulatedRoast, FindsTheTurningPointAtTheLowestBeanTemperature) {
  const Session& s = roast();
  const RoastEvent* tp = s.event(EventKind::turning_point);
  ASSERT_NE(tp, nullptr);
  // The charge sample (still the hot probe) is not a candidate.
  auto lowest = std::min_element(s.samples.begin() + 1, s.samples.end(),
                                 [](const Sample& a, const Sample& b) { return a.bt < b.bt; });
  EXPECT_EQ(tp->t, lowest->t);
  EXPECT_EQ(tp->bt, lowest->bt);
  EXPECT_EQ(tp->et, lowest->et);
  EXPECT_GE(tp->t, 10);
  EXPECT_LT(tp->t, 180);
  EXPECT_LT(tp->bt, s.samples.front().bt - 50);
}

TEST(SimulatedRoast, RateOfRiseStartsWithTheTurningPoint) {
  const Session& s = roast();
  const RoastEvent* tp = s.event(EventKind::turning_point);
  ASSERT_NE(tp, nullptr);
  // The first sample at least 1 °C above the low found it, and has a rate.
  const auto found = std::find_if(s.samples.begin() + 1, s.samples.end(), [&](const Sample& x) {
    return x.t >= 20 && x.t > tp->t && x.bt >= tp->bt + 1.0;
  });
  ASSERT_NE(found, s.samples.end());
  for (auto it = s.samples.begin(); it != s.samples.end(); ++it) {
    EXPECT_EQ(it->ror.has_value(), it >= found) << it->t;
  }
  // Between the turning point and first crack the beans heat: the rate is
  // positive and follows the temperatures.
  const double fc = s.event(EventKind::first_crack)->t;
  for (const Sample& x : s.samples) {
    if (x.t < found->t + 30 || x.t > fc) continue;
    ASSERT_TRUE(x.ror.has_value());
    EXPECT_GT(*x.ror, 0) << x.t;
    const Sample& earlier = s.samples[static_cast<std::size_t>(x.t) - 30];
    const double per_minute = (x.bt - earlier.bt) * 2;
    EXPECT_NEAR(*x.ror, per_minute, 0.25 * std::fabs(per_minute) + 2) << x.t;
  }
}

TEST(SimulatedRoast, SimulatorCuesBecomeMarksAtTheirTick) {
  const Session& s = roast();
  const std::vector<Cue>& cues = finished().cues();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].kind, CueKind::yellowing);
  EXPECT_EQ(cues[1].kind, CueKind::first_crack);
  // The simulator's clock ran with the session's: a cue raised during a
  // tick is marked at that tick's sample.
  const double charged_at = kPreheatTicks;
  for (const Cue& cue : cues) {
    const RoastEvent* e = s.event(event_kind(cue.kind));
    ASSERT_NE(e, nullptr);
    EXPECT_GT(e->t, cue.at - charged_at);
    EXPECT_LE(e->t, cue.at - charged_at + 1);
    const Sample& at = s.samples[static_cast<std::size_t>(e->t)];
    EXPECT_EQ(e->bt, at.bt);
    EXPECT_EQ(e->et, at.et);
  }
  EXPECT_FALSE(finished().sim().state().charged_at.has_value());
}

TEST(SimulatedRoast, ControlChangesAreRecordedAndMerged) {
  const Session& s = roast();
  const std::vector<ControlChange> want = {
      {0, 75, 35, std::nullopt, "start"},
      {kFirstPlanStep, 65, 45, std::nullopt, "plan"},
      {kManualChange, 58, 50, std::nullopt, "manual"},
      {kPlanAndManual, 55, 55, std::nullopt, "plan"},
      {kPlanAndManual, 52, 55, std::nullopt, "manual"},
  };
  EXPECT_EQ(s.controls, want);
  // Samples carry the setting in force, and so did the simulator.
  const auto at = [&](double t) { return s.samples[static_cast<std::size_t>(t)]; };
  EXPECT_EQ(at(kFirstPlanStep - 1).power, 75);
  EXPECT_EQ(at(kFirstPlanStep + 1).power, 65);
  EXPECT_EQ(at(kManualChange + 1).airflow, 50);
  EXPECT_EQ(s.samples.back().power, 52);
  EXPECT_EQ(finished().sim().state().power, 52);
  EXPECT_EQ(finished().sim().state().airflow, 55);
}

TEST(SimulatedRoast, ACheckpointResumesExactly) {
  const Checkpoint end = finished().checkpoint();
  const int drop = static_cast<int>(roast().event(EventKind::drop)->t);
  // In preheat, at charge, before the turning point, around it, between
  // the marks, after first crack, one tick before the drop.
  for (int ticks_after_charge : {-1, 0, 5, 57, 60, 250, 400, drop - 60, drop - 1}) {
    SimRoast first = ticks_after_charge < 0 ? preheated() : charged();
    for (int i = 0; i < ticks_after_charge; ++i) first.tick();
    const Checkpoint cp = first.checkpoint();

    auto resumed = SimRoast::resume(cp);
    ASSERT_TRUE(resumed.has_value()) << ticks_after_charge;
    EXPECT_EQ(resumed->session(), first.session());
    EXPECT_EQ(resumed->sim().state(), first.sim().state());
    EXPECT_EQ(resumed->checkpoint().session, cp.session);
    EXPECT_EQ(resumed->checkpoint().sim, cp.sim);

    if (ticks_after_charge < 0) resumed->charge();
    resumed->run_until_done();
    const Checkpoint finished = resumed->checkpoint();
    // Equal texts in shortest round-trip form are equal bits.
    EXPECT_TRUE(finished.session == end.session) << "resumed " << ticks_after_charge << " s after charge";
    EXPECT_TRUE(finished.sim == end.sim) << "resumed " << ticks_after_charge << " s after charge";
    EXPECT_TRUE(resumed->session() == roast()) << "resumed " << ticks_after_charge << " s after charge";
  }
}

TEST(SimulatedRoast, ACheckpointCanCarryAPendingCue) {
  // The driver marks cues in the tick that raised them; one saved between
  // the read and the marking must still bring the cue along.
  SimRoast running = charged();
  const double yellow = roast().event(EventKind::yellow)->t;
  for (int i = 0; i < static_cast<int>(yellow) - 1; ++i) running.tick();
  SimDevice probe = running.sim();
  ASSERT_TRUE(probe.read(1).ok());
  ASSERT_EQ(probe.state().cues.size(), 1u);
  auto restored = SimDevice::restore(*probe.save_state());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->take_cues(), probe.take_cues());
}

}  // namespace
}  // namespace zuvod
