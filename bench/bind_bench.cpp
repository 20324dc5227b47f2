// The start-up's binding of every command group (commands::bind_commands),
// alone and followed by writing the contract, which works out every
// command's argument table (the work binding did at every start before the
// tables were left to the contract).
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/tasks.h"
#include "bench/quiet_host.h"

namespace zuvod {
namespace {

using bench_host::NoEvents;
using bench_host::NoExit;

void bind(benchmark::State& state, bool describe) {
  NoEvents events;
  NoExit exit;
  tasks::TaskPool pool{1};
  App app{events, exit, pool};
  for (auto _ : state) {
    dispatch::Dispatcher dispatcher(app);
    if (auto bound = commands::bind_commands(dispatcher); !bound) {
      state.SkipWithError(bound.error().c_str());
      break;
    }
    if (describe) benchmark::DoNotOptimize(dispatcher.contract());
  }
  pool.stop();
}

void BM_bind_commands(benchmark::State& state) { bind(state, false); }
void BM_bind_commands_and_contract(benchmark::State& state) { bind(state, true); }

BENCHMARK(BM_bind_commands)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bind_commands_and_contract)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zuvod
