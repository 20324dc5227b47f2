// The whole program as a browser meets it, served headless (--serve):
//   - start-up: spawn to the first successful IPC reply carrying the engine
//     snapshot (URL read from standard output, token exchanged for the key
//     cookie, POST /ipc/roast_snapshot), on a fresh and on an existing data
//     folder;
//   - the round trip of a small command (live_params) over a kept-alive
//     loopback connection;
//   - a large reply (the history list of 1,000 roasts) to a client that
//     accepts Brotli and gzip, as a browser does, and to one that accepts
//     neither: both should take the same time, since a loopback reply goes
//     out uncompressed;
//   - SIGTERM to the process being gone;
//   - the resident memory and thread count of the idle process after
//     start-up.
// Each figure is also given as a ratio to its goal (the counters *_vs_goal:
// 1.0 is on the goal, below is better): first snapshot within 60 ms, idle at
// 16 MB resident and 12 threads at most.
//
// The program is $ZUVOD_BIN, else zadid-ize beside this benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/store/db.h"
#include "bench/roast_samples.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path program_path() {
  if (const char* bin = std::getenv("ZUVOD_BIN"); bin != nullptr && *bin != '\0') return bin;
  return fs::read_symlink("/proc/self/exe").parent_path() / "zadid-ize";
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One kept-alive HTTP/1.1 connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect");
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  struct Response {
    int status = 0;
    std::string headers;
    std::string body;
  };

  Response send(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      const auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
    return receive();
  }

 private:
  Response receive() {
    std::size_t header_end = std::string::npos;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    Response response;
    response.headers = buffer_.substr(0, header_end);
    response.status = std::atoi(response.headers.c_str() + response.headers.find(' ') + 1);
    const auto at = lower(response.headers).find("content-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::strtoul(response.headers.c_str() + at + 15, nullptr, 10);
    while (buffer_.size() < header_end + 4 + length) fill();
    response.body = buffer_.substr(header_end + 4, length);
    buffer_.erase(0, header_end + 4 + length);
    return response;
  }

  void fill() {
    char chunk[16 * 1024];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  static std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  int fd_;
  std::string buffer_;
};

// The program, started with --serve on a port of its own.
class Program {
 public:
  explicit Program(const fs::path& data_home) : port_(free_port()) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string bin = program_path().string();
    const std::string port = std::to_string(port_);
    std::vector<char*> argv = {const_cast<char*>(bin.c_str()), const_cast<char*>("--serve"),
                               const_cast<char*>("--port"), const_cast<char*>(port.c_str()), nullptr};
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + bin);
    }
    stdout_ = out[0];
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  std::string first_line() {
    std::string line;
    char c = 0;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Signs in with the URL's token and answers the key cookie.
  std::string sign_in() {
    const std::string url = first_line();
    const auto path = url.find("/?k=");
    if (path == std::string::npos) throw std::runtime_error("no URL from the program");
    Connection conn(port_);
    auto reply = conn.send("GET " + url.substr(path) + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    const auto at = reply.headers.find("zuvod_key=");
    if (reply.status != 303 || at == std::string::npos) throw std::runtime_error("sign-in refused");
    return reply.headers.substr(at, reply.headers.find_first_of(";\r", at) - at);
  }

  std::string call_request(const std::string& cookie, const std::string& name, std::uint64_t seq,
                           const std::string& args = "{}", const std::string& extra_headers = "") const {
    return "POST /ipc/" + name + " HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie +
           "\r\nContent-Type: application/json\r\nX-Zuvod-Ipc: bench." + std::to_string(seq) + "\r\n" +
           extra_headers + "Content-Length: " + std::to_string(args.size()) + "\r\n\r\n" + args;
  }

  // SIGTERM and wait for the process to be gone.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  int port_;
  pid_t pid_ = -1;
  int stdout_ = -1;
};

struct TempHome {
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "zuvod-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

constexpr double kStartupGoalMs = 60;
constexpr double kIdleRssGoalKb = 16 * 1024;
constexpr double kIdleThreadsGoal = 12;

// The mean of the timed part of each iteration against the start-up goal.
class StartupClock {
 public:
  void start() { from_ = std::chrono::steady_clock::now(); }
  void stop() {
    total_ += std::chrono::steady_clock::now() - from_;
    ++count_;
  }
  void report(benchmark::State& state) const {
    if (count_ == 0) return;
    const double mean_ms = std::chrono::duration<double, std::milli>(total_).count() / count_;
    state.counters["startup_vs_goal"] = mean_ms / kStartupGoalMs;
  }

 private:
  std::chrono::steady_clock::time_point from_;
  std::chrono::steady_clock::duration total_{};
  int count_ = 0;
};

// Spawn to the first snapshot reply; answers the program, still running.
void start_to_snapshot(Program& program) {
  const std::string cookie = program.sign_in();
  Connection conn(program.port());
  auto reply = conn.send(program.call_request(cookie, "roast_snapshot", 1));
  if (reply.status != 200 || reply.body.find("\"phase\"") == std::string::npos) {
    throw std::runtime_error("no snapshot: " + std::to_string(reply.status));
  }
}

void BM_StartupToFirstSnapshot_FreshData(benchmark::State& state) {
  StartupClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    TempHome home;
    state.ResumeTiming();
    clock.start();
    Program program(home.path);
    start_to_snapshot(program);
    clock.stop();
    state.PauseTiming();
    program.stop();
    state.ResumeTiming();
  }
  clock.report(state);
}
BENCHMARK(BM_StartupToFirstSnapshot_FreshData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_StartupToFirstSnapshot_ExistingData(benchmark::State& state) {
  TempHome home;
  {
    Program first(home.path);
    start_to_snapshot(first);
    first.stop();
  }
  StartupClock clock;
  for (auto _ : state) {
    clock.start();
    Program program(home.path);
    start_to_snapshot(program);
    clock.stop();
    state.PauseTiming();
    program.stop();
    state.ResumeTiming();
  }
  clock.report(state);
}
BENCHMARK(BM_StartupToFirstSnapshot_ExistingData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_IpcRoundTrip_LiveParams(benchmark::State& state) {
  TempHome home;
  Program program(home.path);
  const std::string cookie = program.sign_in();
  // The origin closes a kept-alive connection after a few requests, as a
  // browser's would be; the reconnect is part of what the page pays.
  std::optional<Connection> conn;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    if (!conn) conn.emplace(program.port());
    auto reply = conn->send(program.call_request(cookie, "live_params", ++seq));
    if (reply.headers.find("Connection: close") != std::string::npos) conn.reset();
    if (reply.status != 200) {
      state.SkipWithError("live_params failed");
      break;
    }
    benchmark::DoNotOptimize(reply.body.data());
  }
  program.stop();
}
BENCHMARK(BM_IpcRoundTrip_LiveParams)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The data folder's store, filled with `roasts` roasts before the program
// opens it.
void fill_history(const fs::path& data_home, int roasts) {
  const auto folder = data_home / "app.tavro.mvp";
  fs::create_directories(folder);
  auto db = zuvod::Db::open(folder / "roast.db");
  if (!db) throw std::runtime_error("cannot open the store: " + db.error().display());
  auto filled = zuvod::bench_roast::fill_store(*db, {roasts, 10});
  if (!filled) throw std::runtime_error("cannot fill the store: " + filled.error().display());
}

// range(0): 1 when the client accepts Brotli and gzip, as Chromium does.
void BM_LargeReply_ListRoasts(benchmark::State& state) {
  const bool accepts_coding = state.range(0) == 1;
  TempHome home;
  fill_history(home.path, 1'000);
  Program program(home.path);
  const std::string cookie = program.sign_in();
  const std::string accept = accepts_coding ? "Accept-Encoding: gzip, deflate, br, zstd\r\n" : "";
  std::optional<Connection> conn;
  std::uint64_t seq = 0;
  std::size_t bytes = 0;
  bool compressed = false;
  for (auto _ : state) {
    if (!conn) conn.emplace(program.port());
    auto reply = conn->send(program.call_request(cookie, "list_roasts", ++seq, R"({"beanId":null})", accept));
    if (reply.headers.find("Connection: close") != std::string::npos) conn.reset();
    if (reply.status != 200) {
      state.SkipWithError("list_roasts failed");
      break;
    }
    bytes = reply.body.size();
    compressed = reply.headers.find("Content-Encoding") != std::string::npos;
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["compressed"] = compressed ? 1 : 0;
  program.stop();
}
BENCHMARK(BM_LargeReply_ListRoasts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ExitAfterSigterm(benchmark::State& state) {
  TempHome home;
  for (auto _ : state) {
    state.PauseTiming();
    Program program(home.path);
    const std::string cookie = program.sign_in();
    {
      // A kept-alive connection that has made one call, as a page leaves it.
      Connection conn(program.port());
      conn.send(program.call_request(cookie, "live_params", 1));
      state.ResumeTiming();
      program.stop();
    }
  }
}
BENCHMARK(BM_ExitAfterSigterm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

std::optional<long> status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return std::nullopt;
}

// Reported as counters; the time of the iteration is the idle wait itself.
void BM_IdleResidentMemory(benchmark::State& state) {
  TempHome home;
  Program program(home.path);
  start_to_snapshot(program);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after start-up
    state.counters["VmRSS_kB"] = static_cast<double>(status_kb(program.pid(), "VmRSS").value_or(-1));
    state.counters["VmHWM_kB"] = static_cast<double>(status_kb(program.pid(), "VmHWM").value_or(-1));
    state.counters["Threads"] = static_cast<double>(status_kb(program.pid(), "Threads").value_or(-1));
    state.counters["VmRSS_vs_goal"] = state.counters["VmRSS_kB"] / kIdleRssGoalKb;
    state.counters["Threads_vs_goal"] = state.counters["Threads"] / kIdleThreadsGoal;
  }
  program.stop();
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
