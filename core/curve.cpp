#include "core/curve.h"

#include <algorithm>
#include <cmath>

namespace zuvod {

namespace {

// Time constant of the rise of the rate of rise just after the turning point, s.
constexpr double kRise = 8;

// Integral over [0, s] of e^(-u/tau) × (1 − e^(-u/8)).
double g1(double s, double tau) {
  const double k = 1 / tau + 1 / kRise;
  return tau * (1 - std::exp(-s / tau)) - (1 - std::exp(-k * s)) / k;
}

// Integral over [0, s] of (1 − e^(-u/8)).
double g2(double s) { return s - kRise * (1 - std::exp(-s / kRise)); }

struct Weights {
  double a = 0;
  double b = 0;
};

// The curve's shape after the turning point, fixed by where it starts.
struct Fit {
  double s1, d1;  // yellowing: seconds and degrees past the turning point
  double s2, d2;  // first crack
  double s3;      // drop, seconds past the turning point
  double tp_bt, drop_bt;

  // a and b that put the curve through yellowing and first crack.
  Weights through_yellow_and_crack(double tau) const {
    const double g1s1 = g1(s1, tau), g2s1 = g2(s1);
    const double g1s2 = g1(s2, tau), g2s2 = g2(s2);
    const double det = g1s1 * g2s2 - g2s1 * g1s2;
    if (std::fabs(det) < 1e-12) return {};
    return {(d1 * g2s2 - g2s1 * d2) / det, (g1s1 * d2 - g1s2 * d1) / det};
  }

  // How far above the planned drop the curve ends for this tau. Kept in the
  // same arithmetic order as the front end so both find the same bracket.
  double miss_at_drop(double tau) const {
    const Weights w = through_yellow_and_crack(tau);
    return tp_bt + w.a * g1(s3, tau) + w.b * g2(s3) - drop_bt;
  }
};

// -0 counts as negative and a NaN differs from everything.
bool signs_differ(double x, double y) {
  return std::isnan(x) || std::isnan(y) || std::signbit(x) != std::signbit(y);
}

constexpr double kFirstTau = 30;
constexpr double kTauGrowth = 1.05;
constexpr double kLastTau = 3000;
constexpr double kTauWithoutBracket = 250;
constexpr int kBisections = 60;

double search_tau(const Fit& fit) {
  double lo = kFirstTau;
  double miss_lo = fit.miss_at_drop(lo);
  double hi = lo;
  for (;;) {
    const double next = lo * kTauGrowth;
    if (next > kLastTau) return kTauWithoutBracket;
    const double miss_next = fit.miss_at_drop(next);
    if (signs_differ(miss_next, miss_lo)) {
      hi = next;
      break;
    }
    lo = next;
    miss_lo = miss_next;
  }
  for (int i = 0; i < kBisections; ++i) {
    const double mid = (lo + hi) / 2;
    if (signs_differ(fit.miss_at_drop(mid), fit.miss_at_drop(lo)))
      hi = mid;
    else
      lo = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace

PlanCurve::PlanCurve(const Plan& plan)
    : charge_temp(plan.charge_temp), tp_t(plan.tp.t), tp_bt(plan.tp.bt) {
  const Fit fit{plan.yellow.t - tp_t,      plan.yellow.bt - tp_bt, plan.first_crack.t - tp_t,
                plan.first_crack.bt - tp_bt, plan.drop.t - tp_t,     tp_bt,
                plan.drop.bt};
  tau = search_tau(fit);
  const Weights w = fit.through_yellow_and_crack(tau);
  a = w.a;
  b = w.b;
}

double PlanCurve::bt(double t) const {
  if (t < tp_t) {
    const double x = std::max(0.0, 1 - std::max(t, 0.0) / tp_t);
    return tp_bt + (charge_temp - tp_bt) * std::pow(x, 2.5);
  }
  const double s = t - tp_t;
  return tp_bt + a * g1(s, tau) + b * g2(s);
}

double PlanCurve::ror(double t) const {
  if (t < tp_t) {
    const double x = std::max(0.0, 1 - std::max(t, 0.0) / tp_t);
    return -(charge_temp - tp_bt) * 2.5 * std::pow(x, 1.5) / tp_t * 60;
  }
  const double s = t - tp_t;
  return (a * std::exp(-s / tau) + b) * (1 - std::exp(-s / kRise)) * 60;
}

}  // namespace zuvod
