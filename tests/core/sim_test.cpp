/*
 * Drives the simulated roaster through preheat, charge, roast and drop, and compares its readings,
 * cues and internal state with fixed numbers or with a second simulator. Tests either run a fresh
 * simulator tick by tick, or write a chosen state as text and restore it to reach a situation
 * directly. A tick is a read, which advances the model and draws noise; cues raised on the way
 * stay pending until they are taken. Seeds are fixed, so a run repeats exactly, and comparisons
 * that read a different number of times must leave the generator out. The last part saves
 * simulators mid-roast, resumes them, and feeds restore many accepted and refused texts.
 */
#include "core/sim.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zuvod {
namespace {

using json::Ordered;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Leaves density, moisture and charge temperature unset, so the simulator uses 720, 11 and a
// preheat target of 200. The fixed default seed makes two simulators built with equal arguments
// draw the same thresholds and noise.
SimDevice make_sim(double batch_g = 500, double heat_bias = 1.0, std::uint64_t seed = 7) {
  return SimDevice(batch_g, heat_bias, std::nullopt, std::nullopt, std::nullopt, seed);
}

// A simulator holding exactly the given state (through its saved form).
SimDevice with_state(const SimState& state) {
  // Going through text means the state has to be one that restore accepts. A state with a NaN in a
  // required field fails here, and the fallback simulator merely lets the calling test run on to
  // its end after the failure is recorded.
  auto sim = SimDevice::restore(json::to_text(state));
  EXPECT_TRUE(sim.has_value());
  return sim ? std::move(*sim) : make_sim();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. After a failed read the caller gets an empty Reading and continues.
Reading read_ok(SimDevice& sim, double dt) {
  auto r = sim.read(dt);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : Reading{};
}

// Steps in whole seconds and leaves the cues pending, so a later take_cues returns whatever the
// whole stretch raised.
void run(SimDevice& sim, int seconds) {
  for (int i = 0; i < seconds; ++i) read_ok(sim, 1);
}

// Equality of the bit patterns: tells -0 from +0 and NaN from NaN.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Covers the configuration, the model, the controls and the times of pending cues. The seed and
// the generator state are integers and need no check; an absent optional time counts as fine.
bool all_finite(const SimState& s) {
  std::vector<double> xs{s.cfg.batch_g, s.cfg.heat_bias, s.cfg.density, s.cfg.moisture, s.clock,
                         s.drum,        s.bean,          s.probe,       s.et,            s.water,
                         s.power,       s.airflow,       s.preheat_target, s.yellow_threshold, s.fc_threshold};
  for (auto o : {s.charged_at, s.yellow_at, s.fc_at})
    if (o) xs.push_back(*o);
  for (const auto& c : s.cues) xs.push_back(c.at);
  for (double x : xs)
    if (!std::isfinite(x)) return false;
  return true;
}

// Everything a read may change apart from the generator.
void expect_same_model(const SimState& a, const SimState& b) {
  // Overwriting one copy's generator state lets the full comparison do the rest, so pending cues,
  // controls and configuration must match as well as temperatures.
  SimState x = a;
  x.rng = b.rng;
  EXPECT_EQ(x, b);
}

// Pins seeding, stepping and the mapping to [0, 1) separately. A change in any of them shifts the
// thresholds and noise of every seeded run, and with them the fixed numbers in the tests below.
TEST(SimGenerator, FollowsTheXorshiftStarDefinition) {
  // Reference values worked out independently from the generator's definition.
  const std::uint64_t start = sim::seeded(42);
  EXPECT_EQ(start, 0xf519f86ee2385b73ULL);
  const std::uint64_t x1 = sim::step(start);
  const std::uint64_t x2 = sim::step(x1);
  EXPECT_EQ(x1, 0x17df05027336d8e7ULL);
  EXPECT_EQ(x2, 0xf3985b3b441a8f2cULL);
  // Hexadecimal floating literals state the exact double, so the comparison can be made on bits
  // with no tolerance.
  EXPECT_TRUE(same_bits(sim::uniform(x1), 0x1.f0f4f69cc3a7ep-2));
  EXPECT_TRUE(same_bits(sim::uniform(x2), 0x1.78cce9a13e566p-1));

  EXPECT_EQ(sim::seeded(0), 0x9e3779b97f4a7c15ULL);
  EXPECT_EQ(sim::seeded(0), sim::seeded(1));
  EXPECT_EQ(sim::seeded(kMaxU64), 0x61c8864680b583ebULL);
  // An odd start cannot be zero. That matters because a xorshift generator that reaches zero stays
  // there and would yield the same number for ever.
  for (std::uint64_t seed : std::vector<std::uint64_t>{0, 1, 2, 0x9e3779b97f4a7c15ULL, kMaxU64}) {
    EXPECT_EQ(sim::seeded(seed) & 1, 1u) << seed;
  }
  EXPECT_EQ(sim::uniform(0), 0.0);
  double largest = 0;
  // Walks the generator from state 1 and checks the half-open range at each step. The largest
  // value must also come close to 1, which a mapping that used just part of the range would miss.
  for (std::uint64_t x = 1, i = 0; i < 100000; ++i) {
    x = sim::step(x);
    const double u = sim::uniform(x);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    largest = std::max(largest, u);
  }
  EXPECT_GT(largest, 0.999);
}

TEST(SimNew, StartsEmptyAndPreheating) {
  SimDevice sim(500, 1.0, std::nullopt, std::nullopt, std::nullopt, 7);
  const SimState& s = sim.state();
  // The fields are batch, heat bias, density, moisture and seed; 720 and 11 come from the two
  // arguments left out. The charge temperature is not part of the configuration: it becomes the
  // preheat target.
  EXPECT_EQ(s.cfg, (SimConfig{500, 1.0, 720, 11, 7}));
  EXPECT_EQ(s.clock, 0);
  EXPECT_EQ(s.drum, 180);
  EXPECT_EQ(s.bean, 25);
  EXPECT_EQ(s.probe, 172);
  EXPECT_EQ(s.et, 177);
  EXPECT_EQ(s.water, 0);
  EXPECT_EQ(s.power, 60);
  EXPECT_EQ(s.airflow, 30);
  EXPECT_EQ(s.preheat_target, 200);
  EXPECT_FALSE(s.charged_at || s.yellow_at || s.fc_at);
  EXPECT_TRUE(s.cues.empty());
  // The two threshold draws: worked out independently for seed 7.
  EXPECT_DOUBLE_EQ(s.yellow_threshold, 157.7084438115687);
  EXPECT_DOUBLE_EQ(s.fc_threshold, 195.71752376796388);
  // The generator state after construction is fixed too, so an added or removed draw in the
  // constructor shows up here even if both thresholds stayed the same.
  EXPECT_EQ(s.rng, 11158774898774365636ULL);

  SimDevice hot(500, 1.0, 760, 9, 225, 7);
  EXPECT_EQ(hot.state().cfg, (SimConfig{500, 1.0, 760, 9, 7}));
  EXPECT_EQ(hot.state().preheat_target, 225);
}

TEST(SimNew, ThresholdsFollowDensityAndMoisture) {
  struct Case {
    std::optional<double> density, moisture;
    double yellow_shift, crack_shift;
  };
  // Shifts are linear around density 720 and moisture 11. Density 760 is 40 above, giving 40 ×
  // 0.025 = 1 for yellowing and 40 × 0.03 = 1.2 for first crack. One point of moisture moves
  // yellowing by 0.8 and leaves first crack alone, so {680, 9} gives -1 - 1.6 and -1.2.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, 0}, {760, std::nullopt, 1, 1.2}, {std::nullopt, 12, 0.8, 0},
      {680, 9, -1 - 1.6, -1.2},           {720, 11, 0, 0},
  };
  for (std::uint64_t seed : std::vector<std::uint64_t>{0, 3, kMaxU64}) {
    // The same seed draws the same random part for the base and for each case, so subtracting the
    // two leaves the bean shift alone. The base itself may lie up to 1.5 either side of 158 and
    // 196.
    const SimState base = SimDevice(500, 1.0, std::nullopt, std::nullopt, std::nullopt, seed).state();
    EXPECT_NEAR(base.yellow_threshold, 158, 1.5);
    EXPECT_NEAR(base.fc_threshold, 196, 1.5);
    for (const auto& c : cases) {
      const SimState s = SimDevice(500, 1.0, c.density, c.moisture, std::nullopt, seed).state();
      EXPECT_NEAR(s.yellow_threshold - base.yellow_threshold, c.yellow_shift, 1e-9) << seed;
      EXPECT_NEAR(s.fc_threshold - base.fc_threshold, c.crack_shift, 1e-9) << seed;
      // Bean properties must not change how many numbers are drawn, or the noise after
      // construction would differ between beans with the same seed.
      EXPECT_EQ(s.rng, base.rng);
    }
  }
}

// Both seeds lead to one generator state, but the configuration keeps the number it was given, so
// a saved state still shows which seed was asked for. Seed 2 is the check that different seeds do
// part.
TEST(SimNew, SeedsZeroAndOneDrawTheSameNoiseButKeepTheirSeed) {
  const SimState zero = make_sim(500, 1.0, 0).state();
  const SimState one = make_sim(500, 1.0, 1).state();
  EXPECT_EQ(zero.cfg.seed, 0u);
  EXPECT_EQ(one.cfg.seed, 1u);
  EXPECT_EQ(zero.rng, one.rng);
  EXPECT_TRUE(same_bits(zero.yellow_threshold, one.yellow_threshold));
  EXPECT_TRUE(same_bits(zero.fc_threshold, one.fc_threshold));
  EXPECT_NE(make_sim(500, 1.0, 2).state().rng, zero.rng);
}

TEST(SimNew, InputsThatAreNotFiniteTakeTheirDefaults) {
  struct Case {
    double batch_g, heat_bias;
    std::optional<double> density, moisture, charge_temp;
    SimConfig cfg;
    double preheat_target;
  };
  // A batch weight that is not finite becomes 50, not the 500 used elsewhere in these tests; heat
  // bias becomes 1.0, and the optional values fall back as if they had been left out. The second
  // and third rows show that each argument is judged on its own: density 700 and moisture 10
  // survive beside a bad batch and bias.
  const Case cases[] = {
      {kNaN, 1.0, kNaN, kNaN, kNaN, {50, 1.0, 720, 11, 5}, 200},
      {kInf, -kInf, kInf, -kInf, kInf, {50, 1.0, 720, 11, 5}, 200},
      {-kInf, kNaN, 700, 10, -kInf, {50, 1.0, 700, 10, 5}, 200},
      {300, 1.06, std::nullopt, 12, 210, {300, 1.06, 720, 12, 5}, 210},
  };
  for (const auto& c : cases) {
    SimDevice sim(c.batch_g, c.heat_bias, c.density, c.moisture, c.charge_temp, 5);
    EXPECT_EQ(sim.state().cfg, c.cfg);
    EXPECT_EQ(sim.state().preheat_target, c.preheat_target);
    // Having the right defaults is not enough, so each simulator also preheats and then roasts for
    // 900 seconds at full power and no airflow, and must still be finite and savable.
    run(sim, 60);
    sim.on_charge();
    sim.set_controls(100, 0);
    for (int i = 0; i < 900; ++i) {
      Reading r = read_ok(sim, 1);
      ASSERT_TRUE(std::isfinite(r.bt) && std::isfinite(r.et));
    }
    EXPECT_TRUE(all_finite(sim.state()));
    ASSERT_TRUE(SimDevice::restore(*sim.save_state()).has_value());
  }
}

TEST(SimDeviceFacts, AnswersAsTheSimulator) {
  SimDevice sim = make_sim();
  // Calls go through the base class reference, which checks the overrides that callers holding a
  // Device see.
  Device& device = sim;
  EXPECT_EQ(device.kind(), "sim");
  EXPECT_TRUE(device.controls_machine());
  EXPECT_TRUE(device.has_et());
  EXPECT_FALSE(device.raw_reply().has_value());
  EXPECT_FALSE(device.reading_age().has_value());
  EXPECT_TRUE(device.save_state().has_value());
  // Shutdown has nothing to switch off here: the state must be equal before and after it.
  const SimState before = sim.state();
  device.shutdown();
  EXPECT_EQ(sim.state(), before);

  struct Case {
    double heat_bias;
    const char* name;
  };
  // The band for the standard name includes both ends, 0.98 and 1.02. The values 1.0201 and 0.9799
  // lie just outside and select the hot and the cold name.
  const Case cases[] = {{1.0, "模拟器（标准）"}, {1.02, "模拟器（标准）"}, {0.98, "模拟器（标准）"},
                        {1.06, "模拟器（偏热）"}, {1.0201, "模拟器（偏热）"}, {0.94, "模拟器（偏冷）"},
                        {0.9799, "模拟器（偏冷）"}};
  for (const auto& c : cases) EXPECT_EQ(make_sim(500, c.heat_bias).name(), c.name) << c.heat_bias;
}

TEST(SimRead, TimeNotAboveZeroOnlyDrawsFreshNoise) {
  SimDevice sim = make_sim();
  run(sim, 30);
  // NaN and negative zero belong in this list because neither compares greater than zero, so they
  // must take the path that does not advance the model.
  for (double dt : {0.0, -5.0, -0.0, kNaN, -kInf}) {
    const SimState before = sim.state();
    const Reading r = read_ok(sim, dt);
    expect_same_model(before, sim.state());
    // A read draws exactly two numbers, the first for the bean probe and the second for the
    // environment temperature. Swapping or adding draws would change every later reading of a
    // seeded run.
    EXPECT_EQ(sim.state().rng, sim::step(sim::step(before.rng))) << dt;
    // The draw is centred and scaled to the range from -0.1 up to 0.1. A draw of 0.75, for
    // example, adds (0.75 - 0.5) × 0.2 = 0.05 to the probe temperature.
    EXPECT_TRUE(same_bits(r.bt, before.probe + (sim::uniform(sim::step(before.rng)) - 0.5) * 0.2));
    EXPECT_FALSE(r.dt || r.it || r.at);
  }
  const Reading a = read_ok(sim, 0);
  const Reading b = read_ok(sim, 0);
  EXPECT_NE(a.bt, b.bt);
  EXPECT_NE(a.et, b.et);
}

TEST(SimRead, NoiseStaysWithinItsBandAndLeavesTheModelAlone) {
  SimDevice sim = make_sim();
  run(sim, 600);
  double lowest = 0, highest = 0;
  for (int i = 0; i < 5000; ++i) {
    const SimState before = sim.state();
    const Reading r = read_ok(sim, 0);
    // The bands are half-open because the uniform draw can be 0 but not 1: the lower end can
    // occur, the upper cannot. The environment noise is four times as wide as the probe noise.
    ASSERT_GE(r.bt - before.probe, -0.1);
    ASSERT_LT(r.bt - before.probe, 0.1);
    ASSERT_GE(r.et - before.et, -0.4);
    ASSERT_LT(r.et - before.et, 0.4);
    lowest = std::min(lowest, r.et - before.et);
    highest = std::max(highest, r.et - before.et);
    // Noise goes into the returned reading and not into the stored temperature; otherwise repeated
    // reads would make the model wander.
    ASSERT_EQ(sim.state().probe, before.probe);
    ASSERT_EQ(sim.state().et, before.et);
  }
  // With 5000 draws the extremes should come within 0.01 of both ends, which shows that the full
  // width is used and not just respected.
  EXPECT_LT(lowest, -0.39);
  EXPECT_GT(highest, 0.39);
}

TEST(SimRead, EmptyDrumMovesAtMostPointEightDegreesPerSecond) {
  struct Case {
    double charge_temp;  // the drum's goal is 12 above it; it starts at 180
    double drum_after_one_second;
  };
  // For 218 the goal is 230, which is 50 above the start, so the rise is cut to 0.8. For 120 the
  // goal is 132, 48 below, so the fall is cut to 0.8 as well. The far larger gap at 400 gives no
  // faster rise.
  const Case cases[] = {{218, 180.8}, {400, 180.8}, {120, 179.2}};
  for (const auto& c : cases) {
    SimDevice sim(500, 1.0, std::nullopt, std::nullopt, c.charge_temp, 1);
    read_ok(sim, 1);
    EXPECT_NEAR(sim.state().drum, c.drum_after_one_second, 1e-12) << c.charge_temp;
    EXPECT_EQ(sim.state().clock, 1);
    // With no beans loaded, the bean temperature and water are left as they were while the clock
    // and the drum move.
    EXPECT_EQ(sim.state().bean, 25);
    EXPECT_EQ(sim.state().water, 0);
  }
}

TEST(SimRead, EmptyDrumIgnoresControlsAndSettlesAtThePreheatTarget) {
  SimDevice a(500, 1.0, std::nullopt, std::nullopt, 215, 1);
  // The copy shares seed and temperatures, so the opposite control settings are the sole
  // difference between the two runs.
  SimDevice b = a;
  b.set_controls(0, 100);
  run(a, 1500);
  run(b, 1500);
  // Compares single fields because power and airflow differ on purpose and the full states could
  // not be equal.
  EXPECT_EQ(a.state().drum, b.state().drum);
  EXPECT_EQ(a.state().probe, b.state().probe);
  EXPECT_EQ(a.state().et, b.state().et);
  // At rest the probe stands 12 below the drum and the environment temperature 3 below it. A
  // target of 215 therefore needs the drum at 227, which puts the environment at 224.
  EXPECT_NEAR(a.state().probe, 215, 0.01);
  EXPECT_NEAR(a.state().et, 224, 0.01);
  EXPECT_NEAR(a.state().drum, 227, 0.01);
}

TEST(SimRead, RunsQuarterSecondSubsteps) {
  // One read of a span equals reads of its quarter seconds, noise apart.
  SimDevice whole = make_sim();
  run(whole, 100);
  whole.on_charge();
  SimDevice parts = whole;
  for (int i = 0; i < 200; ++i) {
    read_ok(whole, 1);
    // A quarter is exact in binary, so four steps add up to one second without rounding and the
    // models can be compared for equality. The split run draws eight numbers a second instead of
    // two, which is why the generator is excluded.
    for (int k = 0; k < 4; ++k) read_ok(parts, 0.25);
  }
  expect_same_model(whole.state(), parts.state());

  // A span that is not a multiple of a quarter second must still move the clock by its full
  // length, here within rounding, and not by a rounded number of sub-steps.
  SimDevice odd = whole;
  read_ok(odd, 0.6);
  EXPECT_NEAR(odd.state().clock, whole.state().clock + 0.6, 1e-9);
}

TEST(SimRead, AHugeOrInfiniteSpanIsCutToOneHour) {
  // Without the cut an infinite span could not be stepped through at all. The clock starts at 0,
  // so it must read exactly 3600 afterwards, the same as for a plain request of one hour.
  for (double dt : {kInf, 1e300, 1e17, 3600.0}) {
    SimDevice sim = make_sim();
    sim.on_charge();
    const Reading r = read_ok(sim, dt);
    EXPECT_EQ(sim.state().clock, 3600) << dt;
    EXPECT_TRUE(std::isfinite(r.bt));
    EXPECT_TRUE(all_finite(sim.state()));
  }
}

TEST(SimRoast, FollowsTheHeatModel) {
  // Reference trace worked out independently from the model's equations.
  SimDevice sim = make_sim(500, 1.0, 7);
  Reading r{};
  // Preheats for 300 seconds and keeps the last reading. The drum is then close to 212, which is
  // the target of 200 plus 12.
  for (int i = 0; i < 300; ++i) r = read_ok(sim, 1);
  EXPECT_NEAR(r.bt, 200.01116527668654, 1e-9);
  EXPECT_NEAR(r.et, 208.77498831728875, 1e-9);
  EXPECT_NEAR(sim.state().drum, 211.99978857719185, 1e-9);

  sim.on_charge();
  sim.set_controls(70, 40);
  EXPECT_EQ(sim.state().charged_at, 300);
  // 500 g of beans at 11 % moisture hold 55 g of water, stored in kilograms as 0.055.
  EXPECT_NEAR(sim.state().water, 0.055, 1e-15);

  struct Check {
    int t;
    double bt, et, bean, drum, water;
  };
  // Readings come from the probe, not from the beans. At 60 seconds the probe, still cooling from
  // preheat, shows about 93 while the beans are at 89; by 300 seconds it trails them, at about 160
  // against 163. Rows must stay in rising order of time, because the loop looks at one row at a
  // time.
  const Check checks[] = {
      {60, 93.08023273436702, 187.63263473076617, 88.68106498888649, 211.06960615553393, 0.054676299995052115},
      {300, 159.8846638762987, 207.73160753433163, 162.84449850566747, 218.43141791462776, 0.02950839091044256},
      {500, 192.3830435822657, 221.19059453090102, 195.0635882095433, 227.62436195292142, 0.016199192166836855},
      // After the burst of water at first crack and the beans' own heat.
      {600, 205.5864463841365, 227.60064440936196, 209.03164041164084, 232.43868856997642, 0.011061268629356063},
  };
  std::vector<Cue> cues;
  std::size_t next = 0;
  for (int t = 1; t <= 600; ++t) {
    r = read_ok(sim, 1);
    for (const Cue& c : sim.take_cues()) cues.push_back(c);
    if (next < std::size(checks) && checks[next].t == t) {
      const Check& c = checks[next++];
      EXPECT_NEAR(r.bt, c.bt, 1e-9) << t;
      EXPECT_NEAR(r.et, c.et, 1e-9) << t;
      EXPECT_NEAR(sim.state().bean, c.bean, 1e-9) << t;
      EXPECT_NEAR(sim.state().drum, c.drum, 1e-9) << t;
      EXPECT_NEAR(sim.state().water, c.water, 1e-12) << t;
    }
  }
  // Cue times are on the simulator's clock, which already stood at 300 at charge, so yellowing
  // comes 288.75 and first crack 522.5 seconds into the roast. They fall on quarter seconds
  // because cues are raised in sub-steps.
  EXPECT_EQ(cues, (std::vector<Cue>{{CueKind::yellowing, 588.75}, {CueKind::first_crack, 822.5}}));
  EXPECT_EQ(sim.state().yellow_at, 588.75);
  EXPECT_EQ(sim.state().fc_at, 822.5);
}

// Seconds from charge to the first-crack cue, or -1.
int first_crack_after(double heat_bias, double power, double batch_g = 500) {
  // One seed for all calls keeps the thresholds equal, so a difference in the result comes from
  // the arguments. The answer is the whole second whose read raised the cue, so it is rounded up
  // from the cue's own time.
  SimDevice sim = make_sim(batch_g, heat_bias, 11);
  run(sim, 300);
  sim.on_charge();
  sim.set_controls(power, 30);
  for (int t = 1; t <= 1500; ++t) {
    read_ok(sim, 1);
    for (const Cue& c : sim.take_cues())
      if (c.kind == CueKind::first_crack) return t;
  }
  return -1;
}

TEST(SimRoast, AHotterMachineOrMorePowerCracksSooner) {
  const int cold = first_crack_after(0.94, 70);
  const int standard = first_crack_after(1.0, 70);
  const int hot = first_crack_after(1.06, 70);
  // A run without a crack returns -1, which is no time to compare with, so the slowest run is
  // first required to have cracked.
  ASSERT_GT(cold, 0);
  EXPECT_LT(standard, cold);
  EXPECT_LT(hot, standard);
  const int more_power = first_crack_after(1.0, 90);
  ASSERT_GT(more_power, 0);
  EXPECT_LT(more_power, standard);
}

TEST(SimCues, NeverBeforeTheirEarliestTimeAfterCharge) {
  // Beans already far past both thresholds: the cues wait for their times,
  // counted from the start of the sub-step that crosses them.
  SimState s = make_sim().state();
  // Charge time equals the clock, so the time since charge starts at zero, while 250 degrees is
  // far above thresholds near 158 and 196. What is left to hold the cues back is the minimum wait:
  // 90 seconds for yellowing and 240 for first crack.
  s.clock = 1000;
  s.charged_at = 1000;
  s.bean = s.probe = 250;
  s.drum = s.et = 260;
  SimDevice sim = with_state(s);
  std::vector<Cue> cues;
  for (int t = 1; t <= 300; ++t) {
    read_ok(sim, 1);
    for (const Cue& c : sim.take_cues()) cues.push_back(c);
    if (t == 90) {
      EXPECT_TRUE(cues.empty());
    }
    if (t == 240) {
      EXPECT_EQ(cues.size(), 1u);
    }
  }
  // The wait must be exceeded, not just reached. The sub-step starting at 1090 is exactly 90
  // seconds after charge and raises nothing; the next one starts at 1090.25 and does. First crack
  // follows the same pattern at 1240.25.
  EXPECT_EQ(cues, (std::vector<Cue>{{CueKind::yellowing, 1090.25}, {CueKind::first_crack, 1240.25}}));
}

TEST(SimCues, BothCanComeInOneSubstepYellowingFirst) {
  SimState s = make_sim().state();
  // Setting the clock 300 seconds past the charge gets both minimum waits out of the way. The
  // thresholds lie 0.01 and 0.02 above the start, so a single quarter second under a 260 degree
  // drum passes both.
  s.clock = 300;
  s.charged_at = 0;
  s.bean = s.probe = 150;
  s.drum = s.et = 260;
  s.yellow_threshold = 150.01;
  s.fc_threshold = 150.02;
  SimDevice sim = with_state(s);
  read_ok(sim, 0.25);
  // Both cues carry the start of the sub-step, 300, so their times cannot tell them apart; the
  // order in the list has to.
  EXPECT_EQ(sim.take_cues(), (std::vector<Cue>{{CueKind::yellowing, 300}, {CueKind::first_crack, 300}}));
}

TEST(SimCues, AreHandedOverOnceAndRaisedOncePerCharge) {
  SimDevice sim = make_sim(500, 1.0, 7);
  run(sim, 300);
  sim.on_charge();
  sim.set_controls(70, 40);
  run(sim, 600);
  EXPECT_EQ(sim.take_cues().size(), 2u);
  // Taking the cues empties the list. The stored yellowing and first-crack times stay set, and the
  // beans remaining above the thresholds must not raise the cues again.
  EXPECT_TRUE(sim.take_cues().empty());
  run(sim, 100);
  EXPECT_TRUE(sim.take_cues().empty());

  sim.on_drop();
  EXPECT_TRUE(sim.state().yellow_at && sim.state().fc_at);  // kept until the next charge
  run(sim, 200);
  EXPECT_TRUE(sim.take_cues().empty());
  // A new charge clears both times, which allows the cues to be raised again. If they were kept,
  // the second roast would pass in silence.
  sim.on_charge();
  EXPECT_FALSE(sim.state().yellow_at || sim.state().fc_at);
  run(sim, 900);
  const auto again = sim.take_cues();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].kind, CueKind::yellowing);
  EXPECT_EQ(again[1].kind, CueKind::first_crack);
}

TEST(SimChargeDrop, ChargeLoadsColdWetBeansOnce) {
  struct Case {
    double batch_g;
    std::optional<double> moisture;
    double water;
  };
  // Water is weight times moisture, with the weight taken as at least 50 g. A 20 g batch therefore
  // holds 50 × 11 % = 5.5 g, or 0.0055 kg, and 50 g at 10 % holds 0.005.
  const Case cases[] = {{500, std::nullopt, 0.055}, {500, 12, 0.06}, {20, std::nullopt, 0.0055}, {50, 10, 0.005}};
  for (const auto& c : cases) {
    SimDevice sim(c.batch_g, 1.0, std::nullopt, c.moisture, std::nullopt, 1);
    run(sim, 10);
    const SimState before = sim.state();
    sim.on_charge();
    const SimState& s = sim.state();
    EXPECT_EQ(s.charged_at, 10);
    EXPECT_EQ(s.bean, 25);
    EXPECT_NEAR(s.water, c.water, 1e-15) << c.batch_g;
    // Charging changes the beans, not the machine: drum, probe and environment keep their
    // temperatures, so the probe is still hot when the roast begins.
    EXPECT_EQ(s.drum, before.drum);
    EXPECT_EQ(s.probe, before.probe);
    EXPECT_EQ(s.et, before.et);

    run(sim, 30);
    const SimState charged = sim.state();
    // A second charge during a roast must do nothing. If it acted, it would reset beans that have
    // already been heating for 30 seconds and restart the time since charge.
    sim.on_charge();
    EXPECT_EQ(sim.state(), charged);
  }
}

TEST(SimChargeDrop, ATinyBatchRoastsLikeFiftyGrams) {
  SimDevice tiny = make_sim(20, 1.0, 3);
  SimDevice fifty = make_sim(50, 1.0, 3);
  for (SimDevice* sim : {&tiny, &fifty}) {
    run(*sim, 100);
    sim->on_charge();
    sim->set_controls(100, 20);
    run(*sim, 600);
  }
  SimState want = fifty.state();
  // The simulator calculates with at least 50 g but keeps the weight it was given, so after
  // correcting that one field the two states must be equal, generator included.
  want.cfg.batch_g = 20;
  EXPECT_EQ(tiny.state(), want);
  // Guards against both runs being equal merely because nothing was heated.
  EXPECT_GT(tiny.state().bean, 100);
}

TEST(SimChargeDrop, DropEmptiesTheDrumAndKeepsItWarm) {
  struct Case {
    double charge_temp, target_after_drop;
  };
  // After a drop the preheat target is raised to 150 if it was lower: 120 becomes 150, while 150
  // and 210 stay.
  const Case cases[] = {{120, 150}, {150, 150}, {210, 210}};
  for (const auto& c : cases) {
    SimDevice sim(500, 1.0, std::nullopt, std::nullopt, c.charge_temp, 1);
    sim.on_charge();
    run(sim, 20);
    // Just the charge time and the target may change. Bean temperature, water and the machine's
    // temperatures stay as they were, and a second drop finds nothing more to do.
    SimState expected = sim.state();
    expected.charged_at.reset();
    expected.preheat_target = c.target_after_drop;
    sim.on_drop();
    EXPECT_EQ(sim.state(), expected);
    sim.on_drop();
    EXPECT_EQ(sim.state(), expected);
  }
}

TEST(SimControls, AreClampedAndANonNumberIsIgnored) {
  struct Case {
    double power, airflow, want_power, want_airflow;
  };
  // Power and airflow are limited to 0 to 100, and infinities go to the nearer end. NaN has no
  // nearer end, so that control keeps its current setting, 60 for power or 30 for airflow, while
  // the other one is still applied.
  const Case cases[] = {
      {55, 45, 55, 45},     {120, -5, 100, 0}, {kInf, -kInf, 100, 0},
      {kNaN, 20, 60, 20},   {80, kNaN, 80, 30}, {-0.0, 100.0, 0, 100},
  };
  for (const auto& c : cases) {
    SimDevice sim = make_sim();
    sim.set_controls(c.power, c.airflow);
    EXPECT_EQ(sim.state().power, c.want_power) << c.power;
    EXPECT_EQ(sim.state().airflow, c.want_airflow) << c.airflow;
  }
}

// ---- saved state -------------------------------------------------------

// Drives a simulator through ticks [from, to) of one scripted roast: preheat,
// charge at tick 200, control changes, drop at tick 950, preheat again.
std::vector<Reading> roast_script(SimDevice& sim, int from, int to, std::vector<Cue>* cues = nullptr) {
  std::vector<Reading> out;
  // Events depend on the absolute tick and come before that tick's read. A simulator saved at tick
  // n can thus be continued with from = n: it repeats nothing from earlier and still gets the
  // event due at n itself.
  for (int tick = from; tick < to; ++tick) {
    if (tick == 200) sim.on_charge();
    if (tick == 200 || tick == 380) sim.set_controls(75, 35);
    if (tick == 500) sim.set_controls(60, 55);
    if (tick == 800) sim.set_controls(40, 70);
    if (tick == 950) sim.on_drop();
    out.push_back(read_ok(sim, 1));
    // Cues are left pending now and then, so some saves carry them.
    if (tick % 7 == 0) {
      // Cues are taken even when no list was passed, so the simulator's state does not depend on
      // whether the caller wants them.
      for (const Cue& c : sim.take_cues())
        if (cues) cues->push_back(c);
    }
  }
  return out;
}

TEST(SimState, RestoredSimulatorContinuesBitForBit) {
  constexpr int kEnd = 1100;
  SimDevice reference = make_sim(480, 1.06, 0xdeadbeefcafef00dULL);
  std::vector<Cue> reference_cues;
  const std::vector<Reading> expected = roast_script(reference, 0, kEnd, &reference_cues);
  // Both cues must have been taken from the reference run, or comparing the cue lists below would
  // prove little.
  ASSERT_EQ(reference_cues.size(), 2u);

  bool saved_with_pending_cue = false;
  // The points sit around the changes of state: 200 is saved before the charge and 201 after it,
  // and 951 comes right after the drop. The others fall in preheat, at different stages of the
  // roast and in the second preheat.
  for (int save_at : {0, 1, 150, 200, 201, 465, 600, 777, 951, 1050}) {
    SimDevice first = make_sim(480, 1.06, 0xdeadbeefcafef00dULL);
    std::vector<Cue> cues;
    roast_script(first, 0, save_at, &cues);
    const std::string text = *first.save_state();
    // Remembers whether some save happened with a cue still waiting. Without this check, moving
    // the save points could quietly remove that case from the test.
    saved_with_pending_cue = saved_with_pending_cue || !first.state().cues.empty();

    auto restored = SimDevice::restore(text);
    ASSERT_TRUE(restored.has_value()) << text;
    EXPECT_EQ(restored->state(), first.state());
    EXPECT_EQ(*restored->save_state(), text);

    // The restored run adds to the cue list begun by the first one, so a cue lost or delivered
    // twice across the save makes the lists differ.
    const std::vector<Reading> rest = roast_script(*restored, save_at, kEnd, &cues);
    ASSERT_EQ(rest.size(), static_cast<std::size_t>(kEnd - save_at));
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const Reading& want = expected[save_at + i];
      // Expected readings are indexed from tick 0 and the resumed ones from the save, hence the
      // offset. Bits are compared because one rounded digit in the saved text would drift through
      // the later ticks.
      ASSERT_TRUE(same_bits(rest[i].bt, want.bt) && same_bits(rest[i].et, want.et))
          << "saved at " << save_at << ", tick " << save_at + i;
    }
    EXPECT_EQ(cues, reference_cues) << save_at;
    EXPECT_EQ(restored->state(), reference.state()) << save_at;
  }
  EXPECT_TRUE(saved_with_pending_cue);
}

SimState pending_cue_state() {
  // The largest 64-bit number is used for both seed and generator because a double cannot hold it
  // exactly; saving either through floating point would change it.
  SimState s = make_sim(480, 1.0, kMaxU64).state();
  s.charged_at = 12.5;
  s.yellow_at = 120.25;
  s.cues = {{CueKind::yellowing, 120.25}};
  s.rng = kMaxU64;
  s.water = 0.1 + 0.2;  // needs all seventeen digits
  return s;
}

TEST(SimState, IsWrittenWithItsSeventeenKeysInOrder) {
  SimDevice empty = make_sim();
  const Ordered doc = Ordered::parse(*empty.save_state());
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // Key order is part of the format: restore also accepts plain arrays, where a value is known by
  // its position alone.
  EXPECT_EQ(keys, (std::vector<std::string>{"cfg", "clock", "drum", "bean", "probe", "et", "water", "power",
                                            "airflow", "preheat_target", "charged_at", "yellow_at", "fc_at",
                                            "yellow_threshold", "fc_threshold", "cues", "rng"}));
  EXPECT_TRUE(doc.at("charged_at").is_null() && doc.at("yellow_at").is_null() && doc.at("fc_at").is_null());
  EXPECT_EQ(doc.at("cfg").dump(), R"({"batch_g":500.0,"heat_bias":1.0,"density":720.0,"moisture":11.0,"seed":7})");
  EXPECT_EQ(doc.at("cues").dump(), "[]");

  const std::string text = *with_state(pending_cue_state()).save_state();
  // Looks at the raw text and not a parsed document, because the exact digits are the point here.
  EXPECT_NE(text.find(R"("seed":18446744073709551615})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rng":18446744073709551615})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("water":0.30000000000000004,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("charged_at":12.5,"yellow_at":120.25,"fc_at":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cues":[{"kind":"yellowing","at":120.25}])"), std::string::npos) << text;
}

// Gives the tests an editable document that keeps the keys in written order, which the array form
// relies on.
Ordered saved(const SimState& s) { return Ordered::parse(json::to_text(s)); }

TEST(SimState, RestoreTakesEveryAcceptedForm) {
  // Starts from a state with a pending cue and a set charge time, so the nested list and the
  // optional fields have real content to lose.
  const SimState base = pending_cue_state();
  struct Case {
    const char* what;
    std::function<std::string()> text;
    std::function<void(SimState&)> expect;  // how the restored state differs from base
  };
  const auto no_change = [](SimState&) {};
  const Case cases[] = {
      {"as saved", [&] { return saved(base).dump(); }, no_change},
      {"keys in reverse order and blanks around",
       [&] {
         // Objects are read by key, so neither the order of the keys nor surrounding blanks may
         // matter.
         const Ordered doc = saved(base);
         Ordered rev = Ordered::object();
         for (auto it = doc.rbegin(); it != doc.rend(); ++it) rev[it.key()] = it.value();
         return " \n" + rev.dump(2) + "\n ";
       },
       no_change},
      {"unknown keys skipped",
       [&] {
         Ordered doc = saved(base);
         // Extra keys are placed at the top level, in the configuration and in a cue, since
         // skipping has to work at each of these depths.
         doc["note"] = {1, 2};
         doc["cfg"]["extra"] = "x";
         doc["cues"][0]["why"] = nullptr;
         return doc.dump();
       },
       no_change},
      {"integers for numbers",
       [&] {
         Ordered doc = saved(base);
         doc["clock"] = 3;
         doc["cfg"]["batch_g"] = 480;
         return doc.dump();
       },
       [](SimState& s) { s.clock = 3; }},
      {"optional keys missing",
       [&] {
         Ordered doc = saved(base);
         // An absent optional key means the same as null: the restored state has no such time, and
         // the other fields are unaffected.
         doc.erase("charged_at");
         doc.erase("yellow_at");
         return doc.dump();
       },
       [](SimState& s) { s.charged_at.reset(), s.yellow_at.reset(); }},
      {"arrays in place of objects",
       [&] {
         const Ordered doc = saved(base);
         Ordered arr = Ordered::array();
         // Builds the positional form: the state, its configuration and its cue all lose their
         // keys and keep their order.
         for (const auto& [key, value] : doc.items()) {
           if (key == "cfg") {
             Ordered cfg = Ordered::array();
             for (const auto& v : value) cfg.push_back(v);
             arr.push_back(cfg);
           } else if (key == "cues") {
             arr.push_back(Ordered::array({Ordered::array({"yellowing", 120.25})}));
           } else {
             arr.push_back(value);
           }
         }
         return arr.dump();
       },
       no_change},
      {"cue kind as a one-key object",
       [&] {
         Ordered doc = saved(base);
         doc["cues"][0]["kind"] = Ordered{{"first_crack", nullptr}};
         return doc.dump();
       },
       [](SimState& s) { s.cues[0].kind = CueKind::first_crack; }},
      {"rng zero", [&] {
         Ordered doc = saved(base);
         doc["rng"] = 0;
         return doc.dump();
       },
       [](SimState& s) { s.rng = 0; }},
  };
  for (const auto& c : cases) {
    const std::string text = c.text();
    auto sim = SimDevice::restore(text);
    ASSERT_TRUE(sim.has_value()) << c.what << ": " << text;
    SimState want = base;
    c.expect(want);
    EXPECT_EQ(sim->state(), want) << c.what;
  }
  // A state without charged_at comes back with the drum empty: the drum
  // preheats (at most 0.8 °C a second) and the beans stay as they were.
  Ordered doc = saved(base);
  doc.erase("charged_at");
  auto sim = SimDevice::restore(doc.dump());
  ASSERT_TRUE(sim.has_value());
  read_ok(*sim, 1);
  // The drum stands at 180 and the target of 200 sets its goal at 212, so the first second shows
  // the limited rise of 0.8.
  EXPECT_NEAR(sim->state().drum, base.drum + 0.8, 1e-12);
  EXPECT_EQ(sim->state().bean, base.bean);
  EXPECT_EQ(sim->state().water, base.water);
}

TEST(SimState, RestoreRefusesAnythingElse) {
  const std::string good = saved(pending_cue_state()).dump();
  // Proves the starting text acceptable, so that a refusal below comes from the edit made to it.
  ASSERT_TRUE(SimDevice::restore(good).has_value());
  const auto edit = [&](std::function<void(Ordered&)> f) {
    // Parses a fresh copy for each edit, so the cases cannot affect one another.
    Ordered doc = Ordered::parse(good);
    f(doc);
    return doc.dump();
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // Integers are accepted for real numbers, but the reverse is refused: 2.0 is no seed. Rows that
  // a parsed document could not hold, such as repeated keys, 1e999 or a number one above 64 bits,
  // are made by changing the text. In the overflow row the old clock value moves to an unknown key
  // x, which would be skipped by itself, so 1e999 is the reason for the refusal.
  const std::vector<Case> cases = {
      {"no rng", edit([](Ordered& d) { d.erase("rng"); })},
      {"no clock", edit([](Ordered& d) { d.erase("clock"); })},
      {"no cues", edit([](Ordered& d) { d.erase("cues"); })},
      {"cfg without seed", edit([](Ordered& d) { d["cfg"].erase("seed"); })},
      {"cue without at", edit([](Ordered& d) { d["cues"][0].erase("at"); })},
      {"null number", edit([](Ordered& d) { d["probe"] = nullptr; })},
      {"null in cfg", edit([](Ordered& d) { d["cfg"]["heat_bias"] = nullptr; })},
      {"text number", edit([](Ordered& d) { d["drum"] = "180"; })},
      {"bool number", edit([](Ordered& d) { d["bean"] = true; })},
      {"optional of wrong type", edit([](Ordered& d) { d["fc_at"] = "soon"; })},
      {"negative seed", edit([](Ordered& d) { d["cfg"]["seed"] = -1; })},
      {"fractional seed", edit([](Ordered& d) { d["cfg"]["seed"] = 1.5; })},
      {"seed as decimal", edit([](Ordered& d) { d["cfg"]["seed"] = 2.0; })},
      {"rng as text", edit([](Ordered& d) { d["rng"] = "1"; })},
      {"unknown cue kind", edit([](Ordered& d) { d["cues"][0]["kind"] = "second_crack"; })},
      {"cue kind in other case", edit([](Ordered& d) { d["cues"][0]["kind"] = "Yellowing"; })},
      {"cfg as a short array", edit([](Ordered& d) { d["cfg"] = Ordered::array({480, 1.0, 720, 11}); })},
      {"cue as a short array", edit([](Ordered& d) { d["cues"][0] = Ordered::array({"yellowing"}); })},
      {"state as a short array",
       [&] {
         // Leaves out the last value, so the positions before it still line up and the missing one
         // is what gets refused.
         const Ordered doc = Ordered::parse(good);
         Ordered arr = Ordered::array();
         for (const auto& [key, value] : doc.items())
           if (key != "rng") arr.push_back(value);
         return arr.dump();
       }()},
      {"rng above 64 bits", std::string(good).replace(good.find("\"rng\":18446744073709551615"), 26,
                                                       "\"rng\":18446744073709551616")},
      {"overflowing number", std::string(good).replace(good.find("\"clock\":"), 8, "\"clock\":1e999,\"x\":")},
      {"duplicate key", "{\"drum\":1," + good.substr(1)},
      {"duplicate key in cfg", std::string(good).replace(good.find("\"cfg\":{") , 7, "\"cfg\":{\"seed\":1,")},
      {"trailing text", good + " x"},
      {"two values", good + good},
      {"truncated", good.substr(0, good.size() - 1)},
      {"null", "null"},
      {"empty", ""},
      {"a number", "17"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(SimDevice::restore(c.text).has_value()) << c.what << ": " << c.text;
  }
}

TEST(SimState, NonFiniteNumbersNeverReachTheState) {
  // Extreme but finite states overflow the model; the state then holds
  // still instead of filling with infinities, and stays savable.
  struct Case {
    const char* what;
    std::function<void(SimState&)> set;
  };
  // The values fit in a double, so they survive saving and restoring, but products or differences
  // formed from them in the model can overflow.
  const Case cases[] = {
      {"giant batch", [](SimState& s) { s.cfg.batch_g = 1e300; }},
      {"giant heat bias", [](SimState& s) { s.cfg.heat_bias = 1e306; }},
      {"giant drum", [](SimState& s) { s.drum = 1e308; }},
      {"giant water", [](SimState& s) { s.water = 1e306; }},
      {"giant negative probe", [](SimState& s) { s.probe = -1e308; }},
  };
  for (const auto& c : cases) {
    // Empty and charged drums follow different equations, so each extreme value is tried in both.
    for (bool charged : {false, true}) {
      SimState s = make_sim().state();
      c.set(s);
      if (charged) s.charged_at = 0;
      SimDevice sim = with_state(s);
      for (int i = 0; i < 600; ++i) {
        const Reading r = read_ok(sim, 1);
        ASSERT_TRUE(std::isfinite(r.bt) && std::isfinite(r.et)) << c.what << " tick " << i;
      }
      EXPECT_TRUE(all_finite(sim.state())) << c.what;
      // Saving after 600 ticks shows that the resulting state is still acceptable to restore and
      // comes back equal.
      auto again = SimDevice::restore(*sim.save_state());
      ASSERT_TRUE(again.has_value()) << c.what;
      EXPECT_EQ(again->state(), sim.state());
    }
  }
  // A non-finite optional time is written as null and comes back absent.
  SimState s = make_sim().state();
  s.fc_at = kInf;
  const std::string text = json::to_text(s);
  EXPECT_NE(text.find(R"("fc_at":null)"), std::string::npos);
  auto back = SimDevice::restore(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->state().fc_at.has_value());
  // In a required field it cannot be restored.
  s = make_sim().state();
  s.bean = kNaN;
  EXPECT_FALSE(SimDevice::restore(json::to_text(s)).has_value());
}

}  // namespace
}  // namespace zuvod
