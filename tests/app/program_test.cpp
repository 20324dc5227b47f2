// test-label: shell
// The real program, headless, driven over its loopback origin.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/http_fixture.h"
#include "store_fixture.h"

extern char** environ;

namespace zuvod {
namespace {

using shell_testing::Connection;
using shell_testing::request;
using shell_testing::request_text;

std::filesystem::path program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zadid-ize";
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// One run of the program with its own data home, its standard output in a file.
class Program {
 public:
  Program(const std::filesystem::path& data_home, const std::filesystem::path& out, int port) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {program().string(), "--serve", "--port", std::to_string(port)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code, or -1 when a signal ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The first line of the file once it is complete; waits for the program to
// write it, bounded only to keep a broken run from hanging.
std::string first_line(const std::filesystem::path& file) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

shell_testing::Headers ipc(const std::string& cookie, int seq) {
  return {{"Cookie", cookie}, {"X-Zuvod-Ipc", "testpage." + std::to_string(seq)}, {"Content-Type", "application/json"}};
}

TEST(ProgramTest, ServesCommandsAndTicksAndLeavesInOrderOnQuitOrSignal) {
  ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
  store_testing::TempDir home;
  std::string device_id;
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "quit_app");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const auto out = home / "stdout.txt";
    Program run(home.path(), out, port);
    ASSERT_GT(run.pid(), 0);

    const std::string url = first_line(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?k=([0-9A-Za-z_-]+))"))) << url;
    EXPECT_EQ(std::stoi(m[1]), port);

    auto entry = request(port, "GET", "/?k=" + m[2].str());
    const std::string set_cookie = entry.header("set-cookie");
    ASSERT_EQ(set_cookie.rfind("zuvod_key=", 0), 0u) << set_cookie;
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    auto beans = request(port, "POST", "/ipc/list_beans", ipc(cookie, 1), "{}");
    EXPECT_EQ(beans.status, 200);
    EXPECT_EQ(beans.body, "[]");
    auto unknown = request(port, "POST", "/ipc/roast_charge", ipc(cookie, 2), "{}");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"("Command roast_charge not found")");

    Connection events(port);
    events.send(request_text(port, "GET", "/events", {{"Cookie", cookie}}, ""));
    ASSERT_TRUE(events.read_until("event: roast://tick\ndata: "));
    const auto at = events.received().find("event: roast://tick\ndata: ") + 26;
    ASSERT_TRUE(events.read_until("}\n"));
    const auto tick = nlohmann::json::parse(events.received().substr(at, events.received().find('\n', at) - at));
    EXPECT_EQ(tick["phase"], "idle");

    if (by_signal) {
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    } else {
      auto quit = request(port, "POST", "/ipc/quit_app", ipc(cookie, 3), "{}");
      EXPECT_EQ(quit.status, 200);
      EXPECT_EQ(quit.body, "null");
    }
    EXPECT_EQ(run.wait(), 0);

    // The installation's id was made once and kept by the second run.
    auto db = store_testing::raw(home / "app.tavro.mvp/roast.db");
    auto id = store_testing::rows(db, "SELECT value FROM settings WHERE key='device_id'");
    ASSERT_EQ(id.size(), 1u);
    if (device_id.empty()) device_id = id[0][0];
    EXPECT_EQ(id[0][0], device_id);
    EXPECT_EQ(store_testing::mode_of(home / "app.tavro.mvp"), 0700u);
  }
}

}  // namespace
}  // namespace zuvod
