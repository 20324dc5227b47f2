// Reading a large store: the roast history, the recent notes, the bean
// list and the reporting view over 10,000 roasts of about 1,200 samples
// (~150 KB of JSON) each, the store of bench_roast::StoreFolder
// (ZUVOD_BENCH_STORE keeps it between runs).
//
// Each reading runs twice: over the table as the schema lays it out, and with
// a covering index of the listing columns. A roast row stores its summary,
// cupping, outcome and source after the three large columns, so without the
// index SQLite walks each row's overflow pages to reach them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/history.h"
#include "bench/roast_samples.h"

namespace zuvod {
namespace {

using bench_roast::recorded_samples;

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

  ~BenchStore() { db_.reset(); }

 private:
  BenchStore() : samples_bytes_(static_cast<std::int64_t>(json::dump(json::to_value(recorded_samples(0))).size())) {
    auto opened = folder_.open({kRoasts, kBeans});
    if (!opened) {
      failure_ = opened.error();
      return;
    }
    db_.emplace(std::move(opened).value());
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

  bench_roast::StoreFolder folder_;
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
