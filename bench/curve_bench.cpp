// Cost of the planned curve: fitting it to a plan, and evaluating it at every
// sample of a roast as the summary does.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/curve.h"
#include "core/planner.h"

namespace {

zuvod::Plan bracketed_plan() {
  zuvod::BeanInfo bean;
  bean.name = "bench";
  bean.process = "水洗";
  return zuvod::planner::rules_plan(bean, {zuvod::FlavorStyle::balanced, ""}, 600);
}

// A drop the curve cannot meet: the search runs through every candidate.
zuvod::Plan unbracketed_plan() {
  zuvod::Plan p;
  p.charge_temp = 200;
  p.tp = {90, 95};
  p.yellow = {270, 150};
  p.first_crack = {480, 196};
  p.drop = {570, 208};
  return p;
}

void BM_FitBracketed(benchmark::State& state) {
  const zuvod::Plan plan = bracketed_plan();
  for (auto _ : state) benchmark::DoNotOptimize(zuvod::PlanCurve(plan));
}
BENCHMARK(BM_FitBracketed);

void BM_FitWithoutBracket(benchmark::State& state) {
  const zuvod::Plan plan = unbracketed_plan();
  for (auto _ : state) benchmark::DoNotOptimize(zuvod::PlanCurve(plan));
}
BENCHMARK(BM_FitWithoutBracket);

// One evaluation of temperature and rate of rise per sample.
void BM_EvaluateRoast(benchmark::State& state) {
  const zuvod::PlanCurve curve(bracketed_plan());
  const auto samples = state.range(0);
  for (auto _ : state) {
    double sum = 0;
    for (std::int64_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i);
      sum += curve.bt(t) + curve.ror(t);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_EvaluateRoast)->Arg(600)->Arg(1200);

}  // namespace
