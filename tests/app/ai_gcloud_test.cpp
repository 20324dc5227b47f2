// test-label: ai
// The gcloud key source with a fake login shell and a fake gcloud: the
// framed answer of the shell run, the direct run when the shell cannot find
// the tool, the failures as sentences, and a run past its deadline killed
// with everything it started. Each test runs in its own process, so the
// environment it sets stays its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/secrets/gcloud.h"
#include "fixtures/eventually.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using secrets::GcloudError;
using testing_support::eventually;

// A file that cannot be opened reads as an empty string, so a script that never ran shows up as a
// failed comparison in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, closed at the end of its statement. The script is thus complete on
// disk, and no longer open for writing, before it is run; Linux refuses to execute a file that is
// still open for writing.
void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Signal 0 only asks whether the process exists. One that was killed but not yet reaped still
// does, so callers poll this instead of asking once.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// A home, a fake gcloud in bin/, a fake login shell named "sh".
class GcloudTest : public ::testing::Test {
 protected:
  // The fake gcloud's folder comes first in PATH, ahead of a real one in the system folders. HOME
  // is the temporary folder, which also moves the SDK folder searched under it. The scripts
  // themselves do not exist until a test writes them.
  GcloudTest() {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("SHELL", shell().c_str(), 1);
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  fs::path bin() const { return dir / "bin"; }
  // The file name matters: a shell is accepted by its name, and "sh" is one the lookup knows.
  fs::path shell() const { return dir / "shell" / "sh"; }
  void gcloud(const std::string& body) { write_script(bin() / "gcloud", body); }
  // The login shell: runs its script with the given PATH, around a banner.
  void login_shell(const std::string& path) {
    // Exits with 3 unless the first argument is exactly -ilc, so a changed way of calling the
    // shell fails the tests. The path goes into the script as written: "$PATH" in quotes keeps the
    // caller's folders, /nonexistent hides gcloud. /bin/sh has its full path because the new PATH
    // may not lead to it.
    write_script(shell(), "echo 'Welcome back'\n[ \"$1\" = -ilc ] || exit 3\nPATH=" + path +
                              " /bin/sh -c \"$2\"\necho logout");
  }
  // Looks in the fixed folders of the search only; those from PATH and HOME are under the
  // fixture's control.
  bool system_has_gcloud() const {
    for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/homebrew/share/google-cloud-sdk/bin",
                          "/usr/local/share/google-cloud-sdk/bin", "/usr/bin", "/bin"})
      if (fs::exists(fs::path(f) / "gcloud")) return true;
    return false;
  }

  testing_support::TempDir dir;
};

TEST(GcloudScript, FramesGcloudsOutputAndCodeWithTheMarkers) {
  EXPECT_EQ(secrets::gcloud_args(),
            (std::vector<std::string>{"secrets", "versions", "access", "latest", "--secret=AI_GATEWAY_API_KEY",
                                      "--project=" + std::string(secrets::gcloud_project())}));
  // The command substitution drops gcloud's trailing line breaks, and $? is saved at once, before
  // printf replaces it. The key is an argument to %s, so a percent sign in it is not read as a
  // format. The leading line break puts the frame on a line of its own after any banner.
  EXPECT_EQ(secrets::gcloud_script(),
            "k=\"$(gcloud secrets versions access latest --secret=AI_GATEWAY_API_KEY --project=" +
                std::string(secrets::gcloud_project()) +
                ")\"; c=$?; printf '\\n%s%s%s%s%s\\n' '@@tavro-key-begin@@' \"$k\" '@@tavro-key-code@@' \"$c\" "
                "'@@tavro-key-end@@'");
}

// In the second row the begin marker nearest the code marker counts, giving sk-2, and the spaces
// around 127 are ignored. In the third an end marker before the code marker is part of the key.
// "1x", a code too large for an int, and a missing begin or end marker all give no answer, while
// an empty key with a valid code is still one.
TEST(GcloudMarkers, TheLastCompleteFrameCounts) {
  struct Case {
    std::string out;
    std::optional<std::string> key;
    int code;
  } cases[] = {
      {"motd\n@@tavro-key-begin@@sk-1@@tavro-key-code@@0@@tavro-key-end@@\nbye\n", "sk-1", 0},
      {"@@tavro-key-begin@@x@@tavro-key-begin@@sk-2@@tavro-key-code@@ 127 @@tavro-key-end@@", "sk-2", 127},
      {"@@tavro-key-begin@@a@@tavro-key-end@@b@@tavro-key-code@@0@@tavro-key-end@@", "a@@tavro-key-end@@b", 0},
      {"@@tavro-key-begin@@@@tavro-key-code@@+1@@tavro-key-end@@", "", 1},
      {"@@tavro-key-begin@@k@@tavro-key-code@@1x@@tavro-key-end@@", std::nullopt, 0},
      {"@@tavro-key-begin@@k@@tavro-key-code@@99999999999@@tavro-key-end@@", std::nullopt, 0},
      {"@@tavro-key-code@@0@@tavro-key-end@@", std::nullopt, 0},
      {"@@tavro-key-begin@@k@@tavro-key-code@@0", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto got = secrets::read_markers(c.out);
    ASSERT_EQ(got.has_value(), c.key.has_value()) << c.out;
    // For rows without a key the code in the table has no meaning, so nothing further is compared.
    if (!got) continue;
    EXPECT_EQ(got->key, *c.key) << c.out;
    EXPECT_EQ(got->code, c.code) << c.out;
  }
}

// A line beginning with ERROR: beats later lines such as "hint", and the last of several wins.
// Without one the last line that is not blank is used, with its trailing spaces and carriage
// return removed. The cut is at 240 characters, here 720 bytes, and adds no ellipsis.
TEST(GcloudReason, TheLastErrorLineOrTheLastLineCutTo240Characters) {
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += "错";
  std::string first_240;
  for (int i = 0; i < 240; ++i) first_240 += "错";
  struct Case {
    std::string err;
    std::string reason;
  } cases[] = {
      {"", "没有给出原因"},
      {"  \n\r\n \n", "没有给出原因"},
      {"first\nERROR: (gcloud) one\nERROR: two\r\nhint\n", "ERROR: two"},
      {"warning\nlast words  \n", "last words"},
      {"error: lower case does not count\nlast", "last"},
      {long_line, first_240},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::failure_reason(c.err), c.reason) << c.err;
}

// The fourth row mentions both a new login and a denied permission, and the login sentence wins,
// so that check has to come first. Both match in any letter case. A reason that fits neither is
// appended as it is.
TEST(GcloudSentence, EachFailureTellsTheUserWhatToDo) {
  const std::string project = std::string(secrets::gcloud_project());
  struct Case {
    GcloudError error;
    std::string sentence;
  } cases[] = {
      {{GcloudError::Kind::NotFound, {}},
       "这台电脑上没有找到 gcloud，所以没法自动取 modelgate 的 key。可以在下面手动填一个。"},
      {{GcloudError::Kind::Timeout, {}},
       "gcloud 超过 25 秒没有返回，可能是网络或代理的问题。可以点「重新获取」再试。"},
      {{GcloudError::Kind::NotAKey, {}}, "gcloud 返回的内容不像一个 key。可以在下面手动填一个。"},
      {{GcloudError::Kind::Failed, "ERROR: REAUTHENTICATION needed; permission denied"},
       "gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。"},
      {{GcloudError::Kind::Failed, "You do not currently have an active account selected."},
       "gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。"},
      {{GcloudError::Kind::Failed, "ERROR: Permission 'secretmanager.versions.access' DENIED"},
       "当前 gcloud 登录的账号没有权限读取 modelgate 的 key（项目 " + project + " 里的 AI_GATEWAY_API_KEY）。"},
      {{GcloudError::Kind::Failed, "没有给出原因"}, "gcloud 没有取到 modelgate 的 key：没有给出原因"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::gcloud_error(c.error), c.sentence) << c.error.reason;
}

TEST_F(GcloudTest, TheLoginShellIsAKnownShellThatExistsElseZshElseSh) {
  // The expected fallback depends on the computer, so it is worked out here by the same rule: zsh
  // if it is installed, else sh.
  const std::string fallback = fs::is_regular_file("/bin/zsh") ? "/bin/zsh" : "/bin/sh";
  write_script(dir / "shells" / "fish", "");
  write_script(dir / "shells" / "bash", "");
  // A link with a known name is accepted and returned under its own path, not that of the file it
  // points to. The fish script exists but its name is not accepted; zsh is a known name, but no
  // such file is there.
  fs::create_symlink(dir / "shells" / "bash", dir / "shells" / "dash");
  struct Case {
    std::optional<std::string> shell;
    std::string chosen;
  } cases[] = {
      {(dir / "shells" / "bash").string(), (dir / "shells" / "bash").string()},
      {(dir / "shells" / "dash").string(), (dir / "shells" / "dash").string()},
      {(dir / "shells" / "fish").string(), fallback},
      {(dir / "shells" / "zsh").string(), fallback},
      {std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    if (c.shell) ::setenv("SHELL", c.shell->c_str(), 1);
    else ::unsetenv("SHELL");
    EXPECT_EQ(secrets::login_shell(), c.chosen) << c.shell.value_or("(unset)");
  }
}

// An empty PATH entry and "." both mean the current folder, so they are dropped along with
// relative/bin. What is left of PATH comes first, and /usr/bin and /bin close the list although
// this PATH does not name them.
TEST_F(GcloudTest, SearchFoldersAreAbsoluteOnlyInTheirOrder) {
  ::setenv("PATH", (":relative/bin:" + bin().string() + ":.").c_str(), 1);
  const auto folders = secrets::search_folders();
  const std::vector<std::string> expected = {bin().string(),
                                             "/opt/homebrew/bin",
                                             "/usr/local/bin",
                                             (dir / "google-cloud-sdk" / "bin").string(),
                                             "/opt/homebrew/share/google-cloud-sdk/bin",
                                             "/usr/local/share/google-cloud-sdk/bin",
                                             "/usr/bin",
                                             "/bin"};
  EXPECT_EQ(folders, expected);
}

TEST_F(GcloudTest, TheShellRunsAnswerIsTheTextBetweenTheMarkers) {
  login_shell("\"$PATH\"");
  // The spaces must survive: the script's command substitution removes only the line break that
  // echo adds.
  gcloud("echo '  sk-from-shell-1  '");
  auto got = secrets::System().gcloud();
  ASSERT_TRUE(got) << static_cast<int>(got.error().kind);
  EXPECT_EQ(*got, "  sk-from-shell-1  ") << "untrimmed; the caller trims";
}

TEST_F(GcloudTest, WhenTheShellCannotFindGcloudItRunsDirectlyWithEverySearchFolderInPath) {
  // With this PATH the inner sh finds no gcloud and the frame carries its code 127, which leads to
  // the direct run. That run does not pass through a command substitution, so its answer keeps the
  // line break.
  login_shell("/nonexistent");
  gcloud("echo \"$PATH\" > '" + (dir / "path.txt").string() + "'\necho sk-direct-1");
  auto got = secrets::System().gcloud();
  ASSERT_TRUE(got) << static_cast<int>(got.error().kind);
  EXPECT_EQ(*got, "sk-direct-1\n");
  std::string joined;
  for (const auto& f : secrets::search_folders()) joined += (joined.empty() ? "" : ":") + f;
  // The direct run gets the whole search list as its PATH, joined with colons, and not the PATH of
  // the caller.
  EXPECT_EQ(read_file(dir / "path.txt"), joined + "\n");
}

TEST_F(GcloudTest, AFailureReportedThroughTheShellIsFinal) {
  login_shell("\"$PATH\"");
  // Each run appends a line to runs.txt, so a second run would leave two. The harmless first line
  // on stderr checks that the ERROR: line is picked as the reason.
  gcloud("echo run >> '" + (dir / "runs.txt").string() +
         "'\necho 'Updates are available' >&2\necho 'ERROR: (gcloud) Reauthentication Required.' >&2\nexit 1");
  auto got = secrets::System().gcloud();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (GcloudError{GcloudError::Kind::Failed, "ERROR: (gcloud) Reauthentication Required."}));
  EXPECT_EQ(read_file(dir / "runs.txt"), "run\n") << "no direct run after a final failure";
}

TEST_F(GcloudTest, ADirectRunThatFailsGivesItsReason) {
  login_shell("/nonexistent");
  gcloud("echo 'ERROR: secret not found' >&2\nexit 2");
  auto got = secrets::System().gcloud();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (GcloudError{GcloudError::Kind::Failed, "ERROR: secret not found"}));
}

TEST_F(GcloudTest, ARelativeFolderIsNeverSearched) {
  if (system_has_gcloud()) GTEST_SKIP() << "this computer has a gcloud of its own";
  login_shell("/nonexistent");
  write_script(dir / "relbin" / "gcloud", "echo sk-from-relative");
  // From this folder an ordinary PATH lookup would find relbin/gcloud, so NotFound proves that the
  // relative entry was skipped. A real gcloud in one of the fixed folders would answer instead,
  // hence the skip above.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ::setenv("PATH", "relbin:/usr/bin:/bin", 1);
  auto got = secrets::System().gcloud();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, GcloudError::Kind::NotFound);
}

TEST_F(GcloudTest, ARunPastItsDeadlineIsKilledWithEverythingItStarted) {
  login_shell("\"$PATH\"");
  const fs::path pids = dir / "pids.txt";
  // The sleep is a child of the fake gcloud, which is itself below the login shell. Killing only
  // the process that was started directly would leave it running for its 1000 seconds. Its pid is
  // written before the wait, so it is known even though the script never finishes.
  gcloud("sleep 1000 &\necho $! >> '" + pids.string() + "'\nwait");
  secrets::GcloudLimits limits;
  limits.deadline = std::chrono::seconds(2);
  auto got = secrets::System(limits).gcloud();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, GcloudError::Kind::Timeout);
  std::vector<pid_t> started;
  std::istringstream lines(read_file(pids));
  for (pid_t pid; lines >> pid;) started.push_back(pid);
  // The shell run, then the direct run; a very slow machine may reach a
  // deadline before the fake got to its child.
  EXPECT_FALSE(started.empty());
  // A killed grandchild has to be reaped by another process before its pid disappears, so this
  // waits for it.
  for (pid_t pid : started) EXPECT_TRUE(eventually([pid] { return gone(pid); })) << pid;
}

// "session tty_nr" of a process's /proc stat line.
std::pair<long, long> session_and_tty(const std::string& stat) {
  // The process name stands in parentheses and may itself hold spaces or a ")", so reading starts
  // after the last one, which the text must therefore contain. From "42 (sh) S 41 42 42 0" this
  // takes session 42 and terminal 0, where 0 means none.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, group = 0, session = 0, tty = 0;
  rest >> state >> ppid >> group >> session >> tty;
  return {session, tty};
}

// Started from a terminal (a process of ours that holds a pseudo-terminal
// as its controlling terminal), the login shell and the gcloud it runs sit
// in a session of their own without one: they can neither read from nor
// take over the terminal of the user who started the program.
TEST_F(GcloudTest, TheLookupRunsInASessionOfItsOwnWithoutTheTerminal) {
  login_shell("\"$PATH\"");
  const fs::path seen = dir / "gcloud-stat.txt";
  // $$ is the pid of the script's own shell, so the saved line describes the fake gcloud itself.
  // It is written before the key is printed, so it is on disk once the lookup has its answer.
  gcloud("read -r stat < /proc/$$/stat\necho \"$stat\" > '" + seen.string() + "'\necho sk-from-shell-2");
  const fs::path ours = dir / "caller.txt";

  // O_NOCTTY keeps the terminal from becoming the test's own. The other side can be opened only
  // after grantpt and unlockpt, and its name is copied before the fork because ptsname returns a
  // shared buffer.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  // A separate process takes the terminal, so the test keeps its own session. A fresh child is
  // also no group leader, which setsid requires.
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // A session leader opening a terminal makes it its controlling one.
    ::setsid();
    const int slave = ::open(terminal.c_str(), O_RDWR);
    // /dev/tty opens only for a process that has a controlling terminal, so this confirms that the
    // one above was really taken.
    const bool has_terminal = slave >= 0 && ::open("/dev/tty", O_RDWR) >= 0;
    // The temporary stream is flushed and closed at the end of this statement; _exit below would
    // not do it.
    std::ofstream(ours) << ::getsid(0) << ' ' << has_terminal << '\n';
    // The child reports through its exit code and leaves by _exit, so it neither returns into the
    // test framework nor runs the parent's exit handlers a second time.
    auto got = secrets::System().gcloud();
    ::_exit(got && *got == "sk-from-shell-2" ? 0 : 1);
  }
  int status = 0;
  // The master side stays open until the child has ended, since closing it would hang up the
  // terminal and send the session leader a SIGHUP in the middle of the lookup.
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lookup failed in the caller";

  std::istringstream caller_line(read_file(ours));
  long caller_session = 0;
  int caller_has_terminal = 0;
  caller_line >> caller_session >> caller_has_terminal;
  ASSERT_EQ(caller_has_terminal, 1) << "the caller had no terminal to lose";
  const auto [session, tty] = session_and_tty(read_file(seen));
  EXPECT_NE(session, caller_session) << "gcloud ran in the caller's session";
  // Compared with the test's own session as well, so that gcloud is shown to be in neither of the
  // two.
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_EQ(tty, 0) << "gcloud had a controlling terminal";
}

}  // namespace
}  // namespace zuvod
