// The platform's file helpers and thread starters, on a real temporary folder.
#include "platform/files.h"
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using files::Kind;
using testing_support::TempDir;

// ASSERT_TRUE returns from the function it stands in, so a failed write ends this helper only and
// the calling test goes on.
void touch(const fs::path& file) { ASSERT_TRUE(files::write_whole(file, "x")); }

TEST(PlatformFiles, KindsAreReadWithOrWithoutFollowingALink) {
  TempDir dir;
  touch(dir / "file");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // A fifo is neither file, folder nor link. A blocking open of one without a writer waits, so the
  // kind has to be read without such an open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    Kind itself;
    Kind followed;
  };
  // The two columns differ only for links: a link to a file is followed to a regular file, and a
  // dangling one to missing. A missing name is a kind of its own and not an error.
  const std::vector<Case> cases = {
      {"file", Kind::regular, Kind::regular}, {"folder", Kind::folder, Kind::folder},
      {"link", Kind::link, Kind::regular},    {"dangling", Kind::link, Kind::missing},
      {"fifo", Kind::other, Kind::other},     {"missing", Kind::missing, Kind::missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files::kind_of(dir / c.name, false), c.itself);
    EXPECT_EQ(files::kind_of(dir / c.name, true), c.followed);
  }
}

TEST(PlatformFiles, AListingGivesEachEntryItsOwnKindAndAnUnreadableFolderItsReason) {
  TempDir dir;
  touch(dir / "a.db");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "to-sub");
  auto listing = files::list_folder(dir.path());
  EXPECT_FALSE(listing.error);
  // A folder is listed in no fixed order, so the entries go into a map before they are compared.
  std::map<std::string, Kind> kinds;
  for (const auto& entry : listing.entries) kinds[entry.path.filename().string()] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, Kind>{{"a.db", Kind::regular}, {"sub", Kind::folder}, {"to-sub", Kind::link}}));

  const auto missing = files::list_folder(dir / "nothing");
  EXPECT_TRUE(missing.entries.empty());
  // An empty list alone could also mean an empty folder; the error tells the two apart.
  ASSERT_TRUE(missing.error);
  EXPECT_FALSE(missing.error->empty());
}

TEST(PlatformFiles, SameFileByIdentityOrByResolvedName) {
  TempDir dir;
  touch(dir / "real");
  // A hard link is a second name for the same file. "other" holds the same single byte, so
  // comparing contents would wrongly call it the same.
  fs::create_hard_link(dir / "real", dir / "hard");
  touch(dir / "other");
  fs::create_directory_symlink(dir.path(), dir / "here");
  EXPECT_TRUE(files::same_existing(dir / "real", dir / "hard"));
  EXPECT_FALSE(files::same_existing(dir / "real", dir / "other"));
  EXPECT_FALSE(files::same_existing(dir / "real-wal", dir / "real-wal"));  // neither exists
  // A side file that does not exist yet, named through a link to its folder.
  const auto through_link = files::resolved(dir / "here" / "real-wal");
  ASSERT_TRUE(through_link);
  // The folder part is followed through the link and the last name is kept, so a file that does
  // not exist yet gets the same path by either route.
  EXPECT_EQ(*through_link, *files::resolved(dir / "real-wal"));
}

TEST(PlatformFiles, FolderRenameAndModeChangesReportTheSystemsText) {
  TempDir dir;
  EXPECT_TRUE(files::create_folders(dir / "a" / "b"));
  EXPECT_TRUE(files::create_folders(dir / "a" / "b"));  // already there
  touch(dir / "plain");
  // A regular file stands where a parent folder is needed.
  auto under_a_file = files::create_folders(dir / "plain" / "b");
  ASSERT_FALSE(under_a_file);
  EXPECT_FALSE(under_a_file.error().empty());

  auto missing = files::rename(dir / "nothing", dir / "moved");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  ASSERT_TRUE(files::rename(dir / "plain", dir / "moved"));
  EXPECT_EQ(files::kind_of(dir / "moved", false), Kind::regular);

  ASSERT_TRUE(files::set_mode(dir / "moved", 0640));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "moved").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  EXPECT_FALSE(files::set_mode(dir / "nothing", 0600));

  files::remove_tree(dir / "a");
  files::remove(dir / "moved");
  files::remove(dir / "nothing");  // quietly
  EXPECT_EQ(files::kind_of(dir / "a", false), Kind::missing);
  EXPECT_EQ(files::kind_of(dir / "moved", false), Kind::missing);
}

TEST(PlatformThreads, AStartedThreadRunsItsBodyAndADetachedOneEndsOnItsOwn) {
  bool ran = false;
  auto thread = threads::start([&ran] { ran = true; });
  ASSERT_TRUE(thread);
  // The join must come before ran is read. It orders the thread's write before the read, and keeps
  // the local variable alive until the body has ended.
  thread->join();
  EXPECT_TRUE(ran);

  // A body that owns what it was given (move-only), as a device reader does.
  auto done = std::make_shared<std::promise<int>>();
  auto value = std::make_unique<int>(7);
  // The captured unique_ptr makes the body movable but not copyable, so the starter must not copy
  // it. The promise is shared, so it stays alive for the detached thread even if the test leaves
  // first.
  ASSERT_TRUE(threads::start_detached([done, value = std::move(value)] { done->set_value(*value); }));
  auto answer = done->get_future();
  // The limit turns a body that never runs into a failure instead of a hang. An answer set before
  // get_future was called is kept and still arrives.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 7);
}

}  // namespace
}  // namespace zuvod
