// Opening a store: a current one (the set-up skipped after one look at the
// schema table) against the whole set-up that every open used to run, over
// a store of 200 roasts with stock and views in place.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/store/db.h"
#include "tests/fixtures/temp_dir.h"

namespace zuvod {
namespace {

const std::filesystem::path& store_file() {
  static testing_support::TempDir dir;
  static const std::filesystem::path file = [] {
    const auto path = dir / "roast.db";
    auto db = Db::open(path);
    if (!db) throw std::runtime_error(db.error().display());
    auto made = db->exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
      INSERT INTO roasts(id,number,created_at,samples,events,controls,summary)
        SELECT 'r-' || i, i, '2025-01-01T00:00:00Z', hex(randomblob(2000)), '[]', '[]', '{}' FROM n;
      INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b','Bean','{}','t','t');
    )sql");
    if (!made) throw std::runtime_error(made.error().display());
    return path;
  }();
  return file;
}

void BM_open_current(benchmark::State& state) {
  const auto& file = store_file();
  for (auto _ : state) {
    auto db = Db::open(file);
    if (!db) state.SkipWithError(db.error().display().c_str());
  }
}

// What every open cost before: the version taken away, so the whole set-up runs.
void BM_open_with_whole_setup(benchmark::State& state) {
  const auto& file = store_file();
  for (auto _ : state) {
    {
      state.PauseTiming();
      auto db = Db::open(file);
      if (db) (void)db->exec("PRAGMA user_version = 0");
      state.ResumeTiming();
    }
    auto db = Db::open(file);
    if (!db) state.SkipWithError(db.error().display().c_str());
  }
}

BENCHMARK(BM_open_current)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_with_whole_setup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuvod
