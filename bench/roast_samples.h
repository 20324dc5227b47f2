// The roast a benchmark store is filled with: 1,200 samples 0.5 s apart
// with the readings, rounding and rate of rise of a real recording, its
// events and the plan it followed. `variant` shifts the curve a little.
#pragma once

#include <cmath>
#include <vector>

#include "core/plan.h"
#include "core/session.h"

namespace zuvod::bench_roast {

constexpr int kSamples = 1'200;

// A roast sampled every 0.5 s: probe readings to 0.1 °C as a four-channel
// thermocouple box gives them, the rate of rise unrounded, and drum speed.
inline double tenth(double x) { return std::round(x * 10) / 10; }

inline std::vector<Sample> recorded_samples(int variant) {
  std::vector<Sample> out;
  out.reserve(kSamples);
  const double shift = variant * 0.37;
  for (int i = 0; i < kSamples; ++i) {
    const double t = i * 0.5;
    Sample s;
    s.t = t;
    s.bt = tenth(95 + 110 * (1 - std::exp(-t / 260)) + shift + 0.13 * std::sin(i * 0.7));
    s.et = tenth(215 + 12 * std::sin(t / 90) + 0.21 * std::cos(i * 1.3));
    if (t > 60) s.ror = 18 * std::exp(-(t - 60) / 400) + 0.317 * std::sin(i * 0.91);
    s.power = i < 600 ? 75 : 55;
    s.airflow = i < 400 ? 30 : 45;
    s.drum = 6.5;
    s.dt = tenth(s.bt - 0.4);
    s.it = tenth(s.et - 31.5 + 0.2 * std::sin(i * 0.3));
    s.at = tenth(21.7 + 0.0007 * i);
    out.push_back(s);
  }
  return out;
}

inline std::vector<RoastEvent> roast_events() {
  return {{EventKind::charge, 0, 201.3, 220.1, false},       {EventKind::turning_point, 62, 91.4, 205.3, true},
          {EventKind::yellow, 255, 151.2, 218.4, false},     {EventKind::first_crack, 455, 195.6, 224.8, false},
          {EventKind::drop, 560, 207.9, 226.0, false}};
}

inline Plan roast_plan() {
  Plan p;
  p.charge_temp = 205;
  p.tp = {65, 92};
  p.yellow = {250, 150};
  p.first_crack = {450, 195};
  p.drop = {560, 207};
  p.ops = {PlanOp{0, 75, 30, 6.5, "", 0, 0, 0}, PlanOp{300, 55, 45, 6.5, "", 0, 0, 0}};
  return p;
}

}  // namespace zuvod::bench_roast
