// The statistics page and the roast history over a large store: 20,000
// roasts of 1,200 samples each (~150 KB of JSON per roast), the store of
// bench_roast::StoreFolder (ZUVOD_BENCH_STORE keeps it between runs).
//
// BM_analysis_command: "analysis" from the call to its reply text, through
// the dispatcher, for all roasts and for one bean's group.
// BM_list_roasts: the history list of 10,000 rows as the store reads it.
// BM_list_roasts_reply: the same rows as the reply text the command writes.
// BM_list_roasts_command: "list_roasts" (5,000 rows) through the dispatcher.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/awake.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/engine.h"
#include "app/devices/machine.h"
#include "platform/memory.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/history.h"
#include "app/tasks.h"
#include "bench/roast_samples.h"
#include "bench/quiet_host.h"

namespace zuvod {
namespace {

constexpr int kRoasts = 20'000;
constexpr int kBeans = 40;
constexpr std::int64_t kListed = 10'000;

using bench_host::NoEvents;
using bench_host::NoExit;

// The application with a filled store, bound commands and no shell.
class BenchApp {
 public:
  static BenchApp& get() {
    static BenchApp app;
    return app;
  }
  const std::optional<AppError>& failure() const { return failure_; }
  commands::AppState& state() { return *app_.state(); }

  // The reply text of one call, or the rejection.
  Result<std::string> call(std::string name, std::string args) {
    shell::Answer answer;
    shell::Call c{std::move(name), std::move(args), [&](shell::Answer a) { answer = std::move(a); }};
    if (!dispatcher_.invoke(c)) return err("not bound");
    if (!answer.ok) return err(answer.json);
    return std::move(answer.json);
  }

  ~BenchApp() { pool_.stop(); }

 private:
  BenchApp() {
    memory::keep_large_buffers();  // as the program's start does
    auto db = folder_.open({kRoasts, kBeans});
    if (!db) {
      failure_ = db.error();
      return;
    }
    app_.publish(std::make_unique<commands::AppState>(folder_.path().string(), std::move(db).value(),
                                                      Engine(MachineProfile{}), awake::KeepAwake()));
    if (auto bound = commands::bind_commands(dispatcher_); !bound) failure_ = AppError::invalid(bound.error());
    // The figures are of repeated calls: one reading of every roast first
    // fills the store's page cache, as the first visit of a page does.
    if (auto warm = history::list_roasts(*state().db.lock(), std::nullopt, kRoasts); !warm) failure_ = warm.error();
  }

  bench_roast::StoreFolder folder_;
  std::optional<AppError> failure_;
  NoEvents events_;
  NoExit exit_;
  tasks::TaskPool pool_{1};
  App app_{events_, exit_, pool_};
  dispatch::Dispatcher dispatcher_{app_};
};

BenchApp* app_for(benchmark::State& state) {
  auto& app = BenchApp::get();
  if (app.failure()) {
    state.SkipWithError(app.failure()->display().c_str());
    return nullptr;
  }
  return &app;
}

void run_call(benchmark::State& state, const std::string& name, const std::string& args) {
  BenchApp* app = app_for(state);
  if (!app) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = app->call(name, args);
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    bytes = reply->size();
    benchmark::DoNotOptimize(*reply);
  }
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1000.0;
}

void BM_analysis_command(benchmark::State& state) {
  std::string filter = "{}";
  if (state.range(0) == 1) {
    BenchApp* app = app_for(state);
    if (!app) return;
    auto beans = beans::list_beans(*app->state().db.lock());
    if (beans && !beans->empty()) filter = fmt::format(R"({{"group":"bean:{}"}})", beans->front().id);
  }
  state.SetLabel(state.range(0) == 1 ? "one group" : "all roasts");
  run_call(state, "analysis", R"({"filter":)" + filter + "}");
}

void BM_list_roasts(benchmark::State& state) {
  BenchApp* app = app_for(state);
  if (!app) return;
  for (auto _ : state) {
    auto rows = history::list_roasts(*app->state().db.lock(), std::nullopt, kListed);
    if (!rows) {
      state.SkipWithError(rows.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(*rows);
  }
}

void BM_list_roasts_reply(benchmark::State& state) {
  BenchApp* app = app_for(state);
  if (!app) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = history::list_roasts_text(*app->state().db.lock(), std::nullopt, kListed);
    if (!text) {
      state.SkipWithError(text.error().display().c_str());
      return;
    }
    bytes = text->text.size();
    benchmark::DoNotOptimize(*text);
  }
  state.counters["reply_kb"] = static_cast<double>(bytes) / 1000.0;
}

void BM_list_roasts_command(benchmark::State& state) { run_call(state, "list_roasts", "{}"); }

BENCHMARK(BM_analysis_command)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_reply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_command)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvod

