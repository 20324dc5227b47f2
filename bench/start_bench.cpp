// The start of the program against a bare sqlite3 start: spawn to exit of
//   - `sqlite3 :memory: .quit` (the yardstick),
//   - `zadid-ize --not-an-option`, which leaves on its usage line before any
//     work, so what it measures is what every start pays first: loading the
//     shared libraries, their initialisers and the program's own;
//   - the same of $ZUVOD_BIN_BEFORE when set (an older build), so before and
//     after stand side by side in one run under the same load.
// The three are run in turn, round after round, and each figure is the median
// of its rounds; the counters give each as a ratio to sqlite3's (goal: the
// program within 3x).
//
// The program is $ZUVOD_BIN, else zadid-ize beside this benchmark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kGoalRatio = 3.0;

fs::path program_path() {
  if (const char* bin = std::getenv("ZUVOD_BIN"); bin != nullptr && *bin != '\0') return bin;
  return fs::read_symlink("/proc/self/exe").parent_path() / "zadid-ize";
}

std::string before_path() {
  const char* bin = std::getenv("ZUVOD_BIN_BEFORE");
  return bin == nullptr ? std::string() : std::string(bin);
}

// Spawn to exit, in milliseconds; output goes to /dev/null.
double run_once(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartAgainstSqlite3(benchmark::State& state) {
  const std::vector<std::string> sqlite = {"sqlite3", ":memory:", ".quit"};
  const std::vector<std::string> program = {program_path().string(), "--not-an-option"};
  const std::string before = before_path();
  std::vector<std::vector<std::string>> commands = {sqlite, program};
  if (!before.empty()) commands.push_back({before, "--not-an-option"});

  for (int warm = 0; warm < 5; ++warm)
    for (const auto& command : commands) run_once(command);

  std::vector<std::vector<double>> times(commands.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < commands.size(); ++i) times[i].push_back(run_once(commands[i]));
  }
  const double sqlite_ms = median(times[0]);
  const double program_ms = median(times[1]);
  state.counters["sqlite3_ms"] = sqlite_ms;
  state.counters["program_ms"] = program_ms;
  state.counters["ratio"] = program_ms / sqlite_ms;
  state.counters["ratio_vs_goal"] = program_ms / sqlite_ms / kGoalRatio;
  if (!before.empty()) {
    const double before_ms = median(times[2]);
    state.counters["before_ms"] = before_ms;
    state.counters["before_ratio"] = before_ms / sqlite_ms;
  }
}
BENCHMARK(BM_StartAgainstSqlite3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(201);

}  // namespace
