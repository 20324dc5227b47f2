// The Python-literal reader and the log reader on the log set that
// bench/alog_compare.py writes (one ~400 KB log, 100 typical logs); that
// script also times Python's ast.literal_eval on the same files and prints
// the ratios. The folder comes from ZUVOD_ALOG_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/alog.h"
#include "core/pyliteral.h"

namespace {

using namespace zuvod;

// Loads whole files before any timing starts, so disk reads stay out of the figures. An unset
// variable or a missing folder gives an empty list, which run() reports as a skipped benchmark.
std::vector<std::string> texts_in(const char* part) {
  const char* root = std::getenv("ZUVOD_ALOG_BENCH_DIR");
  std::vector<std::string> texts;
  if (!root) return texts;
  const auto dir = std::filesystem::path(root) / part;
  if (!std::filesystem::is_directory(dir)) return texts;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".alog") paths.push_back(e.path());
  // A directory is listed in no fixed order; sorting makes each run read the logs in the same
  // sequence.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    texts.push_back(ss.str());
  }
  return texts;
}

// The first call loads both sets, whichever is asked for, and they stay in memory for the later
// benchmarks and for repeated calls of the same one. Any name but "large" gets the typical set.
const std::vector<std::string>& set_of(const char* part) {
  static const std::vector<std::string> large = texts_in("large");
  static const std::vector<std::string> typical = texts_in("typical");
  return std::string_view(part) == "large" ? large : typical;
}

// Reports the time per file.
template <class Read>
void run(benchmark::State& state, const char* part, Read read) {
  const auto& texts = set_of(part);
  if (texts.empty()) {
    state.SkipWithError("no logs: run bench/alog_compare.py, or set ZUVOD_ALOG_BENCH_DIR");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto r = read(t);
      if (!r) state.SkipWithError(r.error().c_str());
      // Keeps the compiler from dropping a result that nothing else uses.
      benchmark::DoNotOptimize(r);
      bytes += t.size();
    }
  }
  // One iteration goes through the whole set, so its time covers all the files. Counting files as
  // items gives the rate per file: 10 iterations over 100 logs are 1,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(texts.size());
}

// Both readers return a result that run() can test and ask for an error text, which is all it
// needs from a reader.
auto parse_only(const std::string& t) { return pyliteral::parse(t); }
auto read_log(const std::string& t) { return alog::read_with(t, alog::MachineScales{}, 30, 1000); }

// The two readers run over the same texts in each set, so their times can be compared directly.
void BM_pyliteral_large(benchmark::State& s) { run(s, "large", parse_only); }
void BM_read_with_large(benchmark::State& s) { run(s, "large", read_log); }
void BM_pyliteral_typical(benchmark::State& s) { run(s, "typical", parse_only); }
void BM_read_with_typical(benchmark::State& s) { run(s, "typical", read_log); }

BENCHMARK(BM_pyliteral_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_with_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pyliteral_typical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_with_typical)->Unit(benchmark::kMicrosecond);

}  // namespace
