// What the advisor's free questions write to temporary files: the heaviest
// shapes (sorts, groups, DISTINCT sets and materialised rows that never
// end) through the query sandbox, and through a connection set up as the
// sandbox's was before its temporary files were bounded (the same pragmas
// and limits, SQLite's own VFS). Each reports the bytes this process wrote
// while it ran ("temp_MB", from /proc/self/io) and its answer's time; every
// one of them is stopped, by the time limit or the bound.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/store/advisor_query.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"

namespace zuvod {
namespace {

const std::string kEndless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) ";
const std::string kWide = "hex(zeroblob(2000))";

const std::string kShapes[] = {
    kEndless + "SELECT n FROM c ORDER BY -n",
    kEndless + "SELECT n, " + kWide + " FROM c ORDER BY -n",
    kEndless + "SELECT n || " + kWide + " AS g, count(*) FROM c GROUP BY g",
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
    "SELECT count(*) FROM (SELECT DISTINCT (a.n * 1000 + b.n) || " + kWide + " FROM c AS a, c AS b)",
    kEndless + ", m AS MATERIALIZED (SELECT n, " + kWide + " AS x FROM c) SELECT count(*) FROM m",
};

long long written_bytes() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar: ")) return std::stoll(line.substr(7));
  return 0;
}

// An empty store in a folder of its own, for the life of the program.
const std::filesystem::path& store_file() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvod-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const auto path = std::filesystem::path(pattern) / "roast.db";
    if (!Db::open(path)) std::abort();
    return path;
  }();
  return file;
}

template <class Run>
void measure(benchmark::State& state, Run run) {
  long long bytes = 0;
  for (auto _ : state) {
    const long long before = written_bytes();
    auto answer = run(kShapes[state.range(0)]);
    bytes = written_bytes() - before;
    if (answer) state.SkipWithError("answered");
    else state.SetLabel(answer.error());
  }
  state.counters["temp_MB"] = static_cast<double>(bytes) / (1 << 20);
}

void Bounded(benchmark::State& state) {
  advisor::QuerySandbox sandbox(store_file());
  measure(state, [&](const std::string& sql) { return sandbox.run(sql); });
}

void Unbounded(benchmark::State& state) {
  auto conn = sqlite::Connection::open(store_file().string(), SQLITE_OPEN_READONLY);
  if (!conn || !conn->exec("PRAGMA query_only=1; PRAGMA temp_store=FILE; PRAGMA threads=0; "
                           "PRAGMA cache_size=-2048; PRAGMA temp.cache_size=-2048")) {
    state.SkipWithError("no connection");
    return;
  }
  const advisor::ViewReads reads = advisor::record_view_reads(conn->handle());
  measure(state, [&](const std::string& sql) { return advisor::run_query(conn->handle(), reads, sql); });
}

BENCHMARK(Unbounded)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bounded)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zuvod
