// Reading a large store: the roast history, the recent notes, the bean
// list and the reporting view over 10,000 roasts of about 1,200 samples
// (~150 KB of JSON) each. The store is built once per run in a temp folder
// and removed at exit.
//
// Each reading runs twice: over the table as the schema lays it out, and with
// a covering index of the listing columns. A roast row stores its summary,
// cupping, outcome and source after the three large columns, so without the
// index SQLite walks each row's overflow pages to reach them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/db.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/beans.h"
#include "app/store/history.h"
#include "app/store/roasts.h"
#include "bench/roast_samples.h"
#include "core/session.h"
#include "core/summary.h"

namespace zuvod {
namespace {

using bench_roast::recorded_samples;
using bench_roast::roast_events;
using bench_roast::roast_plan;

constexpr int kRoasts = 10'000;
constexpr int kBeans = 20;

// The store's read indexes: the columns the listings read, the history's
// ORDER BY first (device is there for v_roasts), and the bean list's last roast.
constexpr std::string_view kCoveringIndex =
    "CREATE INDEX IF NOT EXISTS roasts_listing ON roasts(created_at, number, id, bean_id, plan_id, batch_g, "
    "flavor, summary, cupping, calibration, outcome, source, device);"
    "CREATE INDEX IF NOT EXISTS roasts_bean_created ON roasts(bean_id, created_at)";

// The shared store; a failure to build it is reported by every benchmark.
class BenchStore {
 public:
  static BenchStore& get() {
    static BenchStore store;
    return store;
  }

  // The store with or without the covering index; "without" leaves only the
  // schema's own roasts_bean, whatever else the set-up of the day adds.
  AppResult<Db*> ready(bool indexed) {
    if (failure_) return err_of(*failure_);
    if (indexed_ != indexed) {
      if (auto s = indexed ? db_->exec(kCoveringIndex) : drop_extra_indexes(); !s) return err_of(s.error());
      indexed_ = indexed;
    }
    return &*db_;
  }

  std::int64_t samples_bytes() const { return samples_bytes_; }

  ~BenchStore() {
    db_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  BenchStore() {
    std::string dir = (std::filesystem::temp_directory_path() / "zuvod-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
      failure_ = AppError::invalid("cannot make a temp folder");
      return;
    }
    dir_ = dir;
    auto opened = Db::open(dir_ / "roast.db");
    if (!opened) {
      failure_ = opened.error();
      return;
    }
    db_.emplace(std::move(opened).value());
    if (auto filled = fill(); !filled) failure_ = filled.error();
  }

  AppStatus drop_extra_indexes() {
    std::vector<std::string> names;
    {
      auto st = db_->prepare(
          "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='roasts' AND sql IS NOT NULL "
          "AND name<>'roasts_bean'");
      if (!st) return err_of(st.error());
      auto status = st->each_row([&]() -> AppStatus {
        auto name = st->text(0);
        if (!name) return err_of(name.error());
        names.push_back(*name);
        return {};
      });
      if (!status) return status;
    }
    for (const auto& name : names)
      if (auto s = db_->exec(fmt::format("DROP INDEX \"{}\"", name)); !s) return s;
    return {};
  }

  AppStatus fill() {
    std::vector<std::string> beans;
    for (int b = 0; b < kBeans; ++b) {
      BeanInfo info;
      info.name = fmt::format("豆子 {}", b);
      info.origin = "埃塞俄比亚";
      info.process = b % 2 ? "日晒" : "水洗";
      auto bean = beans::save_bean(*db_, std::nullopt, info);
      if (!bean) return err_of(bean.error());
      beans.push_back(bean->id);
    }
    const Plan plan = roast_plan();
    const auto events = roast_events();
    std::vector<json::Value> samples, summaries;
    for (int v = 0; v < 4; ++v) {
      const auto recorded = recorded_samples(v);
      samples.push_back(json::to_value(recorded));
      summaries.push_back(json::to_value(summary::summarize(recorded, events, plan)));
    }
    samples_bytes_ = static_cast<std::int64_t>(json::dump(samples[0]).size());
    const json::Value event_value = json::to_value(events);
    const json::Value controls = json::Value::parse(
        R"([{"airflow":30,"drum":6.5,"power":75,"source":"plan","t":0},)"
        R"({"airflow":45,"drum":6.5,"power":55,"source":"plan","t":300}])");
    const json::Value cupping = json::Value::parse(R"({"issues":[],"liked":["甜"],"overall":84.5,"text":"甜感好"})");
    const auto first_day = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19'000);

    auto tx = db_->transaction();
    if (!tx) return err_of(tx.error());
    for (int i = 0; i < kRoasts; ++i) {
      const auto variant = static_cast<std::size_t>(i % 4);
      RoastRecord r;
      r.id = db::new_id();
      r.number = i + 1;
      r.bean_id = beans[static_cast<std::size_t>(i % kBeans)];
      r.created_at = db::rfc3339(first_day + std::chrono::minutes(37 * i));
      r.batch_g = 500 + (i % 5) * 50;
      r.flavor = FlavorTarget{FlavorStyle::balanced, "焦糖、坚果"};
      r.plan = plan;
      r.device = "模拟烘焙机";
      r.samples = samples[variant];
      r.events = event_value;
      r.controls = controls;
      r.summary = summaries[variant];
      if (i % 3 == 0) r.cupping = cupping;
      if (i % 2 == 0) r.outcome = Outcome{*r.batch_g * 0.85, 72, 65.5, "颜色均匀"};
      if (i % 5 == 0) r.source = Source{"artisan", db::new_id(), fmt::format("{}.alog", i), "/logs", "导入", {}, {}};
      if (auto s = roasts::insert_roast(*db_, r); !s) return s;
    }
    return tx->commit();
  }

  std::filesystem::path dir_;
  std::optional<Db> db_;
  std::optional<AppError> failure_;
  std::int64_t samples_bytes_ = 0;
  std::optional<bool> indexed_;
};

// The store for one benchmark, or none after reporting why.
Db* store_for(benchmark::State& state, bool indexed) {
  auto db = BenchStore::get().ready(indexed);
  if (!db) {
    state.SkipWithError(db.error().display().c_str());
    return nullptr;
  }
  state.SetLabel(indexed ? "covering index" : "table");
  state.counters["samples_kb"] = static_cast<double>(BenchStore::get().samples_bytes()) / 1000.0;
  return *db;
}

// Runs `read` once per iteration; it returns AppResult<list>.
template <class Read>
void run(benchmark::State& state, bool indexed, Read read) {
  Db* db = store_for(state, indexed);
  if (!db) return;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto got = read(*db);
    if (!got) {
      state.SkipWithError(got.error().display().c_str());
      return;
    }
    rows = got->size();
    benchmark::DoNotOptimize(*got);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Arguments {limit, indexed}: the history command asks for 5000, the
// statistics for everything.
void BM_list_roasts(benchmark::State& state) {
  run(state, state.range(1) != 0, [&](Db& db) { return history::list_roasts(db, std::nullopt, state.range(0)); });
}

// The bean detail's earlier roasts.
void BM_list_roasts_of_bean(benchmark::State& state) {
  std::optional<std::string> bean;
  if (Db* db = store_for(state, state.range(0) != 0)) {
    auto beans = beans::list_beans(*db);
    if (beans && !beans->empty()) bean = beans->front().id;
  }
  run(state, state.range(0) != 0, [&](Db& db) { return history::list_roasts(db, bean, 50); });
}

// The note suggestions' phrase source.
void BM_recent_notes(benchmark::State& state) {
  run(state, state.range(0) != 0, [](Db& db) { return history::recent_notes(db, "cupping_note", 300); });
}

void BM_list_beans(benchmark::State& state) {
  run(state, state.range(0) != 0, [](Db& db) { return beans::list_beans(db); });
}

// The advisor's kind of question: every row and column of v_roasts (per
// row, how many of its columns are not NULL).
AppResult<std::vector<int>> scan_v_roasts(Db& db) {
  auto st = db.prepare("SELECT * FROM v_roasts");
  if (!st) return err_of(st.error());
  std::vector<int> filled;
  auto status = st->each_row([&]() -> AppStatus {
    int n = 0;
    for (int c = 0; c < st->column_count(); ++c) n += st->is_null(c) ? 0 : 1;
    filled.push_back(n);
    return {};
  });
  if (!status) return err_of(status.error());
  return filled;
}

void BM_v_roasts(benchmark::State& state) { run(state, state.range(0) != 0, scan_v_roasts); }

BENCHMARK(BM_list_roasts)->Args({5000, 0})->Args({1'000'000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_of_bean)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recent_notes)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_beans)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_v_roasts)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts)->Args({5000, 1})->Args({1'000'000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_roasts_of_bean)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recent_notes)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_beans)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_v_roasts)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvod
