// test-label: shell
#include "app/awake.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace zuvod {
namespace {

// Gone for good: no such process, or only a zombie waiting for someone
// other than us to reap it.
bool ended(pid_t pid) {
  // Signal 0 delivers nothing and just asks whether the process exists. A failure other than
  // ESRCH, such as EPERM for another user's process, means it is still there, so it counts as not
  // ended.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // looked for. The state letter comes two characters later: in "123 (sleep) Z 1" the ')' is at 10
  // and the 'Z' at 12. Text that could not be read has no ')' and gives false.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

struct Commands {
  std::vector<pid_t> asked_for;  // the process id each start was given
  std::vector<std::string> argv;

  awake::Command command() {
    // The function keeps a pointer to this object, so a Commands must outlive the KeepAwake it is
    // given to. The tests declare it first for that reason.
    return [this](pid_t pid) {
      // Recorded before any start is tried, so the size of the list counts attempts, failed ones
      // included.
      asked_for.push_back(pid);
      return argv;
    };
  }
};

TEST(KeepAwakeTest, OneChildHoldsWhileOnAndIsEndedWhenSwitchedOff) {
  Commands c{{}, {"/bin/sleep", "1000"}};
  std::ostringstream log;
  awake::KeepAwake awake(c.command(), log);
  EXPECT_FALSE(awake.hold_pid());

  struct Step {
    bool set;
    std::size_t started;  // children started so far
    bool holding;
  };
  // The third step repeats true and the fifth repeats false: neither may start anything, so the
  // count stays at 1 until the last step makes it 2.
  const std::vector<Step> steps = {
      {false, 0, false}, {true, 1, true}, {true, 1, true}, {false, 1, false}, {false, 1, false}, {true, 2, true},
  };
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    awake.set(steps[i].set);
    EXPECT_EQ(awake.on(), steps[i].set);
    EXPECT_EQ(c.asked_for.size(), steps[i].started);
    EXPECT_EQ(awake.hold_pid().has_value(), steps[i].holding);
    if (auto pid = awake.hold_pid()) {
      // A repeated set(true) keeps the same child, so its id is added once; a new id means a new
      // child.
      if (children.empty() || children.back() != *pid) children.push_back(*pid);
      EXPECT_FALSE(ended(*pid));
    }
    // Checked without waiting: set(false) must have ended the child by the time it returns. Every
    // child but the newest is over at each step, and with the hold off the newest is too.
    for (std::size_t k = 0; k + 1 < children.size(); ++k) EXPECT_TRUE(ended(children[k]));
    if (!steps[i].holding) {
      for (pid_t p : children) EXPECT_TRUE(ended(p));
    }
  }
  for (pid_t asked : c.asked_for) EXPECT_EQ(asked, ::getpid());
  EXPECT_EQ(log.str(), "");
}

TEST(KeepAwakeTest, AChildThatEndedByItselfIsStillReapedOnSwitchingOff) {
  Commands c{{}, {"/bin/true"}};
  awake::KeepAwake awake(c.command());
  awake.set(true);
  auto pid = awake.hold_pid();
  ASSERT_TRUE(pid);
  // Wait, without reaping, until it has exited.
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie, so there is still something for set(false) to reap. A
  // plain wait here would take it away and the test would show nothing.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT), 0);
  awake.set(false);
  EXPECT_FALSE(awake.hold_pid());
  EXPECT_TRUE(ended(*pid));
  // ended() also accepts a zombie, so this stricter check is needed as well: kill fails once the
  // process id has been given back.
  EXPECT_EQ(::kill(*pid, 0), -1);  // reaped, not left a zombie
}

// Without a session manager the inhibitor fails at once: while the roast
// goes on, each tick's set(true) is where it is waited for.
TEST(KeepAwakeTest, AChildThatEndsByItselfWhileOnIsWaitedForAtTheNextSet) {
  Commands c{{}, {"/bin/sh", "-c", "exit 3"}};
  std::ostringstream log;
  awake::KeepAwake awake(c.command(), log);
  awake.set(true);
  const auto pid = awake.hold_pid();
  ASSERT_TRUE(pid);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT), 0);

  awake.set(true);
  // on() tells what was asked for and hold_pid() whether a child holds, so the two differ once the
  // child has gone.
  EXPECT_TRUE(awake.on());
  EXPECT_FALSE(awake.hold_pid());
  EXPECT_EQ(::kill(*pid, 0), -1);  // reaped, not left a zombie
  EXPECT_EQ(log.str(), "keep-awake ended by itself (exit code 3)\n");
  // Not started again on every tick; the next stretch tries again.
  awake.set(true);
  EXPECT_EQ(c.asked_for.size(), 1u);
  awake.set(false);
  awake.set(true);
  EXPECT_EQ(c.asked_for.size(), 2u);
  // The second child may have ended too, but no set() has come since to wait for it, so the log
  // still has one line.
  EXPECT_EQ(log.str(), "keep-awake ended by itself (exit code 3)\n");
}

TEST(KeepAwakeTest, StoppedItEndsTheHoldAndStartsNoOther) {
  Commands c{{}, {"/bin/sleep", "1000"}};
  awake::KeepAwake awake(c.command());
  awake.set(true);
  const auto pid = awake.hold_pid();
  ASSERT_TRUE(pid);
  awake.stop();
  EXPECT_FALSE(awake.on());
  EXPECT_FALSE(awake.hold_pid());
  EXPECT_EQ(::kill(*pid, 0), -1);
  // After stop() a later set(true) is ignored: it neither switches on nor asks for a command, and
  // the count stays at 1.
  awake.set(true);
  EXPECT_FALSE(awake.on());
  EXPECT_FALSE(awake.hold_pid());
  EXPECT_EQ(c.asked_for.size(), 1u);
}

TEST(KeepAwakeTest, AMissingProgramLeavesItOnWithoutAHoldAndTriesAgainNextTime) {
  Commands c{{}, {"/nonexistent/zuvod-inhibit", "x"}};
  std::ostringstream log;
  awake::KeepAwake awake(c.command(), log);
  awake.set(true);
  EXPECT_TRUE(awake.on());
  EXPECT_FALSE(awake.hold_pid());
  const std::string once = log.str();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // system's reason after it is left open.
  EXPECT_EQ(once.rfind("keep-awake not started: ", 0), 0u) << once;
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1);
  awake.set(true);  // no change, no new attempt
  EXPECT_EQ(c.asked_for.size(), 1u);
  awake.set(false);
  awake.set(true);
  EXPECT_EQ(c.asked_for.size(), 2u);
}

TEST(KeepAwakeTest, EndingTheHoldEndsWhatTheChildStartedAndSoDoesDroppingTheHolder) {
  store_testing::TempDir dir;
  const auto pid_file = dir / "inner.pid";
  // Like the inhibitor, the child runs the real holder as its own child.
  Commands c{{}, {"/bin/sh", "-c", "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait"}};
  // Polls up to 2000 times at 5 ms, about 10 s, because the shell writes the file some time after
  // set(true) returns. A missing or empty file leaves 0, which the callers take as failure.
  auto read_inner = [&] {
    pid_t inner = 0;
    for (int i = 0; i < 2000 && inner == 0; ++i) {
      std::ifstream(pid_file) >> inner;
      if (inner == 0) ::usleep(5000);
    }
    return inner;
  };
  {
    awake::KeepAwake awake(c.command());
    awake.set(true);
    const pid_t inner = read_inner();
    ASSERT_GT(inner, 0);
    awake.set(false);
    // The inner process is the shell's child, not ours, so set(false) cannot wait for it and its
    // end may come a little later. Hence the polling, unlike the checks on direct children.
    for (int i = 0; i < 2000 && !ended(inner); ++i) ::usleep(5000);
    EXPECT_TRUE(ended(inner));
  }
  // Without this the second block could read the first block's process id and go on before its own
  // shell had written one.
  std::filesystem::remove(pid_file);
  pid_t outer = 0;
  {
    awake::KeepAwake awake(c.command());
    awake.set(true);
    outer = *awake.hold_pid();
    // Makes sure the shell has started its own child before the closing brace destroys the holder,
    // which here is the one thing that ends the hold.
    ASSERT_GT(read_inner(), 0);
  }
  EXPECT_TRUE(ended(outer));
}

TEST(KeepAwakeTest, TheInhibitorHoldsIdleAndSleepForAsLongAsThisProcessLives) {
  const auto argv = awake::inhibit_command(4321);
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], awake::inhibitor_program());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--what=idle:sleep"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--pid=4321"), argv.end());
  EXPECT_EQ(argv.back(), "/dev/null");
}

// PATH set for the life of the object, then put back.
class PathSet {
 public:
  explicit PathSet(const std::string& path) {
    // The value is copied before setenv, which may make the pointer from getenv invalid. An unset
    // PATH leaves saved_ empty, so the destructor removes the variable instead of setting it to an
    // empty text.
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathSet() {
    if (saved_)
      ::setenv("PATH", saved_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(KeepAwakeTest, TheInhibitorIsTheFirstOneInAnAbsoluteFolderOfPath) {
  testing_support::TempDir dir;
  for (const char* folder : {"first", "second", "nothing", "odd"}) std::filesystem::create_directory(dir / folder);
  for (const char* folder : {"first", "second"}) {
    std::ofstream(dir / folder / "systemd-inhibit") << "#!/bin/sh\n";
    // A newly written file has no execute permission, so it is added to make both files runnable
    // programs.
    std::filesystem::permissions(dir / folder / "systemd-inhibit", std::filesystem::perms::owner_all);
  }
  std::filesystem::create_directory(dir / "odd" / "systemd-inhibit");  // a folder of that name
  const std::string first = (dir / "first").string();
  const std::string second = (dir / "second").string();
  const std::string nothing = (dir / "nothing").string();
  const std::string odd = (dir / "odd").string();
  // The same folder named from the working folder: relative, so passed over.
  const std::string relative = std::filesystem::relative(dir / "second").string();
  ASSERT_FALSE(relative.starts_with('/'));

  struct Case {
    std::string path;
    std::string found;
  };
  const std::string usual = "/usr/bin/systemd-inhibit";
  // The first case puts "second" ahead of "first", so the order in PATH must decide. The third
  // mixes empty entries with a folder named like the program, and both are passed over. The last
  // two leave no usable entry and fall back to the usual path.
  const Case cases[] = {
      {nothing + ":" + second + ":" + first, second + "/systemd-inhibit"},
      {relative + ":" + first, first + "/systemd-inhibit"},
      {":" + odd + "::" + first + ":", first + "/systemd-inhibit"},
      {nothing + ":" + relative, usual},
      {"", usual},
  };
  for (const Case& c : cases) {
    PathSet set(c.path);
    // The cases run in one process with different answers, so PATH has to be read again on each
    // call.
    EXPECT_EQ(awake::inhibitor_program(), c.found) << "PATH=" << c.path;
    EXPECT_EQ(awake::inhibit_command(1).front(), c.found) << "PATH=" << c.path;
  }
}

}  // namespace
}  // namespace zuvod
