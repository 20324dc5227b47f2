// test-label: import
// Importing roast logs through the import_artisan command: a folder twice
// (the second time all duplicates), the public sample logs read where they
// lie, the folder walk, labels, beans, dates and drum speeds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/data_fixture.h"
#include "app/data/import.h"
#include "app/store/sqlite_budget.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

using data_testing::Log;
using data_testing::log_text;
using data_testing::write_file;
namespace fs = std::filesystem;

class ImportTest : public data_testing::DataTest {
 protected:
  json::Value import_folder(const fs::path& folder) {
    answer({folder.string()});
    return ok("import_artisan", R"({"what":"folder"})");
  }
  std::string source_dir() const {
    const char* src = std::getenv("ZUVOD_SOURCE_DIR");
    return src ? src : ".";
  }
};

// Public logs of the outside roasting program, read where they lie.
fs::path shared_samples() {
  if (const char* dir = std::getenv("ZUVOD_SHARED_DIR")) return fs::path(dir) / "alog-samples";
  const char* src = std::getenv("ZUVOD_SOURCE_DIR");
  return fs::path(src ? src : ".") / ".." / "shared" / "alog-samples";
}

TEST_F(ImportTest, AFolderImportedTwiceIsAllDuplicatesTheSecondTime) {
  const fs::path logs = home() / "logs";
  Log a;
  a.uuid = "uuid-a";
  a.epoch = 1709280000;  // 2024-03-01
  write_file(logs / "2024" / "a.alog", log_text(a));
  Log b;
  b.beans = "  \n  Kenya AA \nwashed";
  b.epoch = 1711958400;  // 2024-04-01
  b.roaster = "Drum 500";
  write_file(logs / "b.alog", log_text(b));
  write_file(logs / "broken.alog", "{'mode': 'C'}");
  fs::create_directories(logs / "old");
  fs::copy_file(fs::path(source_dir()) / "tests/fixtures/alog/fahrenheit_events.alog", logs / "old" / "f.ALOG");
  const std::string kenya = add_bean("kenya aa");
  add_bean("Kenya  AA");

  auto first = import_folder(logs);
  EXPECT_EQ(first["imported"], 3) << first.dump();
  EXPECT_EQ(first["duplicates"], 0);
  EXPECT_EQ(first["linked"], 2);  // both "Kenya AA" logs; "Yirgacheffé" has no bean
  ASSERT_EQ(first["failed"].size(), 1u);
  EXPECT_EQ(first["failed"][0]["file"], "broken.alog");
  EXPECT_EQ(first["from"], "2024-03-01");
  EXPECT_EQ(first["to"], "2024-04-01");

  // Numbered by the logs' own times, with the source that makes them duplicates.
  EXPECT_EQ(
      rows("SELECT number, json_extract(source,'$.folder'), json_extract(source,'$.file'), bean_id IS NOT NULL, "
           "device, substr(created_at,1,10) FROM roasts ORDER BY number"),
      (std::vector<std::vector<std::string>>{{"1", "2024", "a.alog", "1", "Artisan 导入", "2024-03-01"},
                                             {"2", "old", "f.ALOG", "0", "Drum 1kg（Artisan 导入）", "2024-03-09"},
                                             {"3", "", "b.alog", "1", "Drum 500（Artisan 导入）", "2024-04-01"}}));
  EXPECT_EQ(rows("SELECT DISTINCT bean_id FROM roasts WHERE bean_id IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{kenya}}));

  auto second = import_folder(logs);
  EXPECT_EQ(second, json::Value::parse(R"({"adjusted":[],"doubtful":[],"drum_filled":0,"duplicates":3,
      "failed":[{"file":"broken.alog","reason":)" +
                                       first["failed"][0]["reason"].dump() + R"(}],
      "from":null,"imported":0,"linked":0,"to":null})"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM roasts"), (std::vector<std::vector<std::string>>{{"3"}}));

  // The history shows them with their source.
  auto listed = ok("list_roasts", R"({"beanId":null})");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["imported"], true);
}

TEST_F(ImportTest, TheReportListsItsMembersInItsOwnOrder) {
  write_file(home() / "one" / "x.alog", log_text(Log{}));
  answer({(home() / "one").string()});
  auto a = call("import_artisan", R"({"what":"folder"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json.substr(0, a.json.find("\"failed\"")), R"({"imported":1,"duplicates":0,"linked":0,)");
  EXPECT_NE(a.json.find(R"("drum_filled":0,"from":"2024-03-01","to":"2024-03-01"})"), std::string::npos) << a.json;
}

TEST_F(ImportTest, ThePublicSampleLogsImportInPlaceAndOnceOnly) {
  const fs::path samples = shared_samples();
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample logs at " << samples;
  const auto found = data::find_logs(samples);
  ASSERT_FALSE(found.empty());

  auto first = import_folder(samples);
  EXPECT_EQ(first["imported"].get<std::size_t>() + first["failed"].size() + first["duplicates"].get<std::size_t>(),
            found.size())
      << first.dump();
  EXPECT_GT(first["imported"], 0);
  auto second = import_folder(samples);
  EXPECT_EQ(second["imported"], 0);
  EXPECT_EQ(second["duplicates"].get<std::size_t>(),
            first["imported"].get<std::size_t>() + first["duplicates"].get<std::size_t>());
  EXPECT_EQ(second["failed"], first["failed"]);
  EXPECT_TRUE(second["adjusted"].empty());
  EXPECT_TRUE(second["doubtful"].empty());
}

// Files that would be read without end or fill the store: a link to a procfs
// file (regular, size 0, endless), a long file of zeros and a real log
// carrying 100 MB of notes. Each is a failed file with the reason; the good
// log beside them is imported.
TEST_F(ImportTest, EndlessAndOversizeFilesAreRefusedWhileTheGoodLogsImport) {
  const fs::path logs = home() / "hostile";
  write_file(logs / "good.alog", log_text(Log{}));
  fs::create_directories(logs);
  fs::create_symlink("/proc/self/pagemap", logs / "pagemap.alog");
  {
    std::ofstream zeros(logs / "zeros.alog", std::ios::binary);
  }
  fs::resize_file(logs / "zeros.alog", std::uintmax_t{40} << 20);  // sparse: quick to make and to read
  Log noted;
  noted.uuid = "long-notes";
  noted.notes = std::string(std::size_t{100} << 20, 'n');
  write_file(logs / "notes.alog", log_text(noted));
  noted.notes.clear();
  noted.notes.shrink_to_fit();

  auto report = import_folder(logs);
  EXPECT_EQ(report["imported"], 1) << report.dump().substr(0, 2000);
  const std::string reason = "文件超过 32 MB，不像烘焙记录，没有导入";
  EXPECT_EQ(report["failed"], json::Value::parse(fmt::format(R"([{{"file":"notes.alog","reason":"{0}"}},
      {{"file":"pagemap.alog","reason":"{0}"}},{{"file":"zeros.alog","reason":"{0}"}}])", reason)));
  EXPECT_EQ(rows("SELECT json_extract(source,'$.file') FROM roasts"),
            (std::vector<std::vector<std::string>>{{"good.alog"}}));
}

TEST_F(ImportTest, ChosenFilesTheNewestOfARoastIdWinsAndTheFolderNameIsItsLastPart) {
  Log older;
  older.uuid = "same";
  older.beans = "Older copy";
  Log newer = older;
  newer.beans = "Newer copy";
  const fs::path a = home() / "x" / "2024" / "a.alog";
  const fs::path b = home() / "x" / "2024" / "b.alog";
  write_file(a, log_text(older));
  write_file(b, log_text(newer));
  fs::last_write_time(a, fs::last_write_time(b) - std::chrono::hours(1));
  const fs::path missing = home() / "x" / "gone.alog";
  answer({a.string() + "\t" + b.string() + "\t" + missing.string()});
  auto report = ok("import_artisan", R"({"what":"files"})");
  EXPECT_EQ(report["imported"], 1);
  EXPECT_EQ(report["duplicates"], 1);
  ASSERT_EQ(report["failed"].size(), 1u);
  EXPECT_EQ(report["failed"][0]["file"], "x/gone.alog");
  EXPECT_EQ(report["failed"][0]["reason"].get<std::string>().rfind("打不开文件：", 0), 0u);
  EXPECT_EQ(rows("SELECT json_extract(source,'$.label'), json_extract(source,'$.folder') FROM roasts"),
            (std::vector<std::vector<std::string>>{{"Newer copy", "2024"}}));

  // The same log without a roast id, chosen as a folder, has another folder text: a new roast.
  Log plain;
  write_file(home() / "y" / "2024" / "p.alog", log_text(plain));
  answer({(home() / "y" / "2024" / "p.alog").string()});
  EXPECT_EQ(ok("import_artisan", R"({"what":"files"})")["imported"], 1);
  EXPECT_EQ(import_folder(home() / "y" / "2024")["imported"], 1);
}

TEST_F(ImportTest, DrumSpeedsAreFilledIntoAStoredRoastOnce) {
  Log log;
  log.uuid = "drum-roast";
  const fs::path file = home() / "d" / "r.alog";
  write_file(file, log_text(log));
  EXPECT_EQ(import_folder(home() / "d")["imported"], 1);
  log.drumspeed = "60";
  write_file(file, log_text(log));
  auto second = import_folder(home() / "d");
  EXPECT_EQ(second["duplicates"], 1);
  EXPECT_EQ(second["drum_filled"], 1);
  EXPECT_EQ(rows("SELECT json_extract(samples,'$[0].drum') FROM roasts"),
            (std::vector<std::vector<std::string>>{{"60.0"}}));
  EXPECT_EQ(import_folder(home() / "d")["drum_filled"], 0);
}

TEST_F(ImportTest, OutcomeLabelAndCreationTimeFollowWhatTheLogHolds) {
  Log bare;
  bare.beans = "";
  bare.epoch.reset();
  bare.iso_date = "2024-02-30";  // no such day: the current time
  bare.roasted_weight = false;
  write_file(home() / "e" / "12-01.alog", log_text(bare));
  Log noted;
  noted.beans = "";
  noted.roasted_weight = false;
  noted.notes = "sweet";
  write_file(home() / "e" / "Kenya AA 2024-03-01_2.alog", log_text(noted));
  auto report = import_folder(home() / "e");
  EXPECT_EQ(report["imported"], 2) << report.dump();
  const auto got = rows(
      "SELECT number, json_extract(source,'$.label'), outcome IS NULL, json_extract(outcome,'$.roasted_g'), "
      "json_extract(outcome,'$.notes'), created_at = '2024-03-01T08:00:00Z' FROM roasts ORDER BY number");
  ASSERT_EQ(got.size(), 2u);
  // Without epoch first, with the label of last resort and no outcome.
  EXPECT_EQ(got[0], (std::vector<std::string>{"1", "导入的记录", "1", "NULL", "NULL", "0"}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"2", "Kenya AA", "0", "NULL", "sweet", "1"}));
  const auto created = rows("SELECT created_at FROM roasts WHERE number = 1")[0][0];
  EXPECT_GE(created, db::now().substr(0, 10));
}

// The other logger escapes the texts it writes: a line break in a bean name
// is saved as a backslash and "n", a backslash as two. Decoded before
// trimming, the name links to the saved bean and labels the roast.
TEST_F(ImportTest, TheLoggersEscapesAreDecodedSoTheBeanLinks) {
  const std::string bean = add_bean("Ethiopia Gerba Hechere");
  Log log;
  log.uuid = "escaped";
  log.beans = "\\nEthiopia Gerba Hechere\\n";
  log.roaster = "Hottop\\x202K+";
  log.notes = "sweet\\tclean\\\\n";
  write_file(home() / "esc" / "1_Ethiopia Gerba Hechere_2026-02-06.alog", log_text(log));
  auto report = import_folder(home() / "esc");
  EXPECT_EQ(report["imported"], 1) << report.dump();
  EXPECT_EQ(report["linked"], 1);
  EXPECT_EQ(rows("SELECT bean_id, json_extract(source,'$.label'), device, json_extract(outcome,'$.notes') FROM roasts"),
            (std::vector<std::vector<std::string>>{
                {bean, "Ethiopia Gerba Hechere", "Hottop 2K+（Artisan 导入）", "sweet\tclean\\n"}}));
}

// The report's days are the days the history shows, on this computer's
// clock: a roast at 07:00 in Shanghai is 23:00 UTC the day before.
TEST_F(ImportTest, TheReportsDaysAreLocalDays) {
  testing_support::ZoneScope zone("Asia/Shanghai");
  Log early;
  early.uuid = "early";
  early.epoch = 1709247600;  // 2024-02-29T23:00:00Z, 2024-03-01 07:00 in Shanghai
  write_file(home() / "tz" / "early.alog", log_text(early));
  Log late;
  late.uuid = "late";
  late.epoch = 1709305200;  // 2024-03-01T15:00:00Z, 23:00 in Shanghai
  write_file(home() / "tz" / "late.alog", log_text(late));
  Log next;
  next.uuid = "next";
  next.epoch = 1709308800;  // 2024-03-01T16:00:00Z, 2024-03-02 00:00 in Shanghai
  write_file(home() / "tz" / "next.alog", log_text(next));
  auto report = import_folder(home() / "tz");
  EXPECT_EQ(report["imported"], 3) << report.dump();
  EXPECT_EQ(report["from"], "2024-03-01");
  EXPECT_EQ(report["to"], "2024-03-02");
  // The same days as the history's.
  EXPECT_EQ(rows("SELECT date(created_at,'localtime') FROM roasts ORDER BY number"),
            (std::vector<std::vector<std::string>>{{"2024-03-01"}, {"2024-03-01"}, {"2024-03-02"}}));
}

TEST_F(ImportTest, AStoreFailureEndsTheImportAndKeepsWhatWasStoredBeforeIt) {
  for (int i = 0; i < 5; ++i) {
    Log log;
    log.uuid = "fail-" + std::to_string(i);
    log.epoch = 1709280000 + i * 86400;
    write_file(home() / "f" / ("r" + std::to_string(i) + ".alog"), log_text(log));
  }
  store_testing::run_sql(*state.db.lock(),
                         "CREATE TRIGGER fourth_fails BEFORE INSERT ON roasts WHEN (SELECT COUNT(*) FROM roasts) >= 3 "
                         "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  answer({(home() / "f").string()});
  EXPECT_EQ(refused("import_artisan", R"({"what":"folder"})"), "数据库错误：disk is full");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM roasts"), (std::vector<std::vector<std::string>>{{"3"}}));

  store_testing::run_sql(*state.db.lock(), "DROP TRIGGER fourth_fails");
  auto again = import_folder(home() / "f");
  EXPECT_EQ(again["duplicates"], 3);
  EXPECT_EQ(again["imported"], 2);
}

// SQLite running out of memory for one log's row (far above the budget on
// this thread) fails that log alone: the logs of its group are stored again
// on their own, and nothing of it is left half stored.
TEST_F(ImportTest, ALogTheStoreHasNoMemoryForFailsAloneAndItsGroupIsStored) {
  const fs::path logs = home() / "m";
  Log small;
  small.uuid = "small-a";
  write_file(logs / "a.alog", log_text(small));
  write_file(logs / "b.alog", data_testing::long_log("long-b", 1709366400, 60000));
  small.uuid = "small-c";
  small.epoch = 1709452800;
  write_file(logs / "c.alog", log_text(small));
  const auto files = data::find_logs(logs);
  ASSERT_EQ(files.size(), 3u);

  AppResult<data::ImportReport> report = err_of(AppError::invalid("not run"));
  {
    // The long log's samples are some 5 MB of text, each short one's a few KB.
    sqlite::MemoryBudget budget(std::int64_t{2} << 20);
    report = data::import_logs(state, logs, files);
    EXPECT_TRUE(budget.exhausted());
  }
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->imported, 2u);
  EXPECT_EQ(report->failed, (std::vector<data::ImportFailure>{{"b.alog", std::string(data::kOutOfMemory)}}));
  EXPECT_EQ(rows("SELECT json_extract(source,'$.file') FROM roasts ORDER BY number"),
            (std::vector<std::vector<std::string>>{{"a.alog"}, {"c.alog"}}));

  auto again = import_folder(logs);
  EXPECT_EQ(again["imported"], 1);
  EXPECT_EQ(again["duplicates"], 2);
  EXPECT_TRUE(again["failed"].empty());
}

TEST_F(ImportTest, ACancelledDialogRepliesNullAndAFolderWithoutLogsIsRefused) {
  answer({""});
  EXPECT_TRUE(ok("import_artisan", R"({"what":"folder"})").is_null());
  write_file(home() / "h" / ".old" / "a.alog", log_text(Log{}));
  write_file(home() / "h" / ".b.alog", log_text(Log{}));
  write_file(home() / "h" / "sub" / ".alog", log_text(Log{}));
  answer({(home() / "h").string()});
  EXPECT_EQ(refused("import_artisan", R"({"what":"folder"})"), "这个文件夹里没有 .alog 文件");
  answer({(home() / "nothing-here").string()});
  EXPECT_EQ(refused("import_artisan", R"({"what":"folder"})"), "这个文件夹里没有 .alog 文件");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM roasts"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// The walk lists regular files only, ends on a link loop and never opens a FIFO.
TEST(FindLogsTest, ListsRegularLogFilesSortedAndSurvivesLinksAndFifos) {
  testing_support::TempDir dir;
  const fs::path root = dir.path();
  for (const char* name : {"x/a/b.alog", "x/a.b/c.alog", "x/ROAST.Alog", "x/a/note.txt", "x/a/.hidden.alog",
                           "x/.old/d.alog", "x/nodot", "x/real.alog"})
    write_file(root / name, "{}");
  fs::create_directory_symlink(root / "x", root / "x" / "a" / "loop");  // back up to the top
  fs::create_symlink(root / "x" / "real.alog", root / "x" / "link.alog");
  ASSERT_EQ(::mkfifo((root / "x" / "pipe.alog").c_str(), 0600), 0);

  const auto found = data::find_logs(root / "x");
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(p.lexically_relative(root).string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"x/ROAST.Alog", "x/a/b.alog", "x/a.b/c.alog", "x/link.alog", "x/real.alog"}));

  // Chosen directly, a FIFO fails as a file that cannot be read; nothing waits on it.
  EXPECT_TRUE(data::find_logs(root / "x" / "pipe.alog").empty());
}

TEST(ImportFiguresTest, LabelsTakeTheFirstOfBeansFileNameFolderAndFallback) {
  struct Case {
    std::string beans, file, folder, label;
  } cases[] = {
      {"  \n  Kenya AA \r\nwashed", "x.alog", "", "Kenya AA"},
      {"", "Kenya AA 2024-03-01_2.alog", "", "Kenya AA"},
      {"", "12-01.alog", "", "导入的记录"},
      {"", "12-01.alog", "2024/farm", "farm"},
      {"", ".alog", "", ".alog"},
      {std::string(70, 'x'), "a.alog", "", std::string(60, 'x')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(data::roast_label(c.beans, c.file, c.folder), c.label) << c.beans << "|" << c.file;
  // Characters, not bytes: sixty of "é".
  std::string long_e;
  for (int i = 0; i < 70; ++i) long_e += "é";
  EXPECT_EQ(data::roast_label(long_e, "a.alog", ""), long_e.substr(0, 120));
}

TEST(ImportFiguresTest, CreationTimeFromEpochElseRealDateElseNow) {
  struct Case {
    std::optional<std::int64_t> epoch;
    std::optional<std::string> date;
    std::string want;
  } cases[] = {
      {1709280930, "1999-01-01", "2024-03-01T08:15:30Z"},
      {std::nullopt, "2024-02-29", "2024-02-29T00:00:00Z"},
      {std::nullopt, "2023-02-29", "NOW"},
      {std::nullopt, std::nullopt, "NOW"},
      {std::int64_t{253402300800}, "2024-01-02", "2024-01-02T00:00:00Z"},  // beyond year 9999
      {std::int64_t{-1}, std::nullopt, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(data::imported_created_at(c.epoch, c.date, "NOW"), c.want);
}

}  // namespace
}  // namespace zuvod
