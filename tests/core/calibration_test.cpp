/*
 * Pins down how calibration changes are read, limited, stored and applied to a roast plan. The
 * tests follow the path of the data: a CalChange is bounded by clamp_for, adopt folds it into a
 * CalibrationState, for_flavor filters that state for a style, and apply writes it into a Plan
 * with one note per effect. Targets hold absolute values for temperatures and phase lengths, while
 * offsets for power, airflow and drum are added to steps. The JSON tests then fix the text form of
 * both types. Most plan tests start from base_plan, so its numbers underlie many expected values.
 */
#include "core/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvod {
namespace {

using calibration::apply;
using calibration::current;

// NaN compares unequal even to itself, so the tests look for its effect, such as a delta of 0 or a
// null in the JSON, and never compare a result with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The note is built from the time truncated to whole seconds, so a step at 60.4 is noted "n60".
// That lets a comparison of whole steps notice a note that moved to another step.
PlanOp step(double t, double power, double airflow, std::optional<double> drum = std::nullopt) {
  PlanOp op;
  op.t = t;
  op.power = power;
  op.airflow = airflow;
  op.drum = drum;
  op.note = "n" + std::to_string(static_cast<int>(t));
  return op;
}

// Turning point 90 s, yellowing 270 s, first crack 480 s, drop 570 s.
Plan base_plan() {
  // The milestones give 270 s of drying, 480 - 270 = 210 s of Maillard and 570 - 480 = 90 s of
  // development. Each phase has two steps, counting development from 45 s before first crack (435
  // s), so 450 and 520 are its steps. Changing a number here shifts expected values throughout the
  // apply tests.
  Plan p;
  p.charge_temp = 200;
  p.tp = {90, 95};
  p.yellow = {270, 150};
  p.first_crack = {480, 196};
  p.drop = {570, 208};
  p.ops = {step(0, 75, 30), step(150, 70, 40), step(270, 60, 50), step(390, 50, 60), step(450, 45, 70), step(520, 40, 80)};
  p.source = "rules";
  return p;
}

std::vector<double> times(const Plan& p) {
  std::vector<double> out;
  for (const auto& op : p.ops) out.push_back(op.t);
  return out;
}

// With from left at 0, a target change would be adopted as the bare delta, so tests that depend on
// the starting value pass it explicitly. The fixed id is enough because no test here tells changes
// apart by it.
CalChange change(CalKind kind, double delta, double from = 0, CalScope scope = CalScope::bean) {
  CalChange c;
  c.id = "c";
  c.kind = kind;
  c.delta = delta;
  c.from = from;
  c.scope = scope;
  return c;
}

// ---- kinds ------------------------------------------------------------------

TEST(CalKindNames, ParseIsExactAndFollowsKindOrder) {
  // The array index doubles as the expected enum value, so the list must stay in declaration
  // order. Reordering the enum breaks this test, and the kind-ordered JSON and notes below would
  // change with it.
  const char* names[] = {"charge_temp",    "drying_time",    "maillard_time",    "dev_time",
                         "drop_temp",      "power_drying",   "power_maillard",   "power_dev",
                         "airflow_drying", "airflow_maillard", "airflow_dev",    "drum"};
  for (int i = 0; i < 12; ++i) {
    auto kind = calibration::parse_kind(names[i]);
    ASSERT_TRUE(kind.has_value()) << names[i];
    EXPECT_EQ(static_cast<int>(*kind), i) << names[i];
  }
  // Nothing is trimmed or case-folded. "first_crack" is a milestone of the plan but not something
  // that can be calibrated, so it is refused too.
  for (const char* text : {"", "Drum", "DRUM", " drum", "drum ", "first_crack"})
    EXPECT_FALSE(calibration::parse_kind(text).has_value()) << '"' << text << '"';
  EXPECT_EQ(calibration::label(CalKind::power_dev), "一爆前后火力");
  EXPECT_EQ(calibration::label(CalKind::drum), "滚筒转速");
}

// Phase lengths are differences of milestones, while control values come from the latest step at
// or before a moment in the phase. The development values 45 and 70 belong to the step at 450,
// which is in force at first crack (480). At 435, where offsets begin to count as development, the
// step from 390 with 50 and 60 would still be in force.
TEST(CalKindCurrent, ReadsMilestonesPhasesAndTheStepInForce) {
  Plan p = base_plan();
  p.ops[0].drum = 6.5;
  const struct {
    CalKind kind;
    double value;
  } cases[] = {
      {CalKind::charge_temp, 200},   {CalKind::drying_time, 270},    {CalKind::maillard_time, 210},
      {CalKind::dev_time, 90},       {CalKind::drop_temp, 208},      {CalKind::power_drying, 75},
      {CalKind::power_maillard, 60}, {CalKind::power_dev, 45},       {CalKind::airflow_drying, 30},
      {CalKind::airflow_maillard, 50}, {CalKind::airflow_dev, 70},   {CalKind::drum, 6.5},
  };
  for (const auto& c : cases) EXPECT_EQ(current(c.kind, p), c.value) << calibration::label(c.kind);
}

TEST(CalKindCurrent, StepKindsWithoutAStepInForce) {
  Plan late = base_plan();
  late.ops = {step(30, 66, 33), step(300, 55, 44)};
  EXPECT_EQ(current(CalKind::power_drying, late), 66);  // nothing yet at charge: the first step
  EXPECT_EQ(current(CalKind::drum, late), 0);          // the step has no drum value

  Plan nudged = base_plan();
  // Without a tolerance the step would miss the moment of yellowing and the one at 150 s would
  // answer with 70.
  nudged.ops[2].t = 270 + 5e-10;  // a hair after yellowing still counts as in force
  EXPECT_EQ(current(CalKind::power_maillard, nudged), 60);

  // With no steps there is nothing to fall back on, so the step kinds read 0. The phase lengths
  // depend on milestones alone and stay available.
  Plan empty = base_plan();
  empty.ops.clear();
  for (CalKind kind : {CalKind::power_drying, CalKind::power_maillard, CalKind::power_dev, CalKind::airflow_drying,
                       CalKind::airflow_maillard, CalKind::airflow_dev, CalKind::drum})
    EXPECT_EQ(current(kind, empty), 0) << calibration::label(kind);
  EXPECT_EQ(current(CalKind::dev_time, empty), 90);
}

// ---- clamp_for --------------------------------------------------------------------

TEST(CalChangeClamp, BoundsAndRoundsEachKind) {
  // Each delta is first limited by its kind, then by the room left from the starting value, then
  // rounded. For power_dev, 95 + 12 would pass 100, so 5 remains. Temperatures round to 0.5: -3.26
  // / 0.5 = -6.52 becomes -7 steps, or -3.5. Times, power and airflow round to whole numbers. The
  // drum may move four of its steps, so a step of 0.5 allows 2. Without a range the drum limit is
  // 2 and rounding is to one decimal.
  const std::optional<DrumRange> drum_range = DrumRange{10, 0.5};
  const std::optional<DrumRange> fine_range = DrumRange{10, 0.1};
  const std::optional<DrumRange> none;
  const struct {
    CalKind kind;
    double from;
    double delta;
    std::optional<DrumRange> range;
    double expected;
  } cases[] = {
      {CalKind::charge_temp, 200, 12.3, none, 8},
      {CalKind::charge_temp, 200, -3.26, none, -3.5},
      {CalKind::charge_temp, 200, 2.25, none, 2.5},  // halves away from zero
      {CalKind::charge_temp, 200, -2.25, none, -2.5},
      {CalKind::charge_temp, 300, 5, none, 5},  // targets have no 0–100 bound
      {CalKind::drying_time, 270, 52.5, none, 40},
      {CalKind::drying_time, 270, 12.5, none, 13},
      {CalKind::maillard_time, 210, -50, none, -45},
      {CalKind::dev_time, 90, 60, none, 45},
      {CalKind::drop_temp, 208, -7, none, -4},
      {CalKind::drop_temp, 208, kInf, none, 4},
      {CalKind::power_dev, 95, 12, none, 5},
      {CalKind::power_drying, 99.4, 5, none, 1},  // rounding may step just past the control's range
      {CalKind::power_maillard, 50, -22, none, -15},
      {CalKind::airflow_drying, 3, -10, none, -3},
      {CalKind::airflow_dev, 50, 25, none, 20},
      {CalKind::airflow_maillard, 50, 2.5, none, 3},
      {CalKind::drum, 7.5, 3.2, drum_range, 2},
      {CalKind::drum, 7.5, -0.74, drum_range, -0.5},
      {CalKind::drum, 9.5, 2, drum_range, 0.5},
      {CalKind::drum, 7.5, 0.3, fine_range, 0.3},  // 0.3 / 0.1 is a hair under 3 steps
      {CalKind::drum, 7.5, -0.3, fine_range, -0.3},
      {CalKind::drum, 7.5, 2.46, none, 2},
      {CalKind::drum, 7.5, 1.26, none, 1.3},
      {CalKind::drum, 0.5, -1, none, -0.5},  // never below zero, no ceiling without a range
      {CalKind::drum, 100, 2, none, 2},
      {CalKind::drum, 5, -5, DrumRange{3, 1}, -3},  // the limit is the max when 4 steps exceed it
  };
  for (const auto& c : cases) {
    CalChange ch = change(c.kind, c.delta, c.from);
    ch.clamp_for(c.range);
    // The comparison is exact on purpose. For the 0.1 drum step, 3 * 0.1 gives 0.30000000000000004
    // in doubles, so a result built by that product would not equal the expected 0.3.
    EXPECT_EQ(ch.delta, c.expected) << calibration::label(c.kind) << " from " << c.from << " delta " << c.delta;
  }
}

// Values that leave no meaningful bound or step turn into a delta of 0, which adopt then skips. An
// infinite delta is different: with a finite starting value it is simply cut to the limit, as the
// drop_temp case in the table above shows with 4.
TEST(CalChangeClamp, UnusableInputBecomesNoChange) {
  const struct {
    const char* what;
    CalKind kind;
    double from;
    double delta;
    std::optional<DrumRange> range;
  } cases[] = {
      {"NaN delta", CalKind::charge_temp, 200, kNaN, std::nullopt},
      {"NaN from", CalKind::power_drying, kNaN, 5, std::nullopt},
      {"infinite from", CalKind::drum, kInf, 1, std::nullopt},
      {"zero drum step", CalKind::drum, 5, 1, DrumRange{10, 0}},
      {"negative drum step", CalKind::drum, 5, 1, DrumRange{10, -1}},
      {"NaN drum max", CalKind::drum, 5, 1, DrumRange{kNaN, 0.5}},
      {"negative drum max", CalKind::drum, 5, -1, DrumRange{-3, 0.5}},
  };
  for (const auto& c : cases) {
    CalChange ch = change(c.kind, c.delta, c.from);
    ch.clamp_for(c.range);
    EXPECT_EQ(ch.delta, 0) << c.what;
  }
  // A broken drum range concerns the drum only.
  CalChange power = change(CalKind::power_drying, 4, 50);
  power.clamp_for(DrumRange{10, 0});
  EXPECT_EQ(power.delta, 4);
}

// clamp_for also settles the scope. A machine-wide drop temperature makes no sense as an offset,
// so a target is moved to the bean, whereas a power change may describe either the bean or the
// machine.
TEST(CalChangeClamp, TargetsBelongToTheBeanOffsetsKeepTheirScope) {
  CalChange drop = change(CalKind::drop_temp, 2, 208, CalScope::machine);
  drop.clamp_for(std::nullopt);
  EXPECT_EQ(drop.scope, CalScope::bean);
  CalChange power = change(CalKind::power_dev, 2, 40, CalScope::machine);
  power.clamp_for(std::nullopt);
  EXPECT_EQ(power.scope, CalScope::machine);
}

// ---- adopt and for_flavor ----------------------------------------------------------

TEST(CalibrationAdopt, TakesEnabledNonZeroChangesInOrder) {
  // One change is switched off and the other has no effect, so the list counts as empty. The style
  // must stay unset as well, because a recorded style would make for_flavor treat later targets as
  // bound to it.
  CalChange disabled = change(CalKind::charge_temp, 3, 200);
  disabled.enabled = false;
  CalibrationState s;
  s.adopt({disabled, change(CalKind::drop_temp, 0, 208)}, FlavorStyle::bright);
  EXPECT_EQ(s, CalibrationState{});  // no flavor either: nothing was adopted

  // A target is from + delta and a later change of the same kind replaces the earlier one. The
  // drying changes give 270 + 10 = 280 and then 270 - 20 = 250; they are not summed to 260. The
  // charge temperature asks for machine scope, yet still lands in the targets as 204.
  s.adopt({change(CalKind::drying_time, 10, 270), change(CalKind::drying_time, -20, 270),
           change(CalKind::charge_temp, 4, 200, CalScope::machine)},
          FlavorStyle::sweet);
  EXPECT_EQ(s.targets, (CalMap{{CalKind::charge_temp, 204}, {CalKind::drying_time, 250}}));
  EXPECT_EQ(s.flavor, FlavorStyle::sweet);
  EXPECT_TRUE(s.machine_offsets.empty());
}

TEST(CalibrationAdopt, OffsetsAccumulateInTheirScopeAndSaturate) {
  CalibrationState s;
  // Offsets add up instead of replacing each other, and the sum is held within ±30. Drying power
  // goes 15, 25, 35 and is cut to 30; development airflow reaches -35 and is cut to -30. The
  // starting values play no part in the stored numbers.
  s.adopt({change(CalKind::power_drying, 15, 70), change(CalKind::power_drying, 10, 70),
           change(CalKind::power_drying, 10, 70), change(CalKind::airflow_dev, -20, 60),
           change(CalKind::airflow_dev, -15, 60), change(CalKind::power_dev, 5, 45, CalScope::machine)},
          FlavorStyle::balanced);
  EXPECT_EQ(s.bean_offsets, (CalMap{{CalKind::power_drying, 30}, {CalKind::airflow_dev, -30}}));
  EXPECT_EQ(s.machine_offsets, (CalMap{{CalKind::power_dev, 5}}));
  EXPECT_FALSE(s.flavor.has_value());  // offsets carry no style
}

// A NaN in either the delta or the starting value would make the target NaN, and a NaN offset
// would spoil the running sum. JSON writes non-finite numbers as null, which a map of numbers
// refuses to read, so one such value would make the whole saved state unreadable.
TEST(CalibrationAdopt, NeverStoresAValueThatCannotBeWritten) {
  CalibrationState s;
  s.adopt({change(CalKind::charge_temp, kNaN, 200), change(CalKind::dev_time, 5, kNaN),
           change(CalKind::power_drying, kNaN, 50)},
          FlavorStyle::bright);
  EXPECT_EQ(s, CalibrationState{});
  auto back = json::from_text<CalibrationState>(json::to_text(s));
  ASSERT_TRUE(back.ok()) << back.error();
}

TEST(CalibrationForFlavor, SetsAsideStyleBoundTargetsOnlyForAnotherStyle) {
  CalibrationState s;
  s.targets = {{CalKind::charge_temp, 204}, {CalKind::maillard_time, 200}, {CalKind::drop_temp, 207}};
  s.bean_offsets = {{CalKind::power_dev, -5}};

  // Without a recorded style there is nothing to disagree with, so the targets pass through for
  // whichever style is asked.
  auto unset = s.for_flavor(FlavorStyle::bright);
  EXPECT_EQ(unset.state, s);
  EXPECT_TRUE(unset.set_aside.empty());

  s.flavor = FlavorStyle::balanced;
  auto same = s.for_flavor(FlavorStyle::balanced);
  EXPECT_EQ(same.state, s);
  EXPECT_TRUE(same.set_aside.empty());

  // Added after the drop temperature, yet expected before it in set_aside, which is listed in kind
  // order.
  s.targets[CalKind::dev_time] = 100;
  const CalibrationState before = s;
  // Development time and drop temperature are the targets held back when the styles differ; charge
  // temperature and Maillard time stay in use. The returned state keeps its own style, balanced,
  // rather than taking on the requested one, and the original is left untouched so that the
  // targets come back when its style is chosen again.
  auto other = s.for_flavor(FlavorStyle::sweet);
  EXPECT_EQ(other.set_aside, (std::vector<CalKind>{CalKind::dev_time, CalKind::drop_temp}));
  EXPECT_EQ(other.state.targets, (CalMap{{CalKind::charge_temp, 204}, {CalKind::maillard_time, 200}}));
  EXPECT_EQ(other.state.flavor, FlavorStyle::balanced);
  EXPECT_EQ(other.state.bean_offsets, s.bean_offsets);
  EXPECT_EQ(s, before);

  s.targets.erase(CalKind::dev_time);
  EXPECT_EQ(s.for_flavor(FlavorStyle::bright).set_aside, (std::vector<CalKind>{CalKind::drop_temp}));
}

// ---- apply -------------------------------------------------------------------------

TEST(CalibrationApply, EmptyStateOnlyNormalisesAndDropsOldNotes) {
  Plan p = base_plan();
  // This step is out of time order, has fractional values and an airflow above 100, which gives
  // normalize something to do. The expected plan is built with normalize itself, so the test fixes
  // that apply calls it, not how it rounds.
  p.ops.push_back(step(60.4, 54.5, 120));
  p.applied = {"入豆温 201.0°C（本豆校准）"};
  p.source = "ai";
  Plan expected = p;
  expected.applied.clear();
  expected.normalize();
  EXPECT_EQ(apply(p, CalibrationState{}), expected);
}

TEST(CalibrationApply, TemperatureTargetsAndNoteOrder) {
  CalibrationState s;
  // The drop target of 190 lies below first crack at 196, so the plan gets 197 and the note
  // reports this corrected value. Phase notes behave differently and show the requested target.
  // The notes come in the order charge, drop, phase times, offsets, which is not the order of the
  // kinds.
  s.targets = {{CalKind::charge_temp, 203.25}, {CalKind::dev_time, 120}, {CalKind::drop_temp, 190}};
  s.bean_offsets = {{CalKind::power_drying, 5}};
  Plan out = apply(base_plan(), s);
  EXPECT_EQ(out.charge_temp, 203.3);  // the plan rounds halves away from zero ...
  EXPECT_EQ(out.drop.bt, 197);        // never below first crack + 1
  EXPECT_EQ(out.applied, (std::vector<std::string>{
                             "入豆温 203.2°C（本豆校准）",  // ... the note takes the nearest decimal, ties to even
                             "出豆温 197.0°C（本豆校准）",
                             "发展时间 2:00（本豆校准）",
                             "脱水段火力 +5%（本豆校准）",
                         }));
  EXPECT_EQ(out.source, "calibrated");
}

TEST(CalibrationApply, PhaseTargetsStretchEverySpan) {
  CalibrationState s;
  s.targets = {{CalKind::drying_time, 300}, {CalKind::maillard_time, 240}, {CalKind::dev_time, 100}};
  Plan p = base_plan();
  // Steps at or before the turning point must keep their times, so one is placed before it and one
  // exactly on it. The step at 600 lies after the drop and tests the tail.
  p.ops.insert(p.ops.begin() + 1, {step(60, 75, 30), step(90, 75, 35)});
  p.ops.push_back(step(600, 0, 100));
  Plan out = apply(p, s);
  // Each span between milestones is scaled on its own. The step at 150 becomes 90 + 60 * 210 / 180
  // = 160, the one at 390 becomes 300 + 120 * 240 / 210 = 437.1, rounded to 437, and the one at
  // 520 becomes 540 + 40 * 100 / 90 = 584.4, rounded to 584. After the drop, steps shift without
  // scaling: the drop moves from 570 to 640, so 600 becomes 670.
  EXPECT_EQ(times(out), (std::vector<double>{0, 60, 90, 160, 300, 437, 506, 584, 670}));
  EXPECT_EQ(out.tp, (Point{90, 95}));
  EXPECT_EQ(out.yellow, (Point{300, 150}));
  EXPECT_EQ(out.first_crack, (Point{540, 196}));
  EXPECT_EQ(out.drop, (Point{640, 208}));
  EXPECT_EQ(out.applied, (std::vector<std::string>{"脱水时间 5:00（本豆校准）", "梅纳阶段 4:00（本豆校准）",
                                                   "发展时间 1:40（本豆校准）"}));
}

TEST(CalibrationApply, PhasesKeepMinimumLengthsButNotesShowTheTargets) {
  CalibrationState s;
  // The minimum lengths build on each other: yellowing at 90 + 30 = 120, first crack 60 s later at
  // 180 and the drop 30 s after that at 210. This keeps the milestones in order however short the
  // targets are.
  s.targets = {{CalKind::drying_time, 100}, {CalKind::maillard_time, 40}, {CalKind::dev_time, 10}};
  Plan out = apply(base_plan(), s);
  EXPECT_EQ(out.yellow.t, 120);  // turning point + 30 s
  EXPECT_EQ(out.first_crack.t, 180);
  EXPECT_EQ(out.drop.t, 210);
  EXPECT_EQ(out.applied, (std::vector<std::string>{"脱水时间 1:40（本豆校准）", "梅纳阶段 0:40（本豆校准）",
                                                   "发展时间 0:10（本豆校准）"}));
}

TEST(CalibrationApply, DevTargetMovesOnlyWhatFollowsFirstCrack) {
  CalibrationState s;
  // The step at 520 moves to 480 + 40 * 120 / 90 = 533.3, rounded to 533. The step at 450 keeps
  // its time, although offsets count it as development, because stretching starts at first crack
  // itself.
  s.targets = {{CalKind::dev_time, 120}};
  Plan out = apply(base_plan(), s);
  EXPECT_EQ(times(out), (std::vector<double>{0, 150, 270, 390, 450, 533}));
  EXPECT_EQ(out.first_crack.t, 480);
  EXPECT_EQ(out.drop.t, 600);
}

// Comparing whole plans also covers the notes and the source: a target that is already met leaves
// no note, and the plan is not marked as calibrated.
TEST(CalibrationApply, TargetEqualToThePlanChangesNothing) {
  CalibrationState s;
  s.targets = {{CalKind::drying_time, 270}, {CalKind::maillard_time, 210}};
  Plan out = apply(base_plan(), s);
  EXPECT_EQ(out, base_plan());
}

TEST(CalibrationApply, OffsetsFollowThePhaseOfEachStep) {
  CalibrationState s;
  // Bean and machine offsets of one kind are added before the limit is applied, giving development
  // airflow 10 + 25 = 35.
  s.bean_offsets = {{CalKind::power_drying, 5}, {CalKind::airflow_dev, 10}};
  s.machine_offsets = {{CalKind::power_maillard, -3}, {CalKind::airflow_dev, 25}};
  Plan p = base_plan();
  p.ops.insert(p.ops.begin() + 4, {step(434, 48, 62), step(435, 48, 65)});  // development starts 45 s before first crack
  Plan out = apply(p, s);
  const struct {
    // The adjust fields record what really changed, not what was asked. At 450 the airflow 70 + 35
    // is cut to 100, so the adjust is 30; at 520 it is 20. The step at 270 already counts as
    // Maillard, and 434 still does, so its power falls by 3 while 435 keeps its 48.
    double t, power, airflow, power_adjust, airflow_adjust;
  } expected[] = {
      {0, 80, 30, 5, 0},   {150, 75, 40, 5, 0},  {270, 57, 50, -3, 0},   {390, 47, 60, -3, 0},
      {434, 45, 62, -3, 0}, {435, 48, 100, 0, 35}, {450, 45, 100, 0, 30}, {520, 40, 100, 0, 20},
  };
  ASSERT_EQ(out.ops.size(), std::size(expected));
  for (std::size_t i = 0; i < out.ops.size(); ++i) {
    const auto& op = out.ops[i];
    const auto& e = expected[i];
    EXPECT_EQ(op.t, e.t);
    EXPECT_EQ(op.power, e.power) << "at " << e.t;
    EXPECT_EQ(op.airflow, e.airflow) << "at " << e.t;
    EXPECT_EQ(op.power_adjust, e.power_adjust) << "at " << e.t;
    EXPECT_EQ(op.airflow_adjust, e.airflow_adjust) << "at " << e.t;
  }
  // Offset notes go by kind and, within a kind, bean before machine. They state the full offsets,
  // even where a step could take up just part of them.
  EXPECT_EQ(out.applied, (std::vector<std::string>{"脱水段火力 +5%（本豆校准）", "转黄后火力 -3%（本机校正）",
                                                   "发展段风门 +10%（本豆校准）", "发展段风门 +25%（本机校正）"}));
}

TEST(CalibrationApply, OffsetsSpareStepsWithTheHeaterOffAndFloorPowerAtFive) {
  CalibrationState s;
  s.bean_offsets = {{CalKind::power_drying, -30}, {CalKind::airflow_drying, 10}, {CalKind::drum, 1}};
  Plan p = base_plan();
  // The first step would fall to 20 - 30 = -10, so it stops at 5 and records -15. The second has
  // the heater off and is left alone entirely: neither its airflow nor its drum speed moves,
  // although offsets for both exist. The third lies after yellowing and has no drum value, so none
  // of the three offsets reaches it.
  p.ops = {step(0, 20, 30, 4), step(60, 0, 50, 3), step(300, 60, 50)};
  p.ops[2].power_adjust = 3;  // from an earlier calibration
  Plan out = apply(p, s);
  EXPECT_EQ(out.ops[0].power, 5);
  EXPECT_EQ(out.ops[0].power_adjust, -15);
  EXPECT_EQ(out.ops[0].airflow, 40);
  EXPECT_EQ(out.ops[0].drum, 5);
  EXPECT_EQ(out.ops[1], p.ops[1]);
  EXPECT_EQ(out.ops[2], p.ops[2]);  // no Maillard offset: the earlier adjust stays
}

TEST(CalibrationApply, OffsetsThatCancelStillWriteBothNotes) {
  CalibrationState s;
  // The zero offset for development power must leave no note, whereas +5 and -5 each get one
  // although their sum leaves the steps as they were. The plan is marked as calibrated because
  // notes were written.
  s.bean_offsets = {{CalKind::power_drying, 5}, {CalKind::power_dev, 0}};
  s.machine_offsets = {{CalKind::power_drying, -5}};
  Plan out = apply(base_plan(), s);
  EXPECT_EQ(out.ops, base_plan().ops);
  EXPECT_EQ(out.applied,
            (std::vector<std::string>{"脱水段火力 +5%（本豆校准）", "脱水段火力 -5%（本机校正）"}));
  EXPECT_EQ(out.source, "calibrated");
}

TEST(CalibrationApply, DrumOffsetsNeedStepsWithADrumValue) {
  CalibrationState s;
  s.bean_offsets = {{CalKind::drum, -0.5}};
  s.machine_offsets = {{CalKind::drum, 0.25}};
  // With no step able to take the offset, a note would claim an effect that never happened, so the
  // notes stay empty and the source is kept.
  Plan without = apply(base_plan(), s);
  EXPECT_TRUE(without.applied.empty());
  EXPECT_EQ(without.source, "rules");

  Plan p = base_plan();
  p.ops[0].drum = 5;
  // The summed offset is -0.5 + 0.25 = -0.25, more than this step has. The speed stops at 0 and
  // the adjust records the -0.2 actually taken away.
  p.ops[2].drum = 0.2;
  Plan out = apply(p, s);
  EXPECT_EQ(out.ops[0].drum, 4.8);  // 4.75, then one decimal by the plan's rounding
  EXPECT_EQ(out.ops[0].drum_adjust, -0.25);
  EXPECT_EQ(out.ops[2].drum, 0);
  EXPECT_EQ(out.ops[2].drum_adjust, -0.2);
  EXPECT_FALSE(out.ops[1].drum.has_value());
  EXPECT_EQ(out.applied, (std::vector<std::string>{"滚筒转速 -0.5（本豆校准）", "滚筒转速 +0.25（本机校正）"}));
}

// ---- JSON --------------------------------------------------------------------------

TEST(CalibrationJson, ChangeReadsWithDefaultsAndWritesAllTenKeys) {
  // Id, kind and delta are the keys an object cannot do without. The other seven get defaults, and
  // writing spells them out in a fixed order, with whole numbers gaining a decimal point.
  auto c = json::from_text<CalChange>(R"({"id":"a","kind":"drum","delta":1})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->kind, CalKind::drum);
  EXPECT_EQ(c->scope, CalScope::bean);
  EXPECT_EQ(c->origin, CalOrigin::ai);
  EXPECT_TRUE(c->enabled);
  EXPECT_FALSE(c->ai_delta.has_value());
  EXPECT_EQ(json::to_text(*c),
            R"({"id":"a","kind":"drum","scope":"bean","delta":1.0,"ai_delta":null,"from":0.0,"reason":"",)"
            R"("expected":"","origin":"ai","enabled":true})");
}

TEST(CalibrationJson, ChangeAcceptsItsAlternativeForms) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"enabled":false,"origin":{"human_added":null},"kind":{"power_dev":null},"delta":-5,"id":"x","ai_delta":null,"note":1})",
       R"({"id":"x","kind":"power_dev","scope":"bean","delta":-5.0,"ai_delta":null,"from":0.0,"reason":"","expected":"","origin":"human_added","enabled":false})"},
      {R"(["y","charge_temp","machine",2.5])",
       R"({"id":"y","kind":"charge_temp","scope":"machine","delta":2.5,"ai_delta":null,"from":0.0,"reason":"","expected":"","origin":"ai","enabled":true})"},
      {R"(["z","drum","bean",0.5,1,7,"r","e","human_edited",false])",
       R"({"id":"z","kind":"drum","scope":"bean","delta":0.5,"ai_delta":1.0,"from":7.0,"reason":"r","expected":"e","origin":"human_edited","enabled":false})"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<CalChange>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(json::to_text(*r), c.written);
  }
}

TEST(CalibrationJson, ChangeRefusesBrokenInput) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"kind":"drum","delta":1})", "missing field `id`"},
      {R"({"kind":"drum"})", "missing field `id`"},
      {R"({"id":"a","delta":1})", "missing field `kind`"},
      {R"({"id":"a","kind":"drum"})", "missing field `delta`"},
      {R"({"id":"a","kind":"Drum","delta":1})",
       "unknown variant `Drum`, expected one of `charge_temp`, `drying_time`, `maillard_time`, `dev_time`, "
       "`drop_temp`, `power_drying`, `power_maillard`, `power_dev`, `airflow_drying`, `airflow_maillard`, "
       "`airflow_dev`, `drum`"},
      {R"({"id":"a","kind":"drum","delta":1,"scope":"Machine"})",
       "unknown variant `Machine`, expected `bean` or `machine`"},
      {R"({"id":"a","kind":"drum","delta":1,"delta":2})", "duplicate field `delta`"},
      {R"(["a","drum"])", "invalid length 2, expected struct CalChange with 10 elements"},
      {R"(["a","drum","bean"])", "invalid length 3, expected struct CalChange with 10 elements"},
      {R"([])", "invalid length 0, expected struct CalChange with 10 elements"},
      {R"(["a","drum","bean",1,null,0,"","","ai",true,1])", "invalid length 11, expected struct CalChange with 10 elements"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<CalChange>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // An absent optional key takes its default, but an explicit null does not stand for one, except
  // for ai_delta, which may be empty. The list also covers an enum object with two keys or a
  // non-null value, text after the closing brace and a bare string.
  for (const char* text : {
           R"({"id":"a","kind":"drum","delta":1,"reason":null})",
           R"({"id":"a","kind":"drum","delta":null})",
           R"({"id":"a","kind":"drum","delta":1,"enabled":null})",
           R"({"id":"a","kind":"drum","delta":1,"from":"3"})",
           R"({"id":"a","kind":"drum","delta":1,"scope":null})",
           R"({"id":"a","kind":{"drum":null,"dev_time":null},"delta":1})",
           R"({"id":"a","kind":{"drum":1},"delta":1})",
           R"({"id":"a","kind":3,"delta":1})",
           R"({"id":"a","kind":"drum","delta":1} x)",
           R"("drum")",
       }) {
    EXPECT_FALSE(json::from_text<CalChange>(text).ok()) << text;
  }
}

TEST(CalibrationJson, StateWritesMapsInKindOrderAndReadsLeniently) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"{}", R"({"flavor":null,"targets":{},"bean_offsets":{},"machine_offsets":{}})"},
      {R"({"targets":{"charge_temp":205}})",
       R"({"flavor":null,"targets":{"charge_temp":205.0},"bean_offsets":{},"machine_offsets":{}})"},
      {R"({"machine_offsets":{},"bean_offsets":{"power_maillard":-5},"targets":{"dev_time":75,"charge_temp":205.0},"flavor":"balanced"})",
       R"({"flavor":"balanced","targets":{"charge_temp":205.0,"dev_time":75.0},"bean_offsets":{"power_maillard":-5.0},"machine_offsets":{}})"},
      {R"({"flavor":{"sweet":null},"targets":{"drum":1,"charge_temp":200,"drum":2},"other":[1]})",
       R"({"flavor":"sweet","targets":{"charge_temp":200.0,"drum":2.0},"bean_offsets":{},"machine_offsets":{}})"},
      {R"({"flavor":null})", R"({"flavor":null,"targets":{},"bean_offsets":{},"machine_offsets":{}})"},
      {R"(["bright",{"drop_temp":205.5}])",
       R"({"flavor":"bright","targets":{"drop_temp":205.5},"bean_offsets":{},"machine_offsets":{}})"},
      {"[]", R"({"flavor":null,"targets":{},"bean_offsets":{},"machine_offsets":{}})"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<CalibrationState>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(json::to_text(*r), c.written);
  }
}

TEST(CalibrationJson, StateRefusesBrokenInput) {
  const struct {
    const char* text;
    const char* message;  // empty: any failure
  } cases[] = {
      {R"({"targets":{"first_crack":200}})",
       "unknown variant `first_crack`, expected one of `charge_temp`, `drying_time`, `maillard_time`, `dev_time`, "
       "`drop_temp`, `power_drying`, `power_maillard`, `power_dev`, `airflow_drying`, `airflow_maillard`, "
       "`airflow_dev`, `drum`"},
      {R"({"targets":{},"targets":{}})", "duplicate field `targets`"},
      {R"({"flavor":"Sweet"})", "unknown variant `Sweet`, expected one of `bright`, `balanced`, `sweet`"},
      {R"({"bean_offsets":{"drum":null}})", ""},
      {R"({"bean_offsets":null})", ""},
      {R"({"machine_offsets":[]})", ""},
      {R"([null,{},{},{},{}])", ""},
      {R"({} {})", ""},
      {"5", ""},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<CalibrationState>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // An empty message starts with the terminating zero, so those cases check just that reading
    // fails and leave the wording open.
    if (*c.message) {
      EXPECT_EQ(r.error(), c.message) << c.text;
    }
  }
}

// JSON has no form for NaN or infinity, so writing gives null and still succeeds. The loss shows
// up on reading, which is why adopt keeps such values out of the state beforehand.
TEST(CalibrationJson, NonFiniteNumbersAreWrittenAsNullAndDoNotReadBack) {
  CalChange c = change(CalKind::dev_time, kNaN, 90);
  const std::string change_text = json::to_text(c);
  EXPECT_NE(change_text.find(R"("delta":null)"), std::string::npos) << change_text;
  EXPECT_FALSE(json::from_text<CalChange>(change_text).ok());

  CalibrationState s;
  s.bean_offsets[CalKind::power_dev] = kInf;
  const std::string state_text = json::to_text(s);
  EXPECT_NE(state_text.find(R"("power_dev":null)"), std::string::npos) << state_text;
  EXPECT_FALSE(json::from_text<CalibrationState>(state_text).ok());
}

TEST(CalibrationJson, OffsetsMapAndChangeListsRoundTrip) {
  // The airflow key appears twice and the last value, -12, wins. Writing sorts by kind, whatever
  // the order of the input.
  auto offsets = json::from_text<CalMap>(R"({"drum":-0.5,"airflow_dev":-10,"power_drying":5,"airflow_dev":-12})");
  ASSERT_TRUE(offsets.ok()) << offsets.error();
  EXPECT_EQ(json::to_text(*offsets), R"({"power_drying":5.0,"airflow_dev":-12.0,"drum":-0.5})");
  EXPECT_EQ(json::to_text(CalMap{}), "{}");
  EXPECT_FALSE(json::from_text<CalMap>(R"({"power":5})").ok());

  CalChange edited = change(CalKind::power_dev, -4, 45, CalScope::machine);
  // Sets the optional and the non-default fields, so the round trip would notice a field that is
  // dropped or reset to its default. The reason adds non-ASCII text.
  edited.ai_delta = -5;
  edited.origin = CalOrigin::human_edited;
  edited.reason = "一爆后 RoR 回升";
  const std::vector<CalChange> list{edited, change(CalKind::charge_temp, 2, 200)};
  auto back = json::from_text<std::vector<CalChange>>(json::to_text(list));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);
}

TEST(CalibrationJson, InMemoryValuesUseAlphabeticalKeysAndReadBack) {
  CalChange c = change(CalKind::drum, 1);
  // to_value yields a tree whose objects dump with sorted keys, unlike to_text, which keeps
  // declaration order. Reading goes by key name, so both forms give back the same change.
  const json::Value v = json::to_value(c);
  EXPECT_EQ(json::dump(v),
            R"({"ai_delta":null,"delta":1.0,"enabled":true,"expected":"","from":0.0,"id":"c","kind":"drum",)"
            R"("origin":"ai","reason":"","scope":"bean"})");
  auto back = json::from_value<CalChange>(v);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);

  CalibrationState s;
  s.flavor = FlavorStyle::bright;
  s.targets = {{CalKind::drop_temp, 205}, {CalKind::charge_temp, 204}};
  s.machine_offsets = {{CalKind::drum, 0.5}, {CalKind::airflow_dev, -3}};
  EXPECT_EQ(json::dump(json::to_value(s)),
            R"({"bean_offsets":{},"flavor":"bright","machine_offsets":{"airflow_dev":-3.0,"drum":0.5},)"
            R"("targets":{"charge_temp":204.0,"drop_temp":205.0}})");
  auto state_back = json::from_value<CalibrationState>(json::to_value(s));
  ASSERT_TRUE(state_back.ok()) << state_back.error();
  EXPECT_EQ(*state_back, s);
}

}  // namespace
}  // namespace zuvod
