/*
 * Checks how a local origin picks its port and keeps it across launches through a small file in
 * its data directory. Each test gets a fresh temporary directory, and the tests either call the
 * port file functions directly or start real origins and compare the port they report with the one
 * on disk. Port 0 leaves the choice to the origin, which prefers the remembered port, while any
 * other value is a demand for exactly that port.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/origin.h"
#include "app/shell/port_file.h"

namespace zuvod::shell {
namespace {

namespace fs = std::filesystem;

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and dir
    // takes its value only after the call.
    std::string pattern = (fs::temp_directory_path() / "zuvod-port-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // reads it. Binary mode keeps "\r\n" as written.
  void write_file(const std::string& text) const { std::ofstream(port_file::path_in(dir), std::ios::binary) << text; }

  static Result<std::unique_ptr<Origin>> start(int port, const fs::path& data_dir) {
    Origin::Options options;
    options.port = port;
    options.data_dir = data_dir;
    return Origin::start(options);
  }

  fs::path dir;
};

TEST_F(DataDir, OnlyASinglePortNumberCountsAsRemembered) {
  struct Case {
    const char* text;
    std::optional<int> port;
  };
  // The range is 1 to 65535: "65535\r\n" passes with its line ending, "65536" is one too high. A
  // leading space, a sign, a second number or a long run of newlines each void the whole text.
  const Case cases[] = {
      {"8080\n", 8080}, {"8080", 8080},   {"1", 1},          {"65535\r\n", 65535}, {"", std::nullopt},
      {"0", std::nullopt}, {"65536", std::nullopt}, {"-80", std::nullopt}, {"80 81", std::nullopt},
      {"12ab", std::nullopt}, {" 80", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"8080\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    write_file(c.text);
    EXPECT_EQ(port_file::read(dir), c.port);
  }
  fs::remove(port_file::path_in(dir));
  EXPECT_EQ(port_file::read(dir), std::nullopt);
}

TEST_F(DataDir, RememberingReplacesTheFileForTheUserAlone) {
  write_file("1234\n");
  ASSERT_TRUE(port_file::remember(dir, 43210).ok());
  EXPECT_EQ(port_file::read(dir), 43210);
  struct stat info {};
  ASSERT_EQ(::stat(port_file::path_in(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temp file left

  // Both failures must leave the earlier port in place, hence the last read still gives 43210.
  EXPECT_FALSE(port_file::remember(dir, 0).ok());
  EXPECT_FALSE(port_file::remember(dir / "missing", 8080).ok());
  EXPECT_EQ(port_file::read(dir), 43210);
}

TEST_F(DataDir, ThePortStaysTheSameFromOneLaunchToTheNext) {
  // The inner block destroys the first origin, freeing its port for the second start.
  int first_port = 0;
  {
    auto first = start(0, dir);
    ASSERT_TRUE(first.ok()) << first.error();
    first_port = (*first)->port();
    EXPECT_EQ(port_file::read(dir), first_port);
  }
  auto second = start(0, dir);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)->port(), first_port);
}

TEST_F(DataDir, ATakenPortGivesAFreeOneAndStaysRemembered) {
  auto holder = start(0, dir);
  ASSERT_TRUE(holder.ok()) << holder.error();
  const int remembered = (*holder)->port();

  // A second instance must not share the port (SO_REUSEPORT would let it).
  auto other = start(0, dir);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE((*other)->port(), remembered);
  EXPECT_EQ(port_file::read(dir), remembered);

  // A demanded port that is taken fails instead of falling back to a free one.
  auto exact = start(remembered, fs::path());
  EXPECT_FALSE(exact.ok());
}

TEST_F(DataDir, AnUnreadableMemoryIsReplaced) {
  write_file("not a port");
  auto origin = start(0, dir);
  ASSERT_TRUE(origin.ok()) << origin.error();
  EXPECT_EQ(port_file::read(dir), (*origin)->port());
}

TEST_F(DataDir, AGivenPortIsUsedAsItIsAndNotRemembered) {
  int free_port = 0;
  {
    auto probe = start(0, fs::path());
    ASSERT_TRUE(probe.ok()) << probe.error();
    free_port = (*probe)->port();
  }
  auto origin = start(free_port, dir);
  ASSERT_TRUE(origin.ok()) << origin.error();
  EXPECT_EQ((*origin)->port(), free_port);
  EXPECT_FALSE(fs::exists(port_file::path_in(dir)));

  EXPECT_FALSE(start(70000, dir).ok());
  EXPECT_FALSE(start(-1, dir).ok());
}

}  // namespace
}  // namespace zuvod::shell
