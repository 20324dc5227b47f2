/*
 * Checks the temperature curve that PlanCurve derives from a plan's milestones. The curve falls
 * from the charge temperature to the turning point, then rises through yellowing and first crack,
 * with tau chosen so that it also meets the drop where possible. The tests cover a plan that fits,
 * two fallbacks, the falling part, and the agreement between bt and ror, which is given in degrees
 * per minute.
 */
#include "core/curve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/planner.h"

namespace zuvod {
namespace {

Plan milestones(double charge, Point tp, Point yellow, Point first_crack, Point drop) {
  Plan p;
  p.charge_temp = charge;
  p.tp = tp;
  p.yellow = yellow;
  p.first_crack = first_crack;
  p.drop = drop;
  return p;
}

// The drop is met only as closely as the bisection gets.
constexpr double kFitTolerance = 1e-6;

TEST(PlanCurve, FitsAPlanWhoseDropCanBeMet) {
  const Plan plan = milestones(205, {85, 92}, {250, 150}, {460, 195}, {560, 205});
  const PlanCurve curve(plan);

  EXPECT_NEAR(curve.tau, 1152.9, 0.05);
  EXPECT_NEAR(curve.a, 1.1382, 5e-5);
  EXPECT_NEAR(curve.b, -0.6875, 5e-5);
  EXPECT_EQ(curve.charge_temp, 205);
  EXPECT_EQ(curve.tp_t, 85);
  EXPECT_EQ(curve.tp_bt, 92);

  EXPECT_EQ(curve.bt(0), 205);
  EXPECT_EQ(curve.bt(85), 92);
  // Yellowing and first crack are met almost to rounding error, while the drop depends on the
  // search for tau and so gets the wider tolerance.
  EXPECT_NEAR(curve.bt(250), 150, 1e-9);
  EXPECT_NEAR(curve.bt(460), 195, 1e-9);
  EXPECT_NEAR(curve.bt(560), 205, kFitTolerance);
  EXPECT_NEAR(curve.ror(250), 17.93, 0.005);
  EXPECT_NEAR(curve.ror(460), 8.08, 0.005);
}

TEST(PlanCurve, FallsBackToAFixedTauWhenTheDropHasNoBracket) {
  const Plan plan = milestones(200, {90, 95}, {270, 150}, {480, 196}, {570, 208});
  const PlanCurve curve(plan);

  // Tau takes its fixed value, and a and b are still solved for yellowing and first crack. The
  // drop comes out at about 212 instead of 208.
  EXPECT_EQ(curve.tau, 250);
  EXPECT_NEAR(curve.a, 0.2710, 5e-5);
  EXPECT_NEAR(curve.b, 0.1298, 5e-5);
  EXPECT_NEAR(curve.bt(270), 150, 1e-9);
  EXPECT_NEAR(curve.bt(480), 196, 1e-9);
  EXPECT_NEAR(curve.bt(570), 212.0, 0.05) << "misses the drop instead";
}

TEST(PlanCurve, StaysAtTheTurningPointWhenYellowAndCrackGiveNoFit) {
  // Yellowing and first crack on the turning point leave nothing to fit.
  const Plan plan = milestones(200, {90, 95}, {90, 150}, {90, 196}, {570, 208});
  const PlanCurve curve(plan);
  // Zero coefficients leave a flat line at 95 from the turning point on, rather than a division by
  // zero spreading through the results.
  EXPECT_EQ(curve.a, 0);
  EXPECT_EQ(curve.b, 0);
  for (double t : {90.0, 200.0, 570.0, 5000.0}) {
    EXPECT_EQ(curve.bt(t), 95) << t;
    EXPECT_EQ(curve.ror(t), 0) << t;
  }
}

TEST(PlanCurve, BeforeTheTurningPointTheCurveFalls) {
  const Plan plan = milestones(205, {85, 92}, {250, 150}, {460, 195}, {560, 205});
  const PlanCurve curve(plan);
  // This is the starting slope of a fall shaped like (1 - t / 85)^2.5, times 60 to get minutes:
  // about -199.4 degrees per minute.
  const double charge_ror = -(205.0 - 92) * 2.5 / 85 * 60;

  struct Case {
    double t;
    double bt;
    double ror;
  };
  const Case cases[] = {
      {-100, 205, charge_ror},
      {0, 205, charge_ror},
      {85, 92, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(curve.bt(c.t), c.bt) << c.t;
    EXPECT_DOUBLE_EQ(curve.ror(c.t), c.ror) << c.t;
  }

  double previous_bt = curve.bt(0);
  double previous_ror = curve.ror(0);
  for (double t = 5; t < 85; t += 5) {
    EXPECT_LT(curve.bt(t), previous_bt) << t;
    EXPECT_LT(curve.ror(t), 0) << t;
    EXPECT_GT(curve.ror(t), previous_ror) << "tends to 0 towards the turning point, t=" << t;
    previous_bt = curve.bt(t);
    previous_ror = curve.ror(t);
  }
  // The slope must approach 0 from both sides, so the two pieces join without a kink.
  EXPECT_NEAR(curve.ror(85 - 1e-9), 0, 1e-7);
  EXPECT_NEAR(curve.ror(85 + 1e-9), 0, 1e-7);
}

TEST(PlanCurve, RateOfRiseIsTheSlopeOfTheTemperature) {
  const PlanCurve curve(milestones(205, {85, 92}, {250, 150}, {460, 195}, {560, 205}));
  for (double t : {20.0, 60.0, 100.0, 250.0, 400.0, 555.0}) {
    const double h = 1e-3;
    // A central difference gives degrees per second, hence the factor 60. The sample times avoid
    // 85, where the two pieces meet.
    const double slope_per_minute = (curve.bt(t + h) - curve.bt(t - h)) / (2 * h) * 60;
    EXPECT_NEAR(curve.ror(t), slope_per_minute, 1e-4) << t;
  }
}

// The built-in rule plans all give the drop a bracket.
TEST(PlanCurve, PassesThroughTheMilestonesOfRulePlans) {
  for (const char* process : {"水洗", "日晒"})
    for (FlavorStyle style : {FlavorStyle::bright, FlavorStyle::balanced, FlavorStyle::sweet})
      for (double batch : {300.0, 600.0, 1200.0}) {
        BeanInfo bean;
        bean.name = "b";
        bean.process = process;
        const Plan plan = planner::rules_plan(bean, {style, ""}, batch);
        const PlanCurve curve(plan);
        EXPECT_EQ(curve.bt(0), plan.charge_temp);
        EXPECT_EQ(curve.bt(plan.tp.t), plan.tp.bt);
        EXPECT_NEAR(curve.bt(plan.yellow.t), plan.yellow.bt, 1e-9);
        EXPECT_NEAR(curve.bt(plan.first_crack.t), plan.first_crack.bt, 1e-9);
        EXPECT_NEAR(curve.bt(plan.drop.t), plan.drop.bt, kFitTolerance) << process << batch;
      }
}

TEST(PlanCurve, IgnoresTheSteps) {
  // Steps with extreme power and airflow must leave the coefficients exactly equal, since the fit
  // rests on milestones alone.
  Plan plan = milestones(205, {85, 92}, {250, 150}, {460, 195}, {560, 205});
  const PlanCurve without(plan);
  plan.ops = {{0, 100, 0, std::nullopt, "", 0, 0, 0}, {300, 0, 100, 5, "", 0, 0, 0}};
  const PlanCurve with(plan);
  EXPECT_EQ(with.a, without.a);
  EXPECT_EQ(with.b, without.b);
  EXPECT_EQ(with.tau, without.tau);
}

}  // namespace
}  // namespace zuvod
