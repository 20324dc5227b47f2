// The engine's tick, per call, as the engine loop runs it under the engine
// lock: with the simulator (one simulated second of the heat model per
// tick), and with a real device whose reader thread has a fresh reading
// cached (the tick only copies it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/engine.h"
#include "app/devices/thermo_box.h"

namespace {

using namespace zuvod;
using std::chrono::system_clock;

// A roast longer than any real one is started over outside the timing.
constexpr int kRoastTicks = 1200;
constexpr int kPreheatTicks = 60;

void start_roast(Engine& e, const std::function<void()>& tick) {
  for (int i = 0; i < kPreheatTicks; ++i) tick();
  if (!e.charge()) std::abort();
}

void BM_TickSimulator(benchmark::State& state) {
  Engine e{MachineProfile{}};
  RoastContext ctx;
  ctx.batch_g = 600;
  if (!e.preheat(ctx)) std::abort();
  start_roast(e, [&] { e.tick(); });
  int ticks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.tick());
    if (++ticks % kRoastTicks == 0) {
      state.PauseTiming();
      e.abort();
      start_roast(e, [&] { e.tick(); });
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TickSimulator);

void BM_TickCachedReading(benchmark::State& state) {
  // The reading's age is measured on a clock that stands still, so it stays
  // fresh however long the benchmark runs.
  const auto frozen = hb::Clock::now();
  auto shared = std::make_shared<hb::Shared>([frozen] { return frozen; });
  shared->record_reading(Reading{180.4, 212.9, 205.0, 190.2, 26.5});

  // The wall clock moves one second per tick, so every tick adds a sample.
  double now = 1'700'000'000.0;
  engine::Env env;
  env.wall = [&now] {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(now)));
  };
  env.open = [shared](const MachineProfile& p, const RoastContext&, std::uint64_t) {
    return std::make_unique<HbDevice>(p.name + " · bench", shared);
  };
  MachineProfile profile;
  profile.device = "hb";
  Engine e(profile, env);
  if (!e.preheat(RoastContext{})) std::abort();
  auto tick = [&] {
    now += 1;
    return e.tick();
  };
  start_roast(e, [&] { tick(); });
  int ticks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tick());
    if (++ticks % kRoastTicks == 0) {
      state.PauseTiming();
      e.abort();
      start_roast(e, [&] { tick(); });
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TickCachedReading);

}  // namespace
