// The two stock overviews over a large store: 200 beans, 2,000 green lots
// with 100,000 moves, and 2,000 roasted lots (one per roast) with 100,000
// moves, spread over the last 60 days. The store is built once per run in a
// temp folder and removed at exit. Each overview is timed whole (its reads
// under the store lock and the figures after) and as its two halves.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/local_date.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/roasted.h"
#include "app/store/stock.h"
#include "app/store/roasted_overview.h"
#include "app/store/stock_overview.h"

namespace zuvod {
namespace {

// The counts divide evenly, and fill() leans on that: 2,000 lots over 200 beans give each bean 10
// lots, and 100,000 moves over 2,000 lots give each lot 50, one that brings stock in and 49 that
// take it out.
constexpr int kBeans = 200;
constexpr int kLots = 2'000;
constexpr int kMoves = 100'000;

class BenchStore {
 public:
  // Built on the first call and destroyed at program exit, which is when the folder goes.
  static BenchStore& get() {
    static BenchStore store;
    return store;
  }
  // The first call builds and fills the store; later calls get the same pointer into db_. A
  // failure is kept and returned again, so no later benchmark retries the build.
  AppResult<Db*> ready() {
    if (failure_) return err_of(*failure_);
    if (db_) return &*db_;
    char tmpl[] = "/tmp/zuvod-stock-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, hence a writable array instead of a string
    // literal.
    if (!mkdtemp(tmpl)) return err_of(AppError::db("mkdtemp failed"));
    dir_ = tmpl;
    auto db = Db::open(dir_ / "roast.db");
    if (!db) return err_of(fail(db.error()));
    db_.emplace(std::move(db).value());
    if (auto s = fill(); !s) {
      // A partly filled store is closed at once and never handed out; dir_ stays set so that the
      // destructor still removes the folder.
      db_.reset();
      return err_of(fail(s.error()));
    }
    return &*db_;
  }
  ~BenchStore() {
    // The database closes before its files are deleted. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    db_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  AppError fail(AppError e) {
    failure_ = e;
    return e;
  }

  AppStatus run(sqlite::Statement& st) {
    auto s = st.run();
    // Reset whether or not the insert succeeded, so the prepared statement can be bound for the
    // next row; the status is taken first.
    st.reset();
    return s;
  }

  AppStatus fill() {
    Db& db = *db_;
    const auto now = std::chrono::system_clock::now();
    // Scatters times over the last `spread` days without randomness. With 60 days the modulus is
    // 86,400 minutes: i = 11 gives 87,109 % 86,400, so 709 minutes ago. 7919 shares no factor with
    // 86,400, so times repeat only after 86,400 rows.
    auto at = [&](int i, int spread) {
      return db::rfc3339(now - std::chrono::minutes((static_cast<long>(i) * 7919) % (60 * 24 * spread)));
    };
    // One transaction spans all 206,200 inserts; otherwise SQLite would commit each row by itself.
    auto tx = TRY(db.transaction());
    auto bean = TRY(db.prepare(
        "INSERT INTO beans(id,name,info,created_at,updated_at,low_stock_g,roasted_min_g,roast_use) "
        "VALUES(?1,?2,?3,?4,?4,?5,?6,?7)"));
    auto lot = TRY(db.prepare(
        "INSERT INTO lots(id,bean_id,label,supplier,received_on,price_per_kg,extra_cost,created_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
    auto move = TRY(db.prepare(
        "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id) VALUES(?1,?2,?3,?4,?5,?6,?7)"));
    auto roast = TRY(db.prepare(
        "INSERT INTO roasts(id,number,bean_id,created_at,batch_g,samples,events,controls,summary,outcome) "
        "VALUES(?1,?2,?3,?4,?5,'[]','[]','[]','{}',?6)"));
    auto rlot = TRY(db.prepare(
        "INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,green_g,created_at) VALUES(?1,?2,?3,?4,?5,?4)"));
    auto rmove = TRY(db.prepare(
        "INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,reason,grams) VALUES(?1,?2,?3,?4,?5,?6,?7)"));

    // 400 days back, so beans and lots are created before any move, the oldest of which is under
    // 60 days old.
    const std::string created = db::rfc3339(now - std::chrono::hours(24 * 400));
    for (int b = 0; b < kBeans; ++b) {
      const std::string info = fmt::format(R"({{"name":"豆 {}","origin":"埃塞俄比亚","process":"水洗"}})", b);
      // The remainders mix the cases: b0 has both minimums, b3 only the first, b4 only the second
      // and b1 neither.
      bean.bind_all(fmt::format("b{}", b), fmt::format("豆 {}", b), info, created, b % 3 == 0 ? 5000.0 : 0.0,
                    b % 4 == 0 ? 2000.0 : 0.0, b % 2 == 0 ? "espresso" : "filter");
      TRY(run(bean));
    }
    for (int l = 0; l < kLots; ++l) {
      const std::string bean_id = fmt::format("b{}", l % kBeans);
      // l % 28 keeps the day between 1 and 28, valid in any month.
      lot.bind_all(fmt::format("l{}", l), bean_id, fmt::format("批次 {}", l), "供应商", 
                   local_date::format(date::year{2025} / 1 / (1 + l % 28)), 60.0 + l % 40, 100.0, created);
      TRY(run(lot));
      const std::string roast_id = fmt::format("r{}", l);
      const double batch = 500 + (l % 5) * 50;
      roast.bind_all(roast_id, l + 1, bean_id, at(l, 60), batch,
                     fmt::format(R"({{"roasted_g":{},"notes":""}})", batch * 0.85));
      TRY(run(roast));
      // Same index and same `now` as the roast above, so both rows carry the same time.
      rlot.bind_all(fmt::format("rl{}", l), bean_id, roast_id, at(l, 60), batch);
      TRY(run(rlot));
    }
    const std::vector<std::string> reasons = {"self", "sold", "waste", "sample", "cupping"};
    for (int m = 0; m < kMoves; ++m) {
      const int l = m % kLots;
      const std::string bean_id = fmt::format("b{}", l % kBeans);
      // The first 2,000 moves open each lot once. The other 49 take 10 g each from 60,000 g of
      // green stock, leaving 59,510 g, so no lot runs out.
      const bool first = m < kLots;
      move.bind_all(fmt::format("m{}", m), fmt::format("l{}", l), bean_id, at(m, 60), first ? "receive" : "roast",
                    first ? 60000.0 : -10.0, first ? std::optional<std::string>() : fmt::format("r{}", m));
      TRY(run(move));
      // 2,000 is a multiple of 5, so a lot keeps one reason throughout: rl7 always gets index 2,
      // "waste". It ends at 10,000 - 49 * 5 = 9,755 g.
      rmove.bind_all(fmt::format("rm{}", m), fmt::format("rl{}", l), bean_id, at(m, 60), first ? "roast" : "out",
                     first ? "" : reasons[static_cast<std::size_t>(m) % reasons.size()], first ? 10000.0 : -5.0);
      TRY(run(rmove));
    }
    TRY(tx.commit());
    // Gathers the statistics SQLite's query planner uses, once all rows are in. Its status is
    // fill()'s result, so a failure here also discards the store.
    return db.exec("ANALYZE");
  }

  std::filesystem::path dir_;
  std::optional<Db> db_;
  std::optional<AppError> failure_;
};

template <class F>
void timed(benchmark::State& state, F f) {
  // Fetched ahead of the loop, so building the store is not counted in the first benchmark's time.
  auto db = BenchStore::get().ready();
  if (!db) {
    state.SkipWithError(db.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    // f returns false to end the benchmark early. The first star opens the result, the second
    // follows the pointer.
    if (!f(**db, state)) return;
  }
}

void BM_stock_overview(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State& s) {
    auto o = stock::stock_overview(db);
    // The error is reported before false is returned, since timed() itself reports only a store
    // that could not be made ready.
    if (!o) s.SkipWithError(o.error().display().c_str());
    benchmark::DoNotOptimize(o);
    return bool(o);
  });
}

// The figures have no benchmark of their own; their share is the time of BM_stock_overview less
// this one.
void BM_stock_overview_reads(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State& s) {
    auto f = stock::stock_facts(db, std::chrono::system_clock::now());
    if (!f) s.SkipWithError(f.error().display().c_str());
    benchmark::DoNotOptimize(f);
    return bool(f);
  });
}

void BM_roasted_overview(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State& s) {
    auto o = roasted::roasted_overview(db);
    if (!o) s.SkipWithError(o.error().display().c_str());
    benchmark::DoNotOptimize(o);
    return bool(o);
  });
}

void BM_roasted_overview_reads(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State& s) {
    auto f = roasted::roasted_facts(db, std::chrono::system_clock::now(), local_date::today());
    if (!f) s.SkipWithError(f.error().display().c_str());
    benchmark::DoNotOptimize(f);
    return bool(f);
  });
}

// The parts, to see where the time goes.
void BM_list_lots(benchmark::State& state) {
  // The list is reduced to a bool and dropped within the iteration, so freeing it is timed too.
  timed(state, [](Db& db, benchmark::State&) { return bool(stock::list_lots(db, std::nullopt, true)); });
}
void BM_list_beans(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State&) { return bool(beans::list_beans(db)); });
}
void BM_roasted_lots(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State&) { return bool(roasted::roasted_lots(db, std::nullopt, false)); });
}
void BM_roasted_candidates(benchmark::State& state) {
  timed(state, [](Db& db, benchmark::State&) { return bool(roasted::roasted_candidates(db)); });
}

BENCHMARK(BM_list_lots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_beans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roasted_lots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roasted_candidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_overview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stock_overview_reads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roasted_overview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_roasted_overview_reads)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvod
