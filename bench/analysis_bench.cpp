// The statistics page and the roast history over a large store: 20,000
// roasts of 1,200 samples each (~150 KB of JSON per roast) in a temp
// folder, built once per run and removed at exit.
//
// BM_analysis_command: "analysis" from the call to its reply text, through
// the dispatcher, for all roasts and for one bean's group.
// BM_list_roasts: the history list of 10,000 rows as the store reads it.
// BM_list_roasts_reply: the same rows written as the reply is written.
// BM_list_roasts_command: "list_roasts" (5,000 rows) through the dispatcher.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/awake.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/engine.h"
#include "app/machine.h"
#include "app/store/bean_records.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/history.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "app/tasks.h"
#include "bench/roast_samples.h"
#include "core/summary.h"

namespace zuvod {
namespace {

constexpr int kRoasts = 20'000;
constexpr int kBeans = 40;
constexpr std::int64_t kListed = 10'000;

class NoEvents final : public shell::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};
class NoExit final : public shell::ExitRequester {
 public:
  void request_exit(int) override {}
};

// Roasts as a user collects them over two years: four curves, each roast
// with its bean, every third cupped, every second weighed, every fifth
// imported from one of a few folders, every fiftieth interrupted.
AppStatus fill(Db& db) {
  std::vector<std::string> beans;
  for (int b = 0; b < kBeans; ++b) {
    BeanInfo info;
    info.name = fmt::format("豆子 {}", b);
    info.origin = "埃塞俄比亚";
    auto bean = beans::save_bean(db, std::nullopt, info);
    if (!bean) return err_of(bean.error());
    beans.push_back(bean->id);
  }
  const Plan plan = bench_roast::roast_plan();
  const auto events = bench_roast::roast_events();
  std::vector<json::Value> samples;
  std::vector<Summary> summaries;
  for (int v = 0; v < 4; ++v) {
    const auto recorded = bench_roast::recorded_samples(v);
    samples.push_back(json::to_value(recorded));
    summaries.push_back(summary::summarize(recorded, events, plan));
  }
  const json::Value event_value = json::to_value(events);
  const auto first_day = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19'000);

  auto tx = db.transaction();
  if (!tx) return err_of(tx.error());
  for (int i = 0; i < kRoasts; ++i) {
    const auto variant = static_cast<std::size_t>(i % 4);
    Summary s = summaries[variant];
    if (s.dev_time) *s.dev_time += i % 17;
    if (s.drop) s.drop->bt += (i % 11) * 0.3;
    s.interrupted = i % 50 == 49;
    RoastRecord r;
    r.id = db::new_id();
    r.number = i + 1;
    r.bean_id = beans[static_cast<std::size_t>(i % kBeans)];
    r.created_at = db::rfc3339(first_day + std::chrono::minutes(37 * i));
    r.batch_g = 500 + (i % 5) * 50;
    r.plan = plan;
    r.samples = samples[variant];
    r.events = event_value;
    r.summary = json::to_value(s);
    if (i % 3 == 0) r.cupping = json::Value{{"overall", 80 + i % 9}, {"text", "甜感好"}};
    if (i % 2 == 0) r.outcome = Outcome{*r.batch_g * (0.84 + (i % 7) * 0.005), 72, 65.5, "颜色均匀"};
    if (i % 5 == 0)
      r.source = Source{"artisan", db::new_id(), fmt::format("{}.alog", i), fmt::format("logs/{}", i % 3), "导入", {},
                        {}};
    if (auto done = roasts::insert_roast(db, r); !done) return done;
  }
  return tx->commit();
}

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

  ~BenchApp() {
    pool_.stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  BenchApp() {
    std::string dir = (std::filesystem::temp_directory_path() / "zuvod-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
      failure_ = AppError::invalid("cannot make a temp folder");
      return;
    }
    dir_ = dir;
    auto db = Db::open(dir_ / "roast.db");
    if (!db) {
      failure_ = db.error();
      return;
    }
    if (auto filled = fill(*db); !filled) {
      failure_ = filled.error();
      return;
    }
    app_.publish(std::make_unique<commands::AppState>(dir_.string(), std::move(db).value(), Engine(MachineProfile{}),
                                                      awake::KeepAwake()));
    if (auto bound = dispatch::bind_commands(dispatcher_); !bound) failure_ = AppError::invalid(bound.error());
  }

  std::filesystem::path dir_;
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
  for (auto _ : state) {
    auto rows = history::list_roasts(*app->state().db.lock(), std::nullopt, kListed);
    if (!rows) {
      state.SkipWithError(rows.error().display().c_str());
      return;
    }
    std::string text = json::to_ordered(*rows).dump();
    benchmark::DoNotOptimize(text);
  }
}

void BM_list_roasts_command(benchmark::State& state) { run_call(state, "list_roasts", "{}"); }

BENCHMARK(BM_analysis_command)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_reply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_command)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvod
