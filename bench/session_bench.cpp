// Cost of recording a roast: Session::push with its rate of rise, once a
// second over a 20-minute roast. The cost per push must not grow with the
// length of the roast, so the per-push time of the first and the last
// minutes should match.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/session.h"

namespace {

constexpr int kRoastSeconds = 20 * 60;

double bean_temperature(double t) {
  if (t <= 90) return 200 - 110 * t / 90;  // falls to the turning point
  return 90 + 0.2 * (t - 90) - 0.00003 * (t - 90) * (t - 90) + 0.3 * std::sin(t);
}

zuvod::Session charged_session(double ror_window) {
  zuvod::Session s(ror_window, 60, 30);
  s.start_preheat();
  s.push(zuvod::Reading{200, 240}, 0);
  (void)s.charge();
  return s;
}

// A whole roast per iteration; the window (seconds) is the argument.
void BM_PushWholeRoast(benchmark::State& state) {
  const double window = static_cast<double>(state.range(0));
  for (auto _ : state) {
    zuvod::Session s = charged_session(window);
    s.samples.reserve(kRoastSeconds + 1);
    for (int sec = 1; sec <= kRoastSeconds; ++sec) {
      auto added = s.push(zuvod::Reading{bean_temperature(sec), 240 - sec * 0.02}, sec);
      benchmark::DoNotOptimize(added);
    }
    benchmark::DoNotOptimize(s.samples.back().ror);
  }
  state.SetItemsProcessed(state.iterations() * kRoastSeconds);
}
BENCHMARK(BM_PushWholeRoast)->Arg(10)->Arg(30)->Arg(90)->Unit(benchmark::kMicrosecond);

// One push at a given point of the roast (seconds since charge), after the
// turning point: the cost should be flat across the roast. The pushed sample
// is taken off again so that every iteration pushes at the same point.
void BM_PushAt(benchmark::State& state) {
  const int at = static_cast<int>(state.range(0));
  zuvod::Session s = charged_session(30);
  for (int sec = 1; sec < at; ++sec) s.push(zuvod::Reading{bean_temperature(sec), 240}, sec);
  if (!s.event(zuvod::EventKind::turning_point)) state.SkipWithError("no turning point yet");
  const zuvod::Reading next{bean_temperature(at), 240};
  for (auto _ : state) {
    auto added = s.push(next, at);
    benchmark::DoNotOptimize(added);
    benchmark::DoNotOptimize(s.samples.back().ror);
    s.samples.pop_back();
  }
}
BENCHMARK(BM_PushAt)->Arg(120)->Arg(600)->Arg(kRoastSeconds);

}  // namespace
