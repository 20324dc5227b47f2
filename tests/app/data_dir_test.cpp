// test-label: shell
#include "platform/data_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace zuvod {
namespace {

// Checks how the data folder is chosen from the environment and how it is created and kept private
// on disk. The choice is tested without touching the real environment: a map of variables is
// wrapped in a lookup function that holds its own copy and gives nothing for a missing name, so
// unset and empty stay different. Creation is tested in temporary folders by setting modes,
// calling create and reading the modes back.
data_dir::Env env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DataDirTest, TheFolderIsUnderXdgDataHomeOrTheHomeFolder) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  // An empty or relative XDG_DATA_HOME is treated as if it were unset, and the folder goes under
  // HOME.
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/app.tavro.mvp"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.tavro.mvp"},
      // A relative XDG_DATA_HOME is not a base folder at all.
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/app.tavro.mvp"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/app.tavro.mvp"},
  };
  for (const auto& c : cases) {
    auto got = data_dir::locate(env_of(c.vars));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->string(), c.expected);
  }
  // Without HOME the password database's home folder is used.
  auto fallback = data_dir::locate(env_of({}));
  ASSERT_TRUE(fallback);
  // Which home folder this is depends on the machine, so just its form and the last part of the
  // path are checked.
  EXPECT_TRUE(fallback->is_absolute());
  EXPECT_EQ(fallback->filename(), "app.tavro.mvp");
}

TEST(DataDirTest, TheFolderIsCreatedPrivateWithItsParentsAndAnExistingOneIsMadePrivate) {
  store_testing::TempDir root;
  const auto folder = root / "a/b/app.tavro.mvp";
  ASSERT_TRUE(data_dir::create(folder));
  EXPECT_EQ(store_testing::mode_of(folder), 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b"));
  ASSERT_TRUE(data_dir::create(folder));  // again: nothing to do

  const auto shared = root / "shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms(0750));
  // Joining with an empty name adds a slash at the end. The folder must still be recognised and
  // its mode brought from 0750 to 0700.
  ASSERT_TRUE(data_dir::create(shared / ""));
  EXPECT_EQ(store_testing::mode_of(shared), 0700u);

  std::ofstream(root / "file") << "x";
  auto blocked = data_dir::create(root / "file");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("not a folder"), std::string::npos);
  // A file in the place of a parent folder must fail as well, and so must an empty path.
  EXPECT_FALSE(data_dir::create(root / "file" / "app.tavro.mvp"));
  EXPECT_FALSE(data_dir::create(""));
}

// A folder left open by an earlier run or another program: every start
// closes it again, files and folders inside included, links untouched.
TEST(DataDirTest, EveryStartMakesAnOpenFolderAndWhatItHoldsPrivate) {
  store_testing::TempDir root;
  const auto folder = root / "app.tavro.mvp";
  const auto outside = root / "outside";
  std::filesystem::create_directories(folder / "backups");
  std::ofstream(folder / "shell-port") << "40123";
  std::ofstream(folder / "backups" / "one.sqlite") << "x";
  std::ofstream(outside) << "y";
  std::filesystem::create_symlink(outside, folder / "link");
  std::filesystem::permissions(outside, std::filesystem::perms(0644));
  struct Case {
    std::filesystem::path path;
    unsigned before;
    unsigned after;
  };
  // Folders end at 0700 because entering them needs the execute bit, files at 0600.
  const Case cases[] = {
      {folder, 0755, 0700},
      {folder / "shell-port", 0644, 0600},
      {folder / "backups", 0777, 0700},
      {folder / "backups" / "one.sqlite", 0666, 0600},
  };
  // The modes are set explicitly after everything has been written, so the starting point does not
  // depend on the umask.
  for (const auto& c : cases) std::filesystem::permissions(c.path, std::filesystem::perms(c.before));
  ASSERT_TRUE(data_dir::create(folder));
  for (const auto& c : cases) EXPECT_EQ(store_testing::mode_of(c.path), c.after) << c.path;
  // Changing the mode through the link would act on its target, so a 0600 here would mean the link
  // had been followed out of the folder.
  EXPECT_EQ(store_testing::mode_of(outside), 0644u);
}

}  // namespace
}  // namespace zuvod
