// test-label: store
// The real program, headless, leaves none of the processes it starts behind
// as a zombie: through a roast, a restore and the next roast's preheat. Its
// keep-awake inhibitor is a stand-in found first in its PATH, which holds
// until the program ends it or the test lets it end by itself (as the real
// one does at once where no session manager holds it), so the test sees
// every hold without racing a child that lives for a few milliseconds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

using nlohmann::json;
using program_testing::ChildProcess;
using program_testing::children_of;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// What the keep-awake hold runs, as the kernel names it.
constexpr std::string_view kInhibitor = "systemd-inhibit";

// The stand-in inhibitor in a folder put first in PATH while it lives (the
// program started meanwhile inherits it). Each run writes its arguments to
// "args.<pid>" and holds until "release.<pid>" appears, or the program that
// started it is gone, then ends with the code of an inhibitor refused.
class StandInInhibitor {
 public:
  StandInInhibitor() {
    const fs::path script = dir_ / std::string(kInhibitor);
    std::ofstream(script) << "#!/bin/sh\n"
                          << "dir=\"$(dirname \"$0\")\"\n"
                          << "printf '%s\\n' \"$@\" > \"$dir/part.$$\" && mv \"$dir/part.$$\" \"$dir/args.$$\"\n"
                          << "while [ ! -e \"$dir/release.$$\" ] && kill -0 \"$PPID\" 2>/dev/null; do sleep 0.05; done\n"
                          << "exit 1\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = ::getenv("PATH");
    if (path) saved_path_ = path;
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~StandInInhibitor() {
    if (saved_path_)
      ::setenv("PATH", saved_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  StandInInhibitor(const StandInInhibitor&) = delete;
  StandInInhibitor& operator=(const StandInInhibitor&) = delete;

  // The arguments the hold `pid` was started with, one a line, once it has
  // written them.
  std::string args(pid_t pid) const {
    const fs::path file = dir_ / fmt::format("args.{}", pid);
    for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lets the hold `pid` end by itself.
  void release(pid_t pid) const { std::ofstream(dir_ / fmt::format("release.{}", pid)) << ""; }

 private:
  testing_support::TempDir dir_;
  std::optional<std::string> saved_path_;
};

std::string listed(const std::vector<ChildProcess>& children) {
  std::string text;
  for (const auto& c : children) text += fmt::format("{} ({}) {}; ", c.pid, c.name, c.state);
  return text;
}

std::vector<ChildProcess> zombies_of(pid_t parent) {
  std::vector<ChildProcess> zombies;
  for (const auto& c : children_of(parent))
    if (c.state == 'Z') zombies.push_back(c);
  return zombies;
}

std::optional<ChildProcess> child(pid_t parent, pid_t pid) {
  for (const auto& c : children_of(parent))
    if (c.pid == pid) return c;
  return std::nullopt;
}

class Served : public program_testing::ServedProgram {
 public:
  using ServedProgram::ServedProgram;

  pid_t pid() { return program().pid(); }

  // Preheats and returns the keep-awake child the first live tick starts.
  pid_t preheat() {
    call("roast_preheat", "{}");
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      for (const auto& c : children_of(pid()))
        if (c.name == kInhibitor) return c.pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no keep-awake child was started: " << listed(children_of(pid()));
    return 0;
  }

  // The hold still runs a few ticks later: nothing ended it early.
  void expect_holding(pid_t hold) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto seen = child(pid(), hold);
    EXPECT_TRUE(seen && seen->state != 'Z') << "the keep-awake child did not hold: " << listed(children_of(pid()));
  }

  // The hold is gone and waited for: neither running nor left a zombie.
  // Bounded only so that a broken run cannot hang the test.
  void expect_ended(pid_t hold) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    std::optional<ChildProcess> seen = child(pid(), hold);
    while (seen && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = child(pid(), hold);
    }
    EXPECT_FALSE(seen) << "the keep-awake child " << hold << " was not ended and waited for: "
                       << listed(children_of(pid()));
  }

  // No zombie among the program's children, allowing a moment for one that
  // has just ended.
  void expect_no_zombies() {
    auto zombies = zombies_of(pid());
    for (int i = 0; i < 500 && !zombies.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      zombies = zombies_of(pid());
    }
    EXPECT_TRUE(zombies.empty()) << listed(zombies);
  }

  std::string phase() { return call("roast_snapshot")["phase"]; }
};

TEST(ChildrenServedTest, NoChildIsLeftAZombieThroughARoastARestoreAndTheNextPreheat) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const fs::path backup = home / "copy.db";
  const fs::path script = home / "dialogs.txt";
  data_testing::write_file(script, backup.string() + "\n" + backup.string() + "\n");
  data_testing::ScriptedEnv scripted(script);
  StandInInhibitor inhibitor;
  Served app(home.path(), "children");
  ASSERT_TRUE(app.ready());

  // The first hold holds through the preheat and is ended by the drop.
  const pid_t first = app.preheat();
  ASSERT_GT(first, 0);
  EXPECT_NE(inhibitor.args(first).find("--what=idle:sleep\n"), std::string::npos) << inhibitor.args(first);
  EXPECT_NE(inhibitor.args(first).find(fmt::format("--pid={}\n", app.pid())), std::string::npos)
      << inhibitor.args(first);
  app.expect_holding(first);
  EXPECT_EQ(app.phase(), "preheat");
  app.expect_no_zombies();

  app.call("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
  app.snapshot_when([](const json& s) { return !s["reading"].is_null(); });
  EXPECT_EQ(app.call("roast_charge")["phase"], "roasting");
  app.snapshot_when([](const json& s) { return s["t"].is_number() && s["t"].get<double>() >= 20; });
  EXPECT_TRUE(app.call("roast_drop").is_string());
  app.expect_ended(first);
  app.expect_no_zombies();

  EXPECT_EQ(app.call("backup_database"), backup.string());
  EXPECT_TRUE(app.call("restore_database").is_string());
  app.expect_no_zombies();

  // The next hold ends by itself while the preheat goes on: it is waited
  // for, not left a zombie for the rest of the stretch.
  const pid_t second = app.preheat();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  inhibitor.release(second);
  app.expect_ended(second);
  EXPECT_EQ(app.phase(), "preheat");
  app.expect_no_zombies();
}

}  // namespace
}  // namespace zuvod
