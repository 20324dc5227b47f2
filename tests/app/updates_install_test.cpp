// test-label: updates
// Installing an application package: the tar reader's refusals (path
// traversal, links, devices, folders, extension headers, damage), an
// archive made by the tar program, and the switch of the program's folder:
// all new files or, on any failure, the folder exactly as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "app/updates/archive.h"
#include "app/updates/install.h"
#include "fixtures/temp_dir.h"
#include "fixtures/update_feed.h"

namespace zuvod::updates {
namespace {

namespace fs = std::filesystem;
using update_testing::read_file;
using update_testing::write_file;

// One ustar header and its data, written the way tar writes them.
struct TarEntry {
  // The defaults describe a sound entry: a regular file, mode 0755, no prefix, ustar magic. A test
  // case therefore spells out just the field it wants to bend.
  TarEntry(std::string name, std::string bytes, char type = '0', unsigned mode = 0755, std::string prefix = "",
           std::string magic = "ustar")
      : name(std::move(name)), bytes(std::move(bytes)), type(type), mode(mode), prefix(std::move(prefix)),
        magic(std::move(magic)) {}
  std::string name;
  std::string bytes;
  // The header's type byte: '0' is a regular file, '1' a hard link, '2' a symbolic link, '3' and
  // '4' devices, '5' a folder, 'x' a pax header and 'L' a GNU long name.
  char type;
  unsigned mode;
  std::string prefix;
  std::string magic;
};

// Builds the archive in memory, so a case can hold headers the tar program would not write. Each
// entry becomes a 512-byte header, its data and zero padding; with `end` false the closing zero
// blocks are left out.
std::string tar_of(const std::vector<TarEntry>& entries, bool end = true) {
  std::string out;
  for (const auto& e : entries) {
    // Starting from zeros leaves unset fields empty and ends each shorter text with a NUL.
    std::string header(512, '\0');
    // Overwrites as many bytes as the text has, so the header stays 512 long. Field widths are not
    // checked: a text longer than its field would run into the next one.
    auto put = [&](std::size_t at, std::string_view text) { header.replace(at, text.size(), text); };
    put(0, e.name);
    put(100, fmt::format("{:07o}", e.mode));
    put(108, "0000000");
    put(116, "0000000");
    // Sizes are eleven octal digits and a NUL: the 5 bytes of "#!new" give 00000000005, and 4 MiB
    // gives 00020000000.
    put(124, fmt::format("{:011o}", e.bytes.size()));
    put(136, "00000000000");
    header[156] = e.type;
    put(257, e.magic);
    put(263, "00");
    put(345, e.prefix);
    // The checksum is defined over the header with its own field read as eight spaces. They must
    // be in place before the sum, and every other field must be final by then.
    put(148, "        ");
    unsigned sum = 0;
    // Summed as unsigned char, so a byte above 127, as in a UTF-8 name, adds its positive value.
    for (unsigned char c : header) sum += c;
    // Six octal digits are enough, since 512 bytes of 255 sum to 130560, octal 377000. The NUL
    // goes in after them, and the last of the eight spaces stays behind it.
    put(148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    out += header;
    out += e.bytes;
    // Pads the data to a whole block: 5 bytes take 507 zeros, 2000 take 48. The outer modulo makes
    // it none, not 512, when the data already fills its blocks or is empty.
    out.append((512 - e.bytes.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  if (end) out.append(1024, '\0');
  return out;
}

TEST(UpdateArchive, CarriesOnlyPlainProgramFilesAndRefusesEverythingElse) {
  const TarEntry program{"zadid-ize", "#!new"};
  // A valid program comes first, so the refusal can't be put down to a missing one: the second
  // entry is what is wrong.
  auto with = [&](TarEntry extra) { return tar_of({program, std::move(extra)}); };
  std::string bad_checksum = tar_of({program});
  // Changing 'z' (122) to 'Z' (90) after the sum was stored leaves the header 32 short of its
  // checksum, with the rest still well formed.
  bad_checksum[0] = 'Z';
  // The full archive is 512 + 2000 + 48 = 2560 bytes. Cut at 1500, it has a whole, valid header
  // but 988 of the 2000 data bytes the header promises.
  std::string truncated = tar_of({TarEntry{"zadid-ize", std::string(2000, 'x')}}, false).substr(0, 1500);
  struct Case {
    const char* what;
    std::string archive;
    const char* refusal;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"a parent folder in the name", with({"../zadid-ize-x", "evil"}), "不允许的文件名"},
      {"an absolute name", with({"/etc/zadid-ize", "evil"}), "不允许的文件名"},
      {"a folder in the name", with({"zadid-ize-d/x", "evil"}), "不允许的文件名"},
      {"a folder in the prefix field", with({"zadid-ize-x", "evil", '0', 0644, "../../etc"}), "带目录"},
      {"a name of another program", with({"libc.so.6", "evil"}), "不允许的文件名"},
      {"a hidden name", with({".zadid-ize", "evil"}), "不允许的文件名"},
      {"a symbolic link", with({"zadid-ize-link", "", '2'}), "不是普通文件"},
      {"a hard link", with({"zadid-ize-hard", "", '1'}), "不是普通文件"},
      {"a character device", with({"zadid-ize-tty", "", '3'}), "不是普通文件"},
      {"a block device", with({"zadid-ize-disk", "", '4'}), "不是普通文件"},
      {"a folder", with({"zadid-ize-dir", "", '5'}), "不是普通文件"},
      {"a pax header", with({"zadid-ize-pax", "path=../x\n", 'x'}), "不是普通文件"},
      {"a GNU long name", with({"zadid-ize-long", "../../x", 'L'}), "不是普通文件"},
      {"the same name twice", with(program), "出现了两次"},
      {"no program", tar_of({TarEntry{"zadid-ize-window.so", "so"}}), "没有 zadid-ize"},
      {"not tar at all", std::string(2048, 'a'), "不是 tar"},
      {"an old tar header", tar_of({TarEntry{"zadid-ize", "x", '0', 0755, "", "xxxxx"}}), "不是 tar"},
      {"a damaged header", bad_checksum, "校验不对"},
      {"a truncated file", truncated, "截断"},
      {"no end", tar_of({program}, false), "没有结尾"},
      {"empty", "", "没有结尾"},
  };
  for (const auto& c : cases) {
    auto read = archive::read(c.archive);
    ASSERT_FALSE(read) << c.what;
    // Matching the message shows that the archive was refused for the intended reason and not by
    // an earlier check.
    EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.what << ": " << read.error();
  }

  // The entries are views into the archive: it must outlive them.
  const std::string good_archive = tar_of({program, TarEntry{"zadid-ize-net.so", "lib", '0', 0644}});
  auto good = archive::read(good_archive);
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].name, "zadid-ize");
  // The flag follows the header's mode: 0755 here, 0644 for the module below.
  EXPECT_TRUE((*good)[0].executable);
  EXPECT_EQ((*good)[0].bytes, "#!new");
  EXPECT_EQ((*good)[1].name, "zadid-ize-net.so");
  EXPECT_FALSE((*good)[1].executable);
}

// The folder's files and their bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  // A map orders by name, so comparisons don't depend on the order in which the folder is listed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// Lists names without opening anything, so links and folders are fine here. Hidden names are
// included, which is how a leftover ".zuvod.new-" folder shows up; sorting makes lists comparable.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An installed program: <root>/installs/zuvod/{zadid-ize, zadid-ize-window.so}.
struct Installed {
  Installed() {
    // Group and others may pass through the root, though not list it, so a process running as
    // another user can still reach the folders below.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(folder);
    write_file(folder / "zadid-ize", "old program");
    write_file(folder / "zadid-ize-window.so", "old window");
    fs::permissions(folder / "zadid-ize", fs::perms::owner_all);
  }
  // Must stay the first member: the paths below are initialised from it in order of declaration.
  testing_support::TempDir root;
  fs::path installs = root / "installs";
  fs::path folder = installs / "zuvod";
  fs::path program = folder / "zadid-ize";
};

TEST(UpdateInstall, AnArchiveMadeByTarReplacesTheWholeFolderAndLeavesNothingBeside) {
  Installed inst;
  testing_support::TempDir work;
  write_file(work / "zadid-ize", "new program");
  write_file(work / "zadid-ize-net.so", "new net module");
  write_file(work / "zadid-ize-keychain", "new helper");
  // The archive carries 0700 here while the test expects 0755 after the install: the installed
  // mode is derived from the executable flag, not copied from the package.
  fs::permissions(work / "zadid-ize", fs::perms::owner_all);
  fs::permissions(work / "zadid-ize-keychain", fs::perms::owner_all);
  // The format is fixed because the reader refuses pax and GNU extension headers. Naming the files
  // one by one keeps a "./" entry, a folder, out of the archive.
  update_testing::run_tool({"tar", "--format=ustar", "-C", work.path().string(), "-cf", (work / "pkg.tar").string(),
                            "zadid-ize", "zadid-ize-net.so", "zadid-ize-keychain"});

  // A build without a window needs no window module.
  auto installed = install_package(read_file(work / "pkg.tar"), inst.program);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, inst.program);
  // Exactly the package's files: the window module it does not carry is gone.
  EXPECT_EQ(files_in(inst.folder), (std::map<std::string, std::string>{{"zadid-ize", "new program"},
                                                                       {"zadid-ize-net.so", "new net module"},
                                                                       {"zadid-ize-keychain", "new helper"}}));
  EXPECT_EQ(names_in(inst.installs), std::vector<std::string>{"zuvod"});
  struct stat st {};
  ASSERT_EQ(::stat(inst.program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((inst.folder / "zadid-ize-net.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(inst.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

using update_testing::as_ordinary_user;


// The program and the helpers every build needs beside it.
std::vector<TarEntry> complete_package() {
  return {TarEntry{"zadid-ize", "new program"}, TarEntry{"zadid-ize-net.so", "new net module", '0', 0644},
          TarEntry{"zadid-ize-keychain", "new helper"}};
}

TEST(UpdateInstall, AFailedInstallLeavesTheFolderAsItWas) {
  const std::string package = tar_of(complete_package());
  struct Case {
    const char* what;
    std::function<void(Installed&)> arrange;
    std::string package;
    const char* reason;  // a part of the message
  };
  // Not const: the incomplete packages are appended below and go through the same checks.
  std::vector<Case> cases = {
      {"a folder nobody may write beside the program",
       [](Installed& i) { fs::permissions(i.installs, fs::perms::owner_read | fs::perms::owner_exec |
                                                          fs::perms::group_read | fs::perms::group_exec |
                                                          fs::perms::others_read | fs::perms::others_exec); },
       package, "Permission denied"},
      {"a folder that holds files of others",
       [](Installed& i) { write_file(i.folder / "notes.txt", "mine"); }, package, "notes.txt"},
      {"a folder that holds a link", [](Installed& i) { fs::create_symlink("/etc/passwd", i.folder / "zadid-ize-x"); },
       package, "zadid-ize-x"},
      {"a package that does not read", [](Installed&) {}, std::string(1024, 'g'), "不是 tar"},
  };
  // What the program needs beside it, missing or not executable: refused
  // before the switch, whatever the folder.
  const auto without = [](std::string_view name) {
    auto entries = complete_package();
    std::erase_if(entries, [&](const TarEntry& e) { return e.name == name; });
    return tar_of(entries);
  };
  const auto not_executable = [](std::string_view name) {
    auto entries = complete_package();
    for (auto& e : entries)
      if (e.name == name) e.mode = 0644;
    return tar_of(entries);
  };
  const std::vector<std::pair<std::string, const char*>> incomplete = {
      {not_executable("zadid-ize"), "安装包里的 zadid-ize 不能执行"},
      {without("zadid-ize-net.so"), "安装包里缺少 zadid-ize-net.so"},
      {without("zadid-ize-keychain"), "安装包里缺少 zadid-ize-keychain"},
      {not_executable("zadid-ize-keychain"), "安装包里的 zadid-ize-keychain 不能执行"},
  };
  // The expected message doubles as the case's label, and the folder is left as installed because
  // the package alone is at fault.
  for (const auto& [bytes, reason] : incomplete) cases.push_back({reason, [](Installed&) {}, bytes, reason});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed inst;
    c.arrange(inst);
    // Taken after `arrange`, so a foreign file or link put there by the case must survive as well.
    const auto before = names_in(inst.folder);
    // Root is not bound by permission bits, so the case of the unwritable folder needs a caller
    // without root's rights to get its "Permission denied".
    auto installed = as_ordinary_user([&] { return install_package(c.package, inst.program); });
    ASSERT_FALSE(installed) << c.what;
    EXPECT_NE(installed.error().find(c.reason), std::string::npos) << c.what << ": " << installed.error();
    EXPECT_EQ(names_in(inst.folder), before) << c.what;
    EXPECT_EQ(read_file(inst.program), "old program") << c.what;
    EXPECT_EQ(names_in(inst.installs), std::vector<std::string>{"zuvod"}) << c.what << ": something was left beside";
    // Gives the owner write permission again; without it the entries under `installs` could not be
    // deleted in the case that took it away.
    fs::permissions(inst.installs, fs::perms::owner_all);
  }
}

// A program with a window needs its window module in the package too.
TEST(UpdateInstall, AWindowBuildRefusesAPackageWithoutItsWindowModule) {
  // Starts from the companions a default feed asks for and adds the window module, so the same
  // package that is complete elsewhere falls short here.
  std::vector<Companion> with_window = Feed{}.companions;
  with_window.push_back({"zadid-ize-window.so", false});
  Installed inst;
  auto refused = install_package(tar_of(complete_package()), inst.program, with_window);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "安装包里缺少 zadid-ize-window.so");
  EXPECT_EQ(read_file(inst.folder / "zadid-ize-window.so"), "old window");

  auto entries = complete_package();
  entries.push_back(TarEntry{"zadid-ize-window.so", "new window", '0', 0644});
  // Installs into the same folder the refused attempt ran on, which also shows that a refusal
  // doesn't stand in the way of a later install.
  auto installed = install_package(tar_of(entries), inst.program, with_window);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(inst.folder / "zadid-ize-window.so"), "new window");
}

// The folders beside the program's that an install left half made.
std::vector<std::string> leftovers(const Installed& inst) {
  std::vector<std::string> out;
  for (const auto& name : names_in(inst.installs))
    if (name.starts_with(".zuvod.new-")) out.push_back(name);
  return out;
}

// An install killed (SIGKILL, a real child) while it unpacks leaves its new
// folder; the next start, alone on the program's folder, removes it. While
// another instance holds the folder, its install may be under way: nothing
// is removed.
TEST(UpdateInstall, AKilledInstallsFolderIsRemovedByTheNextStartAlone) {
  Installed inst;
  std::vector<TarEntry> entries = complete_package();
  // Large contents stretch the unpacking, 8 MiB here and sixteen parts of 4 MiB, 72 MiB in all, so
  // that the kill has time to land in the middle.
  entries[0] = TarEntry{"zadid-ize", std::string(8 << 20, 'p')};
  for (int i = 0; i < 16; ++i) entries.emplace_back(fmt::format("zadid-ize-part{}.so", i), std::string(4 << 20, 'q'), '0', 0644);
  const std::string package = tar_of(entries);

  bool killed_half_way = false;
  // The kill races with the install. A child that finishes first leaves no new folder behind, so
  // the attempt is repeated, five times at most.
  for (int attempt = 0; attempt < 5 && !killed_half_way; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)install_package(package, inst.program);
      ::_exit(0);
    }
    // The limit keeps the test from hanging when the child ends without a new folder ever being
    // seen.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (leftovers(inst).empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Looked at again once the child is reaped, when it can change nothing more: the install may
    // have completed between the last poll and the signal.
    killed_half_way = !leftovers(inst).empty();
  }
  ASSERT_TRUE(killed_half_way) << "no install was killed while unpacking";
  // A second leftover, made by hand with a six-character ending, shows that the cleanup takes more
  // than one folder.
  fs::create_directories(inst.installs / ".zuvod.new-AbC123");
  write_file(inst.installs / ".zuvod.new-AbC123" / "zadid-ize", "half");
  const auto left = leftovers(inst);

  {  // a running instance holds the folder
    // Lives until the end of this block. Its release is what lets the later call find itself
    // alone.
    auto running = hold::take(inst.folder);
    ASSERT_TRUE(running) << running.error();
    auto held = hold_program_folder(inst.program);
    ASSERT_TRUE(held) << held.error();
    EXPECT_FALSE(held->alone());
    EXPECT_EQ(leftovers(inst), left);
  }
  // Only the names an install gives are taken: not a link, not a longer name.
  fs::create_directories(inst.root / "elsewhere");
  write_file(inst.root / "elsewhere" / "keep", "mine");
  // "Link00" has six characters like "AbC123", so its name alone would qualify; being a link is
  // what spares it. The file behind it shows whether a removal followed the link.
  fs::create_directory_symlink(inst.root / "elsewhere", inst.installs / ".zuvod.new-Link00");
  fs::create_directories(inst.installs / ".zuvod.new-longer-name");
  auto held = hold_program_folder(inst.program);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->alone());
  // Both the killed install's folder and the handmade one are gone. Capital 'L' sorts before 'l',
  // hence this order.
  EXPECT_EQ(leftovers(inst), (std::vector<std::string>{".zuvod.new-Link00", ".zuvod.new-longer-name"}));
  EXPECT_EQ(read_file(inst.root / "elsewhere" / "keep"), "mine");
  EXPECT_TRUE(fs::exists(inst.program)) << "the program's own folder is untouched";
}

}  // namespace
}  // namespace zuvod::updates
