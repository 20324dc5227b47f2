// Cost of the summary saved with every roast: a ten-minute roast sampled
// twice a second (1,200 samples), with and without its plan.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/curve.h"
#include "core/summary.h"

namespace {

using namespace zuvod;

Plan bench_plan() {
  Plan p;
  p.charge_temp = 205;
  p.tp = {85, 92};
  p.yellow = {250, 150};
  p.first_crack = {460, 195};
  p.drop = {600, 207};
  return p;
}

struct Roast {
  std::vector<Sample> samples;
  std::vector<RoastEvent> events;
};

// Follows the planned curve with a slow wobble so that the flags have
// something to look at.
Roast bench_roast(const Plan& plan) {
  const PlanCurve curve(plan);
  Roast r;
  for (int i = 0; i < 1200; ++i) {
    Sample s;
    s.t = i * 0.5;
    s.bt = curve.bt(s.t) + 2.5 * std::sin(s.t / 20);
    s.et = s.bt + 30;
    if (s.t >= plan.tp.t) s.ror = curve.ror(s.t) + 1.5 * std::cos(s.t / 20);
    s.power = 60;
    s.airflow = 30;
    r.samples.push_back(s);
  }
  const double end = r.samples.back().t;
  r.events = {{EventKind::charge, 0, 205, 230, false},
              {EventKind::turning_point, 86, 92.5, 180, true},
              {EventKind::yellow, 252, 150.5, 190, false},
              {EventKind::first_crack, 458, 194.6, 215, false},
              {EventKind::drop, end, curve.bt(end), 235, false}};
  return r;
}

void BM_SummarizeWithPlan(benchmark::State& state) {
  const Plan plan = bench_plan();
  const Roast roast = bench_roast(plan);
  const std::optional<Plan> with_plan = plan;
  for (auto _ : state) benchmark::DoNotOptimize(summary::summarize(roast.samples, roast.events, with_plan));
}
BENCHMARK(BM_SummarizeWithPlan);

void BM_SummarizeWithoutPlan(benchmark::State& state) {
  const Roast roast = bench_roast(bench_plan());
  for (auto _ : state) benchmark::DoNotOptimize(summary::summarize(roast.samples, roast.events, std::nullopt));
}
BENCHMARK(BM_SummarizeWithoutPlan);

}  // namespace
