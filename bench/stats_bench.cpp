// The statistics page's computation alone, without the store or the reply:
// analysis::run over 20,000 roast facts of 40 beans spread over two years,
// with an empty filter and with one bean's group chosen (goal: at most 10 ms
// each). The facts come newest first, as the store lists them.
#include <benchmark/benchmark.h>
#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/analysis/records.h"
#include "app/analysis/statistics.h"

namespace zuvod {
namespace {

using stats::Metric;

constexpr int kFacts = 20'000;
constexpr int kBeans = 40;
constexpr int kDays = 730;
constexpr const char* kToday = "2025-12-31";

// Times and temperatures as a roaster records them: a tenth of a second or
// degree, so equal values are common.
double tenths(double x) { return std::round(x * 10) / 10; }

std::string bean_id(int bean) { return fmt::format("0b7c{:04x}-5e1d-4a8f-9c2b-7f3e6d1a{:04x}", bean, bean * 7); }

stats::Values values_for(std::mt19937& rng, bool interrupted) {
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  const double total = tenths(600 + 45 * noise(rng));
  const double fc_t = tenths(total * 0.8 + 15 * noise(rng));
  stats::Values v;
  if (unit(rng) > 0.05) v.set(Metric::yellow_t, tenths(250 + 20 * noise(rng)));
  if (unit(rng) > 0.08) {
    v.set(Metric::fc_t, fc_t);
    v.set(Metric::fc_bt, tenths(196 + 2.5 * noise(rng)));
  }
  if (!interrupted) {
    v.set(Metric::total, total);
    v.set(Metric::drop_bt, tenths(209 + 4 * noise(rng)));
    if (v.contains(Metric::fc_t)) {
      v.set(Metric::dev, total - fc_t);
      v.set(Metric::dtr, (total - fc_t) / total * 100);
    }
    if (unit(rng) > 0.3) v.set(Metric::weight_loss, std::round((14 + 1.2 * noise(rng)) * 100) / 100);
  }
  if (unit(rng) > 0.6) v.set(Metric::score, std::round((85 + 2 * noise(rng)) * 4) / 4);
  if (unit(rng) > 0.1) v.set(Metric::in_band, std::round(70 + 20 * unit(rng)));
  return v;
}

std::vector<std::string> flags_for(std::mt19937& rng) {
  static const std::vector<std::string> kinds = {"crash", "flick", "fast_drying", "long_development", "scorch"};
  std::vector<std::string> flags;
  std::uniform_int_distribution<int> pick(0, 99);
  for (const auto& kind : kinds)
    if (pick(rng) < 4) flags.push_back(kind);
  return flags;
}

// The same facts on every call (fixed seed), newest first and made in that
// order, as the command makes them from the store's rows: each fact's texts
// lie in memory in the order of the facts.
std::vector<stats::RoastFact> make_facts() {
  std::mt19937 rng(20251231);
  std::uniform_int_distribution<int> bean(0, kBeans - 1), day(0, kDays - 1), percent(0, 99);
  std::uniform_real_distribution<double> batch(500, 900);
  std::vector<int> days(kFacts);
  for (int& d : days) d = day(rng);
  std::sort(days.begin(), days.end(), std::greater<>());
  const date::sys_days first = date::sys_days(date::year{2024} / 1 / 1);
  std::vector<stats::RoastFact> facts(kFacts);
  for (int i = 0; i < kFacts; ++i) {
    stats::RoastFact& f = facts[static_cast<std::size_t>(i)];
    const int b = bean(rng);
    f.id = fmt::format("1e2d3c4b-{:04x}-4000-8000-{:012x}", i % 65536, i);
    f.number = kFacts - i;
    f.day = date::format("%F", first + date::days{days[static_cast<std::size_t>(i)]});
    f.group = "bean:" + bean_id(b);
    f.name = fmt::format("Bean {} Yirgacheffe washed", b);
    f.linked = true;
    f.imported = percent(rng) < 20;
    if (f.imported) f.folder = fmt::format("import {}/lot {}", b % 3, b);
    if (percent(rng) < 95) f.batch_g = std::round(batch(rng));
    f.interrupted = percent(rng) < 3;
    f.doubtful = percent(rng) < 5;
    f.values = values_for(rng, f.interrupted);
    f.flags = flags_for(rng);
  }
  return facts;
}

const std::vector<stats::RoastFact>& facts() {
  static const std::vector<stats::RoastFact> all = make_facts();
  return all;
}

analysis::AnalysisFilter filter_for(const benchmark::State& state) {
  analysis::AnalysisFilter filter;
  if (state.range(0) == 1) filter.group = "bean:" + bean_id(7);
  return filter;
}

void BM_analysis_run(benchmark::State& state) {
  const auto filter = filter_for(state);
  state.SetLabel(filter.group ? "one group" : "all roasts");
  std::size_t points = 0;
  for (auto _ : state) {
    auto out = analysis::run(facts(), filter, kToday);
    points = out.points.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["points"] = static_cast<double>(points);
}

// As the command calls it: the facts are its own to give away (where run
// takes them so, the points are moved out of them). Each call gets a fresh
// copy; making it and dropping what is left of it are not timed, dropping
// the result is, as in BM_analysis_run.
void BM_analysis_run_owned(benchmark::State& state) {
  const auto filter = filter_for(state);
  state.SetLabel(filter.group ? "one group" : "all roasts");
  for (auto _ : state) {
    state.PauseTiming();
    auto owned = std::make_unique<std::vector<stats::RoastFact>>(facts());
    state.ResumeTiming();
    {
      auto out = analysis::run(std::move(*owned), filter, kToday);
      benchmark::DoNotOptimize(out);
    }
    state.PauseTiming();
    owned.reset();
    state.ResumeTiming();
  }
}

// On a shared machine the fastest of several repetitions is the figure
// others disturb least (--benchmark_repetitions=10).
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_analysis_run)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_analysis_run_owned)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace zuvod
