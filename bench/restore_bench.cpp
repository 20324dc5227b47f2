// Staging a backup of a large store for a restore: 2,000 roasts of about
// 1,200 samples (~150 KB of JSON) each, the store of bench_roast::StoreFolder
// (ZUVOD_BENCH_STORE keeps it between runs), backed up once and staged per
// iteration, with every value checked and, as the start-up asks of the
// store's own file, without the values' checks (the copy alone).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/store/backup.h"
#include "app/store/db.h"
#include "bench/roast_samples.h"

namespace zuvod {
namespace {

constexpr int kRoasts = 2'000;
constexpr int kBeans = 20;

class BackupFile {
 public:
  static BackupFile& get() {
    static BackupFile file;
    return file;
  }

  AppResult<std::filesystem::path> path() const {
    if (failure_) return err_of(*failure_);
    return file_;
  }
  std::filesystem::path live() const { return folder_.path() / "live" / "roast.db"; }

 private:
  BackupFile() {
    auto db = folder_.open({kRoasts, kBeans});
    if (!db) {
      failure_ = db.error();
      return;
    }
    file_ = folder_.path() / fmt::format("backup-{}.db", kRoasts);
    std::error_code ec;
    std::filesystem::create_directories(live().parent_path(), ec);
    if (std::filesystem::exists(file_, ec)) return;
    if (auto made = backup::backup_to(*db, file_); !made) failure_ = made.error();
  }

  bench_roast::StoreFolder folder_;
  std::filesystem::path file_;
  std::optional<AppError> failure_;
};

void stage(benchmark::State& state, bool values) {
  auto file = BackupFile::get().path();
  if (!file) {
    state.SkipWithError(file.error().display().c_str());
    return;
  }
  std::error_code ec;
  state.counters["backup_mb"] = static_cast<double>(std::filesystem::file_size(*file, ec)) / 1e6;
  for (auto _ : state) {
    auto staged = backup::stage(BackupFile::get().live(), *file, {values, {}});
    if (!staged) {
      state.SkipWithError(staged.error().display().c_str());
      return;
    }
  }
}

void BM_StageChecked(benchmark::State& state) { stage(state, true); }
void BM_StageUnchecked(benchmark::State& state) { stage(state, false); }

BENCHMARK(BM_StageChecked)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StageUnchecked)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zuvod
