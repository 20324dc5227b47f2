// test-label: updates
// The whole update against the program itself, headless, with the local
// HTTPS feed: a newer version is offered, downloaded, installed over the
// program's folder, and the process (the same one, exec'd) answers at the
// same address with the page's key and reports the new version. A package
// whose signature does not hold changes nothing.
//
// The two programs are the update tests' builds of the real program
// (cmake/program.cmake): they take the channel from the environment and
// call themselves 0.1.0 and 0.2.0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/updates/facility.h"
#include "fixtures/program_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/update_feed.h"

extern char** environ;

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using update_testing::read_file;

fs::path built(const char* name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// A copy of a built program without its debug sections: the same code, a
// package a fraction of the size.
void copy_program(const fs::path& from, const fs::path& to) {
  update_testing::run_tool({"objcopy", "--strip-debug", from.string(), to.string()});
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

using update_testing::authority;
using update_testing::channel_key;

// The program installed in a folder of its own, run headless from there.
class InstalledRun {
 public:
  InstalledRun(const update_testing::Feed& feed) : port_(testing_support::free_port()) {
    fs::create_directories(folder_);
    copy_program(built("zadid-ize-feedtest"), folder_ / "zadid-ize");
    // Requests go through the network module, which lives beside the program.
    copy_program(built("zadid-ize-net.so"), folder_ / "zadid-ize-net.so");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("ZUVOD_TEST_UPDATE_ENDPOINTS=" + feed.base("a"));
    env.push_back("ZUVOD_TEST_UPDATE_PUBKEY=" + channel_key().public_key());
    env.push_back("ZUVOD_TEST_UPDATE_CA=" + authority().ca_file());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program().string(), "--serve", "--port", std::to_string(port_)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto key = program_testing::entry_key(program_testing::first_line(out()), port_);
    if (!key.empty()) cookie_ = program_testing::login(port_, key);
  }
  ~InstalledRun() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  InstalledRun(const InstalledRun&) = delete;
  InstalledRun& operator=(const InstalledRun&) = delete;

  bool ready() const { return pid_ > 0 && !cookie_.empty(); }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  fs::path program() const { return folder_ / "zadid-ize"; }
  const fs::path& folder() const { return folder_; }
  fs::path out() const { return home_ / "served.out"; }
  int port() const { return port_; }

  // Status 0 when nothing answers (the process is between its two runs).
  shell_testing::Reply call(const std::string& name) {
    try {
      return shell_testing::request(port_, "POST", "/ipc/" + name, program_testing::ipc(cookie_, ++seq_), "{}");
    } catch (const std::exception&) {
      return {};
    }
  }
  nlohmann::json status() {
    auto reply = call("app_update_status");
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
  }

  // SIGTERM, then the exit code (-1 when a signal ended it).
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  testing_support::TempDir home_;
  fs::path folder_ = home_.path() / "installs" / "zuvod";
  int port_;
  pid_t pid_ = -1;
  std::string cookie_;
  int seq_ = 0;
};

class UpdateRestart : public ::testing::Test {
 protected:
  // Publishes the newer build's package and a manifest offering it,
  // signed as `signature` says.
  void offer(const std::string& signature_for) {
    copy_program(built("zadid-ize-feedtest-next"), work_ / "zadid-ize");
    copy_program(built("zadid-ize-net.so"), work_ / "zadid-ize-net.so");
    copy_program(built("zadid-ize-keychain"), work_ / "zadid-ize-keychain");
    update_testing::run_tool({"tar", "--format=ustar", "-C", work_.path().string(), "-cf",
                              (work_ / "pkg.tar").string(), "zadid-ize", "zadid-ize-net.so", "zadid-ize-keychain"});
    package_ = read_file(work_ / "pkg.tar");
    feed_.set("/a/pkg/zuvod-0.2.0.tar", update_testing::Answer{200, package_});
    nlohmann::json manifest = {{"version", "0.2.0"}, {"notes", "newer"}};
    manifest["platforms"][std::string(updates::platform_key())] = {
        {"url", feed_.base("a") + "pkg/zuvod-0.2.0.tar"},
        {"signature", channel_key().sign(signature_for == "package" ? package_ : "other bytes")}};
    feed_.set("/a/latest.json", update_testing::Answer{200, manifest.dump()});
  }

  update_testing::Feed feed_{authority()};
  testing_support::TempDir work_;
  std::string package_;
};

TEST_F(UpdateRestart, InstallsTheNewerBuildAndTheSameProcessAnswersWithItAtTheSameAddress) {
  offer("package");
  InstalledRun run(feed_);
  ASSERT_TRUE(run.ready()) << read_file(run.out());
  EXPECT_EQ(run.status()["current"], "0.1.0");

  auto checked = run.call("app_update_check");
  ASSERT_EQ(checked.status, 200) << checked.body;
  const auto ready = nlohmann::json::parse(checked.body);
  ASSERT_EQ(ready["state"], "ready") << checked.body;
  EXPECT_EQ(ready["version"], "0.2.0");

  // The answer may or may not get out before the process stops.
  const auto installed = run.call("app_update_install");
  if (installed.status != 0) {
    EXPECT_EQ(installed.status, 200) << installed.body;
  }

  // The same page key, the same port: the new run answers as the old did.
  nlohmann::json after;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < give_up) {
    after = run.status();
    if (!after.is_null() && after["current"] == "0.2.0") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(after["current"], "0.2.0") << read_file(run.out());
  EXPECT_EQ(after["state"], "idle");
  EXPECT_TRUE(run.alive()) << "the process ended instead of running the new build";
  EXPECT_EQ(read_file(run.program()), read_file(work_ / "zadid-ize"));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(run.folder().parent_path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"zuvod"});
  // The new run printed its address too: the same port.
  const std::string out = read_file(run.out());
  const auto second = out.substr(out.find('\n') + 1);
  EXPECT_TRUE(second.starts_with(fmt::format("http://127.0.0.1:{}/?k=", run.port()))) << out;
  EXPECT_EQ(run.terminate(), 0);
}

TEST_F(UpdateRestart, APackageWhoseSignatureDoesNotHoldChangesNothing) {
  offer("other bytes");
  InstalledRun run(feed_);
  ASSERT_TRUE(run.ready()) << read_file(run.out());
  const auto before = read_file(run.program());

  auto checked = run.call("app_update_check");
  ASSERT_EQ(checked.status, 200) << checked.body;
  const auto failed = nlohmann::json::parse(checked.body);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_NE(failed["error"].get<std::string>().find("签名对不上"), std::string::npos) << checked.body;

  const auto refused = run.call("app_update_install");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"("还没有下载好的新版本")");
  EXPECT_EQ(run.status()["current"], "0.1.0");
  EXPECT_TRUE(read_file(run.program()) == before) << "the program was changed";
  EXPECT_EQ(run.terminate(), 0);
}

}  // namespace
}  // namespace zuvod
