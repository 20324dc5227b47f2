// Importing 100 typical roast logs into a fresh store: each file read,
// parsed, replayed into a session, summarised and stored, as the import
// command does it (goal: the whole folder in at most 0.5 s).
//
// The logs: ZUVOD_ALOG_BENCH_DIR/typical when set (bench/alog_compare.py
// writes it); otherwise 100 copies of the readable public samples, each with
// its own roast id, written to a temp folder; without those either, 100
// synthetic logs of a 12-minute roast at 2 s steps.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/awake.h"
#include "app/data/import.h"
#include "app/engine.h"
#include "app/state.h"

namespace {

using namespace zuvod;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The log with its roast id replaced (or added), so each copy is a new roast.
std::string with_id(std::string text, const std::string& id) {
  const std::string key = "'roastUUID': '";
  const auto at = text.find(key);
  if (at == std::string::npos) return "{'roastUUID': '" + id + "', " + text.substr(text.find('{') + 1);
  const auto end = text.find('\'', at + key.size());
  return text.replace(at + key.size(), end - at - key.size(), id);
}

std::string synthetic_log() {
  std::string timex, bt, et;
  for (int i = 0; i < 360; ++i) {
    const double t = i * 2.0;
    const double b = t < 90 ? 200 - t : 110 + (t - 90) * 0.16;
    timex += fmt::format("{}{:.1f}", i ? ", " : "", t);
    bt += fmt::format("{}{:.1f}", i ? ", " : "", b);
    et += fmt::format("{}{:.1f}", i ? ", " : "", 230 + i * 0.05);
  }
  return fmt::format(
      "{{'mode': 'C', 'roastUUID': 'x', 'beans': 'Bench', 'roastepoch': 1709280000, 'weight': [500.0, 425.0, 'g'], "
      "'timex': [{}], 'temp1': [{}], 'temp2': [{}], 'timeindex': [0, 120, 250, 0, 0, 0, 359, 0]}}",
      timex, et, bt);
}

struct LogSet {
  fs::path folder;
  std::vector<fs::path> files;
  bool owned = false;
  ~LogSet() {
    std::error_code ec;
    if (owned) fs::remove_all(folder, ec);
  }
};

const LogSet& logs() {
  static const std::unique_ptr<LogSet> set = [] {
    auto s = std::make_unique<LogSet>();
    if (const char* dir = std::getenv("ZUVOD_ALOG_BENCH_DIR")) {
      s->folder = fs::path(dir) / "typical";
      s->files = data::find_logs(s->folder);
      if (!s->files.empty()) return s;
    }
    std::vector<std::string> sources;
    const char* shared = std::getenv("ZUVOD_SHARED_DIR");
    const fs::path samples = shared ? fs::path(shared) / "alog-samples" : fs::path("../shared/alog-samples");
    for (const char* name : {"21-02-09_2015_Haiti_Baptiste.alog", "1_Ethiopia Gerba Hechere_2026-02-06.alog"})
      if (fs::exists(samples / name)) sources.push_back(file_text(samples / name));
    if (sources.empty()) sources.push_back(synthetic_log());
    char pattern[] = "/tmp/zuvod-import-bench-XXXXXX";
    s->folder = ::mkdtemp(pattern);
    s->owned = true;
    for (int i = 0; i < 100; ++i) {
      const fs::path p = s->folder / fmt::format("log-{:03}.alog", i);
      std::ofstream(p, std::ios::binary) << with_id(sources[i % sources.size()], fmt::format("bench-{:03}", i));
      s->files.push_back(p);
    }
    return s;
  }();
  return *set;
}

void BM_import_typical_logs(benchmark::State& state) {
  const auto& set = logs();
  char pattern[] = "/tmp/zuvod-import-store-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  int round = 0;
  std::size_t imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = home / std::to_string(round++);
    fs::create_directories(dir);
    auto db = Db::open(dir / "roast.db");
    if (!db) {
      state.SkipWithError(db.error().display().c_str());
      break;
    }
    commands::AppState app_state(dir.string(), std::move(db).value(), Engine(MachineProfile{}),
                                 awake::KeepAwake([](pid_t) { return std::vector<std::string>{"/bin/true"}; }));
    state.ResumeTiming();
    auto report = data::import_logs(app_state, set.folder, set.files);
    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report.error().display().c_str());
      break;
    }
    imported = report->imported;
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(set.files.size());
  state.counters["imported"] = static_cast<double>(imported);
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_import_typical_logs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
