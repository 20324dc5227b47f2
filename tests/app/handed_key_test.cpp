// test-label: updates
// The page's key handed from a run to the run an update restarts into: taken
// only from this process's own closed pipe with its marker, never read from
// a descriptor that is someone else's or whose writer stays, and the program
// starts at once whatever the variable names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/program.h"
#include "fixtures/program_fixture.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

constexpr const char* kVariable = "ZUVOD_TEST_HANDED_FD";
const std::string kMarker(32, 'a');

// A pipe holding `content`; its write end stays open when `keep_writer`.
struct Pipe {
  explicit Pipe(const std::string& content, bool keep_writer = false) {
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    if (!keep_writer) close_writer();
  }
  ~Pipe() {
    close_writer();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void close_writer() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

bool open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::string naming(int fd, long pid, const std::string& marker = kMarker) {
  return std::to_string(fd) + ":" + std::to_string(pid) + ":" + marker;
}

TEST(HandedKey, ARestartsOwnPipeHandsTheKeyOnOnce) {
  auto value = program::hand_on("page-key-0123");
  ASSERT_TRUE(value) << value.error();
  ::setenv(kVariable, value->c_str(), 1);
  EXPECT_EQ(program::take_handed(kVariable, 256), "page-key-0123");
  EXPECT_EQ(std::getenv(kVariable), nullptr);
  EXPECT_EQ(program::take_handed(kVariable, 256), std::nullopt) << "taken once";
}

TEST(HandedKey, AnythingButThisProcesssOwnClosedPipeIsRefused) {
  const long me = static_cast<long>(::getpid());
  testing_support::TempDir dir;
  struct Case {
    const char* what;
    std::string content;
    bool keep_writer;
    // The variable's value for the pipe's read end.
    std::function<std::string(int)> value;
    bool leaves_descriptor;  // not ours: left open
  };
  const Case cases[] = {
      {"another process's handing", kMarker + "\nkey", false, [&](int fd) { return naming(fd, me + 1); }, true},
      {"a bare descriptor number", kMarker + "\nkey", false, [](int fd) { return std::to_string(fd); }, true},
      {"another marker in the pipe", std::string(32, 'b') + "\nkey", false, [&](int fd) { return naming(fd, me); },
       false},
      {"a short marker", kMarker + "\nkey", false, [&](int fd) { return naming(fd, me, "aaaa"); }, true},
      {"more than the limit", kMarker + "\n" + std::string(300, 'k'), false, [&](int fd) { return naming(fd, me); },
       false},
      {"standard input", kMarker + "\nkey", false, [&](int) { return naming(0, me); }, true},
  };
  for (const auto& c : cases) {
    Pipe pipe(c.content, c.keep_writer);
    ::setenv(kVariable, c.value(pipe.fds[0]).c_str(), 1);
    EXPECT_EQ(program::take_handed(kVariable, 256), std::nullopt) << c.what;
    EXPECT_EQ(std::getenv(kVariable), nullptr) << c.what;
    EXPECT_EQ(open_descriptor(pipe.fds[0]), c.leaves_descriptor) << c.what;
    if (!c.leaves_descriptor) pipe.fds[0] = -1;
  }

  // A descriptor of this process that is no pipe: a file is not read.
  const int file = ::open((dir / "key.txt").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "x", 1), 1);
  ::setenv(kVariable, naming(file, me).c_str(), 1);
  EXPECT_EQ(program::take_handed(kVariable, 256), std::nullopt);
  EXPECT_TRUE(open_descriptor(file));
  ::close(file);
}

// The writer that never closes its end was what held start-up for as long
// as it stayed; the read gives up within its half second.
TEST(HandedKey, APipeWhoseWriterStaysIsGivenUpQuickly) {
  Pipe pipe(kMarker + "\nkey", true);
  ::setenv(kVariable, naming(pipe.fds[0], static_cast<long>(::getpid())).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(program::take_handed(kVariable, 256), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  pipe.fds[0] = -1;  // closed by the read
}

// The program itself, started with the variable naming a pipe whose writer
// the test holds: it starts and serves rather than waiting on the pipe.
TEST(HandedKey, TheProgramStartsWhateverTheVariableNames) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  Pipe pipe("", true);
  for (const std::string& value : {std::to_string(pipe.fds[0]), naming(pipe.fds[0], 1)}) {
    SCOPED_TRACE(value);
    ::setenv("ZUVOD_HANDED_KEY_FD", value.c_str(), 1);
    testing_support::TempDir home;
    const int port = program_testing::free_port();
    program_testing::Program run(home.path(), home / "out.txt", port);
    ::unsetenv("ZUVOD_HANDED_KEY_FD");
    EXPECT_FALSE(program_testing::entry_key(program_testing::first_line(home / "out.txt"), port).empty());
  }
}

}  // namespace
}  // namespace zuvod
