// test-label: store
// The real program, headless, leaves none of the processes it starts behind
// as a zombie: through a roast, a restore and the next roast's preheat, with
// the keep-awake inhibitor this machine has (which may end at once when
// there is no session manager to hold it).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

using nlohmann::json;
using program_testing::ChildProcess;
using program_testing::children_of;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// What the keep-awake hold runs, as the kernel names it.
constexpr std::string_view kInhibitor = "systemd-inhibit";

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
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      for (const auto& c : children_of(pid()))
        if (c.name == kInhibitor) return c.pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no keep-awake child was started: " << listed(children_of(pid()));
    return 0;
  }

  // The hold either keeps running (an inhibitor that holds) or, once it
  // ended by itself, is waited for within a tick or two; a zombie left for
  // ten seconds is one nobody waits for.
  void expect_hold_not_left_a_zombie(pid_t hold) {
    const auto start = Clock::now();
    std::optional<ChildProcess> seen = child(pid(), hold);
    while (seen && Clock::now() - start < std::chrono::seconds(10)) {
      if (seen->state != 'Z' && Clock::now() - start > std::chrono::seconds(3)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = child(pid(), hold);
    }
    EXPECT_FALSE(seen && seen->state == 'Z') << "the keep-awake child stayed a zombie: " << listed(children_of(pid()));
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
  Served app(home.path(), "children");
  ASSERT_TRUE(app.ready());

  const pid_t first = app.preheat();
  ASSERT_GT(first, 0);
  app.expect_hold_not_left_a_zombie(first);
  EXPECT_EQ(app.phase(), "preheat");
  app.expect_no_zombies();

  app.call("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
  app.snapshot_when([](const json& s) { return !s["reading"].is_null(); });
  EXPECT_EQ(app.call("roast_charge")["phase"], "roasting");
  app.snapshot_when([](const json& s) { return s["t"].is_number() && s["t"].get<double>() >= 20; });
  EXPECT_TRUE(app.call("roast_drop").is_string());
  app.expect_no_zombies();

  EXPECT_EQ(app.call("backup_database"), backup.string());
  EXPECT_TRUE(app.call("restore_database").is_string());
  app.expect_no_zombies();

  const pid_t second = app.preheat();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  app.expect_hold_not_left_a_zombie(second);
  // Still warming up: the hold is the keep-awake's for the whole stretch.
  EXPECT_EQ(app.phase(), "preheat");
  app.expect_no_zombies();
}

}  // namespace
}  // namespace zuvod
