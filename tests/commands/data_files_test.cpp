// test-label: import
// Roast export (CSV bytes, JSON form, default names), the refusal of the live
// database as a target, and backup and restore on real files with their
// safety copies, through the commands as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/backup.h"
#include "app/data/dialogs.h"
#include "app/data/export.h"
#include "app/engine.h"
#include "app/store/backup.h"
#include "app/store/roasts.h"
#include "app/store_fixture.h"
#include "commands/data_fixture.h"

namespace zuvod {
namespace {

using data_testing::read_file;
using data_testing::write_file;
namespace fs = std::filesystem;

// Runs export, backup and restore by command name against a real store on disk and checks the
// outcome in the files written, the rows left and the engine's state. A test first queues the path
// a user would pick with answer(), then calls the command, which takes the next queued line as its
// dialog's result; that order matters, because a script that has run out counts as a cancel. The
// store and the engine sit behind locks shared with the commands, so helpers release theirs before
// a command runs. The tests outside this fixture call the naming, dialog and store-opening
// functions directly.
class FilesTest : public data_testing::DataTest {
 protected:
  // The base class has already built the dispatcher and bound the data, roast-record and
  // preference commands. This adds the live ones, such as roast_preheat and roast_charge, which
  // the tests of a restore during a roast depend on.
  FilesTest() { commands::bind_roast(d); }

  // A stored roast with the samples and events given as JSON text.
  std::string add_roast(const std::string& samples, const std::string& events,
                        std::optional<std::string> bean_id = std::nullopt, std::optional<double> batch_g = 200,
                        std::optional<double> roasted_g = 170) {
    // The lock is held until the function returns, so that picking the next number and inserting
    // under it happen as one step. It is gone before the caller runs a command.
    auto db = state.db.lock();
    RoastRecord r;
    r.id = db::new_id();
    r.number = *roasts::next_roast_number(*db);
    r.bean_id = std::move(bean_id);
    r.created_at = "2025-03-01T08:00:00Z";
    r.batch_g = batch_g;
    // The samples are stored as given, without checking their fields, which lets a test plant a
    // malformed roast that fails later, at export.
    r.samples = json::Value::parse(samples);
    r.events = json::Value::parse(events);
    // With the defaults, 200 g in and 170 g out, the exported weight loss is (200 - 170) / 200 =
    // 15 %. Passing nullopt leaves the roast without an outcome.
    if (roasted_g) r.outcome = Outcome{roasted_g, std::nullopt, std::nullopt, ""};
    auto s = roasts::insert_roast(*db, r);
    EXPECT_TRUE(s) << s.error().display();
    return r.id;
  }
  // Goes through the same command as the page, so later exports in the test pick the language up
  // from the saved preferences. The text is pasted into the JSON unescaped, so pass plain codes
  // such as en.
  void set_language(const std::string& lang) { ok("save_prefs", R"({"prefs":{"language":")" + lang + R"("}})"); }
  std::string export_args(const std::string& id, const std::string& format) {
    return R"({"id":")" + id + R"(","format":")" + format + R"("})";
  }
  fs::path live() const { return home() / "roast.db"; }
  std::vector<std::string> bean_names() {
    std::vector<std::string> names;
    // Sorted by name, so that expected lists don't depend on the order in which beans were added
    // or restored.
    for (auto& r : rows("SELECT json_extract(info,'$.name') FROM beans ORDER BY 1")) names.push_back(r[0]);
    return names;
  }
};

// Each row carries an edge of the number format: a time just below zero, a missing ror beside a
// null one, two samples at the same second, values that end in a half at the second decimal, and a
// time past one hour.
constexpr const char* kSamples = R"([
  {"t":-0.04,"bt":200.04,"et":0,"power":80,"airflow":30},
  {"t":0,"bt":187.46,"et":230,"ror":null,"power":80,"airflow":30},
  {"t":75.4,"bt":100,"et":220.25,"ror":-12.35,"power":70,"airflow":40},
  {"t":75.4,"bt":100.5,"et":220,"ror":-0.04,"power":70,"airflow":40},
  {"t":3725,"bt":205,"et":230,"ror":8,"power":60.05,"airflow":45}])";
// The turning point at 70 s falls between samples and shows up on the rows at 75.4 s, together
// with the yellowing. The drop at 4000 s lies after the last sample, at 3725 s, and appears on no
// row.
constexpr const char* kEvents = R"([
  {"kind":"charge","t":0,"bt":187.46,"et":230,"auto":false},
  {"kind":"turning_point","t":70,"bt":100,"et":220,"auto":true},
  {"kind":"yellow","t":75.4,"bt":100,"et":220,"auto":false},
  {"kind":"drop","t":4000,"bt":205,"et":230,"auto":false}])";

TEST_F(FilesTest, TheCsvHasItsBomCrLfLinesAndEightCellsInEitherLanguage) {
  const std::string id = add_roast(kSamples, kEvents);
  // Values keep one decimal, halves go away from zero and a trailing zero is dropped: 220.25 gives
  // 220.3, -12.35 gives -12.4, 200.04 gives 200. Small negatives keep their sign, so -0.04 gives
  // -0. Minutes run on past the hour: 3725 s is 62 × 60 + 5, written 62:05. Both rows at 75.4 s
  // repeat the same event labels.
  const std::string zh_rows =
      "-0,-0:00,200,,,80,30,\r\n"
      "0,0:00,187.5,230,,80,30,入豆\r\n"
      "75.4,1:15,100,220.3,-12.4,70,40,回温点 转黄\r\n"
      "75.4,1:15,100.5,220,-0,70,40,回温点 转黄\r\n"
      "3725,62:05,205,230,8,60.1,45,\r\n";
  const fs::path zh = home() / "out" / "zh.csv";
  fs::create_directories(zh.parent_path());
  answer({zh.string()});
  EXPECT_EQ(ok("export_roast", export_args(id, "csv")), zh.string());
  // No language has been saved yet, so this also pins Chinese as the default. Comparing the whole
  // file catches a stray line ending or an extra cell anywhere.
  EXPECT_EQ(read_file(zh),
            "\xEF\xBB\xBF秒,时间,豆温 BT (°C),环境温 ET (°C),RoR (°C/分),火力 (%),风门 (%),事件\r\n" + zh_rows);

  // English labels join with "; ".
  set_language("en");
  const fs::path en = home() / "out" / "en.csv";
  answer({en.string()});
  EXPECT_EQ(ok("export_roast", export_args(id, "csv")), en.string());
  const std::string text = read_file(en);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("seconds,time,bean temp BT (°C),env temp ET (°C),RoR (°C/min),power (%),airflow (%),event\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(",70,40,turning point; yellowing\r\n"), std::string::npos) << text;

  // No samples: the mark and the header only.
  const std::string empty = add_roast("[]", "[]");
  // Writes over the longer Chinese file from the first export. The exact comparison below would
  // fail if any of the old rows were left behind the new header.
  answer({zh.string()});
  ok("export_roast", export_args(empty, "csv"));
  EXPECT_EQ(read_file(zh),
            "\xEF\xBB\xBF"
            "seconds,time,bean temp BT (°C),env temp ET (°C),RoR (°C/min),power (%),airflow (%),event\r\n");
}

TEST_F(FilesTest, TheJsonCarriesItsFormatIdTheRecordTheBeanAndTheWeightLoss) {
  const std::string bean = add_bean("Guji");
  const std::string id = add_roast(kSamples, kEvents, bean);
  const fs::path out = home() / "r.json";
  answer({out.string()});
  EXPECT_EQ(ok("export_roast", export_args(id, "json")), out.string());
  const std::string text = read_file(out);
  // The 26 characters cover the opening brace and the first member, which fixes both the two-space
  // indent and app_version as the first key. The value is spelled out here, so a version change
  // must be made in this line too.
  EXPECT_EQ(text.substr(0, 26), "{\n  \"app_version\": \"0.1.0\"");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"format\": \"zadid-ize/roast\",\n  \"format_version\": 1,\n"), std::string::npos);
  // Checked in the raw text, since parsing would hide whether the number was written as 15 or
  // 15.0. The closing brace in the pattern makes this the last member.
  EXPECT_NE(text.find("\n  \"weight_loss_pct\": 15.0\n}"), std::string::npos) << text.substr(text.size() - 80);
  const auto doc = json::Value::parse(text);
  EXPECT_EQ(doc["bean"]["name"], "Guji");
  EXPECT_EQ(doc["roast"]["id"], id);
  EXPECT_EQ(doc["roast"]["samples"].size(), 5u);

  // Roasted heavier than the batch: no weight loss, and no bean.
  const std::string heavier = add_roast("[]", "[]", std::nullopt, 200, 210);
  answer({out.string()});
  ok("export_roast", export_args(heavier, "json"));
  const auto doc2 = json::Value::parse(read_file(out));
  EXPECT_TRUE(doc2["weight_loss_pct"].is_null());
  EXPECT_TRUE(doc2["bean"].is_null());
}

TEST_F(FilesTest, ExportsRefuseTheLiveDatabaseAndItsSideFiles) {
  const std::string id = add_roast(kSamples, kEvents);
  // A link has a different path but leads to the same file, so a refusal based on comparing path
  // strings alone would miss it. The spelling with a dot folder below tests the same point.
  fs::create_symlink(live(), home() / "link.db");
  for (const fs::path& target : {live(), fs::path(live().string() + "-wal"), fs::path(live().string() + "-shm"),
                                 home() / "link.db", home() / "." / "roast.db"}) {
    answer({target.string()});
    EXPECT_EQ(refused("export_roast", export_args(id, "csv")),
              "不能把导出的文件存到 App 正在用的数据库文件上，换一个位置。")
        << target;
  }
  // A refusal message alone would not prove that nothing was written, so the roast must still be
  // there and SQLite must find the file sound.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM roasts"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(rows("PRAGMA quick_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
}

TEST_F(FilesTest, TheGreenStockExportIsItsCsvBehindAByteOrderMark) {
  const fs::path zh = home() / "out" / "stock.csv";
  fs::create_directories(zh.parent_path());
  answer({zh.string()});
  EXPECT_EQ(ok("export_stock", "{}"), zh.string());
  // With no stock there are just two header lines, for lots and for movements, with a blank line
  // between the tables. Lines here end in a bare LF, unlike the CRLF of the roast CSV.
  EXPECT_EQ(read_file(zh),
            "\xEF\xBB\xBF"
            "豆子,批次,供应商,到货日期,到货 g,剩余 g,单价/kg,杂费,到手成本/kg,含水率 %,密度 g/L,归档,备注\n"
            "\n"
            "时间,豆子,批次,类型,克,炉次,欠 g,已撤销,备注\n");

  set_language("en");
  answer({zh.string()});
  ok("export_stock", "{}");
  EXPECT_EQ(read_file(zh),
            "\xEF\xBB\xBF"
            "bean,lot,supplier,received,received g,left g,price/kg,extra cost,cost/kg,moisture %,density g/L,closed,note\n"
            "\n"
            "time,bean,lot,kind,grams,roast,short g,undone,note\n");

  // An empty answer line is a cancelled dialog. The command then succeeds with null, so the page
  // can tell a cancel from an error.
  answer({""});
  EXPECT_TRUE(ok("export_stock", "{}").is_null());
  answer({live().string()});
  EXPECT_EQ(refused("export_stock", "{}"), "不能把导出的文件存到 App 正在用的数据库文件上，换一个位置。");
  EXPECT_EQ(rows("PRAGMA quick_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
}

TEST_F(FilesTest, CancelledAndFailedExportsWriteNothing) {
  const std::string id = add_roast(kSamples, kEvents);
  answer({""});
  EXPECT_TRUE(ok("export_roast", export_args(id, "csv")).is_null());
  // An unknown roast is refused before any dialog: the next answer is still there.
  EXPECT_EQ(refused("export_roast", export_args("nope", "csv")), "找不到炉次");
  const fs::path folder_target = home() / "a-folder";
  fs::create_directories(folder_target);
  answer({folder_target.string()});
  // Opening a folder as a file fails. Only the start of the message is compared, because the rest
  // carries the details of the failure.
  EXPECT_EQ(refused("export_roast", export_args(id, "csv")).rfind("写不了文件：", 0), 0u);
  // The time is a string where a number is needed. The store accepts it, the export reports a
  // format error, and no half-written file may remain at the target.
  const std::string broken = add_roast(R"([{"t":"x"}])", "[]");
  const fs::path out = home() / "broken.csv";
  answer({out.string()});
  EXPECT_EQ(refused("export_roast", export_args(broken, "csv")).rfind("数据格式错误：", 0), 0u);
  EXPECT_FALSE(fs::exists(out));
}

TEST(ExportNameTest, NamesAreCleanedSingleSpacedAndCut) {
  struct Case {
    // No value means a roast without a bean, while an empty string is a bean whose name is empty.
    // The two differ: with a bean present, the source label is not used even when the name is
    // blank.
    std::optional<std::string> bean;
    std::optional<std::string> label;
    // The date in the name is the first ten characters, so a full timestamp and a bare date give
    // the same result. The short value 2025 yields no date at all.
    std::string created_at;
    bool english;
    // The name before the extension is cut at 60 characters: "Roast #12 " takes 10, which leaves
    // 50 of the 80 letters, and the date behind them falls away. The extension is added after the
    // cut.
    std::string want;
  } cases[] = {
      {"Guji", std::nullopt, "2025-03-01T08:00:00Z", true, "Roast #12 Guji 2025-03-01.csv"},
      {"Guji", std::nullopt, "2025-03-01T08:00:00Z", false, "烘焙 #12 Guji 2025-03-01.csv"},
      {"Kenya/AA:Nyeri", std::nullopt, "2025-03-01T08:00:00Z", true, "Roast #12 Kenya AA Nyeri 2025-03-01.csv"},
      {std::nullopt, "  Imported\u3000log\t", "2025-03-01", true, "Roast #12 Imported log 2025-03-01.csv"},
      {std::nullopt, std::nullopt, "2025-03-01T08:00:00Z", true, "Roast #12 2025-03-01.csv"},
      {"", "ignored with a bean", "2025", true, "Roast #12.csv"},
      {std::string(80, 'b'), std::nullopt, "2025-03-01T08:00:00Z", true, "Roast #12 " + std::string(50, 'b') + ".csv"},
  };
  for (const auto& c : cases) {
    RoastRecord r;
    r.number = 12;
    r.created_at = c.created_at;
    if (c.label) r.source = Source{"artisan", std::nullopt, "f", "", *c.label, {}, {}};
    std::optional<Bean> bean;
    if (c.bean) {
      bean = Bean{};
      bean->info.name = *c.bean;
    }
    EXPECT_EQ(data::export_name(r, bean, "csv", c.english), c.want);
  }
  // Every forbidden character becomes one space, and runs are not merged here: the seven signs
  // after d leave seven spaces. The two bytes C2 85 are one control character and give one space.
  // The literal is split because a hex escape would otherwise swallow a following letter such as b
  // or c as another digit.
  EXPECT_EQ(data::clean_file_name("a\x01"
                                  "b\x7f"
                                  "c\xC2\x85"
                                  "d*?\"<>|\\e"),
            "a b c d       e");
}

TEST_F(FilesTest, BackupAndRestoreRoundTripWithASafetyCopy) {
  add_bean("Before backup");
  const fs::path backup = home() / "keep" / "copy.db";
  fs::create_directories(backup.parent_path());
  write_file(backup, "an older file that the backup replaces");
  answer({backup.string()});
  EXPECT_EQ(ok("backup_database"), backup.string());

  add_bean("After backup");
  // Written after the backup was taken, so the restored store must not have it. The lock lasts for
  // this statement alone, which leaves the store free for the next command.
  ASSERT_TRUE(state.db.lock()->put_setting("checkpoint", "{}"));
  MachineProfile other;
  other.name = "Other";
  // This changes the stored profile but not the running engine. The engine can therefore only come
  // to hold the name Other by loading it from a restored store, as the end of this test checks.
  ASSERT_TRUE(state.db.lock()->put_json("machine", other));

  answer({backup.string()});
  const auto safety = ok("restore_database");
  ASSERT_TRUE(safety.is_string());
  const fs::path safety_path = safety.get<std::string>();
  EXPECT_EQ(safety_path.parent_path(), home() / "backups");
  EXPECT_EQ(safety_path.filename().string().rfind("恢复前-", 0), 0u);
  EXPECT_EQ(bean_names(), (std::vector<std::string>{"Before backup"}));
  // The star unwraps the result of the query; what is tested is the optional inside, which is
  // empty when the key does not exist.
  EXPECT_FALSE(*state.db.lock()->get_setting("checkpoint"));
  EXPECT_EQ(state.engine.lock()->machine.name, MachineProfile{}.name);  // the backup had no profile

  // The safety copy holds what was there before, and restores like any backup.
  answer({safety_path.string()});
  const auto second = ok("restore_database");
  ASSERT_TRUE(second.is_string());
  // The second restore makes its own safety copy. It needs a new name even when both restores fall
  // close together, or it would overwrite the very file it is restoring from.
  EXPECT_NE(second.get<std::string>(), safety_path.string());
  EXPECT_EQ(bean_names(), (std::vector<std::string>{"After backup", "Before backup"}));
  EXPECT_EQ(state.engine.lock()->machine.name, "Other");
  EXPECT_TRUE(fs::exists(safety_path));
  EXPECT_TRUE(fs::exists(second.get<std::string>()));
}

TEST_F(FilesTest, QuickRestoresNeverShareASafetyCopy) {
  add_bean("Original");
  const fs::path backup = home() / "b.db";
  answer({backup.string()});
  ok("backup_database");
  add_bean("Later");
  // Started together, so that they meet at the store lock.
  answer({backup.string(), backup.string(), backup.string()});
  std::vector<std::future<app_testing::Delivered>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [this] { return app_testing::deliver(d, "restore_database", "{}"); }));
  std::vector<std::string> safeties;
  for (auto& call : calls) {
    const auto got = call.get();
    ASSERT_TRUE(got.answer.ok) << got.answer.json;
    safeties.push_back(json::Value::parse(got.answer.json).get<std::string>());
  }
  // std::unique only drops neighbours that are equal, so the paths must be sorted for a duplicate
  // to be found.
  std::sort(safeties.begin(), safeties.end());
  EXPECT_EQ(std::unique(safeties.begin(), safeties.end()), safeties.end());
  // Exactly one copy holds the data from before the first restore: no later
  // restore wrote over it.
  std::size_t holding_later = 0;
  for (const auto& s : safeties) {
    auto db = store_testing::raw(s);
    // The store held two beans, Original and Later, before the first restore and one afterwards.
    // The first safety copy thus counts 2 and the other two count 1; the comparison adds 1 or 0 to
    // the sum.
    holding_later += store_testing::rows(db, "SELECT COUNT(*) FROM beans")[0][0] == "2";
  }
  EXPECT_EQ(holding_later, 1u);
}

TEST_F(FilesTest, ARestoreIsRefusedWhileRoastingAndTheRoastGoesOn) {
  add_bean("Kept");
  const fs::path backup = home() / "b.db";
  answer({backup.string()});
  ok("backup_database");
  add_bean("Also kept");

  ok("roast_preheat");
  for (int i = 0; i < 3; ++i) state.engine.lock()->tick();
  ok("roast_charge");
  for (int i = 0; i < 5; ++i) state.engine.lock()->tick();
  // Kept to show at the end that the same session goes on collecting: one more tick must raise
  // this count.
  const auto samples = state.engine.lock()->session.samples.size();

  answer({backup.string()});
  EXPECT_EQ(refused("restore_database"), "正在烘焙，出豆以后再恢复备份。");
  EXPECT_EQ(bean_names(), (std::vector<std::string>{"Also kept", "Kept"}));
  // The refusal comes before any safety copy is made, so not even the folder for them exists.
  EXPECT_FALSE(fs::exists(home() / "backups"));
  state.engine.lock()->tick();
  EXPECT_EQ(state.engine.lock()->session.phase, SessionPhase::roasting);
  EXPECT_GT(state.engine.lock()->session.samples.size(), samples);
}

TEST_F(FilesTest, ARestoreDuringPreheatStartsTheSessionAfresh) {
  const fs::path backup = home() / "b.db";
  answer({backup.string()});
  ok("backup_database");
  ok("roast_preheat");
  for (int i = 0; i < 3; ++i) state.engine.lock()->tick();
  answer({backup.string()});
  // Preheating does not block a restore the way a charged roast does: the command must succeed and
  // name its safety copy.
  ASSERT_TRUE(ok("restore_database").is_string());
  EXPECT_EQ(state.engine.lock()->session.phase, SessionPhase::preheat);
}

TEST_F(FilesTest, BackupAndRestoreRefuseTheLiveDatabaseAndWhatIsNoBackup) {
  fs::create_symlink(live(), home() / "link.db");
  for (const fs::path& target : {live(), fs::path(live().string() + "-wal"), home() / "link.db"}) {
    answer({target.string()});
    EXPECT_EQ(refused("backup_database"), "不能把备份存到 App 正在用的数据库文件上，换一个位置。") << target;
    // Each command opens its own dialog and uses up a line, so the target is queued once more for
    // the restore.
    answer({target.string()});
    EXPECT_EQ(refused("restore_database"), "这是 App 正在用的数据库，不是备份。") << target;
  }
  const fs::path text = home() / "notes.db";
  write_file(text, "not a database");
  answer({text.string()});
  EXPECT_EQ(refused("restore_database"), "这个文件不是zuvod的备份");
  answer({""});
  EXPECT_TRUE(ok("backup_database").is_null());
  answer({""});
  EXPECT_TRUE(ok("restore_database").is_null());
  // Neither the refused restores nor the cancelled one may leave a safety copy behind.
  EXPECT_FALSE(fs::exists(home() / "backups"));
}

TEST(DialogScriptTest, LinesAnswerInOrderAndRunningOutCancels) {
  testing_support::TempDir dir;
  data::DialogFacility f;
  // The script is named before it exists, which works because its lines are read when a dialog is
  // asked for. The fixture relies on this when it adds answers during a test.
  f.use_script(dir / "script.txt");
  // Tabs separate several picks in one line. The relative path is dropped and the CR stripped, so
  // the first answer has two files; the blank line cancels; the last line counts without a
  // newline; the fourth request finds nothing and cancels.
  data_testing::write_file(dir / "script.txt", "/a/b.alog\t/c.alog\trelative.alog\r\n\n/folder");
  std::vector<shell::FileDialogAnswer> got;
  for (int i = 0; i < 4; ++i)
    f.ask(data::open_request("files", false), [&](AppResult<shell::FileDialogAnswer> a) { got.push_back(*a); });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], shell::FileDialogAnswer(std::vector<std::string>{"/a/b.alog", "/c.alog"}));
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(got[2], shell::FileDialogAnswer(std::vector<std::string>{"/folder"}));
  EXPECT_EQ(got[3], std::nullopt);

  // Without a script and a window, a clear refusal.
  data::DialogFacility headless;
  ::unsetenv("ZUVOD_DIALOG_SCRIPT");
  // Tells three outcomes apart: no value if the callback never ran, an empty string if a dialog
  // answered, and the message if it was refused.
  std::optional<std::string> refusal;
  headless.ask(data::save_request("x.csv", "CSV", {"csv"}),
               [&](AppResult<shell::FileDialogAnswer> a) { refusal = a ? "" : a.error().display(); });
  EXPECT_EQ(refusal, std::string(data::kNoDialogHere));
}

TEST(DialogRequestTest, KindsGetTheirTitlesAndOneFilter) {
  struct Case {
    // A kind that is not known falls back to choosing log files, as the last case shows.
    std::string kind;
    bool english;
    shell::FileDialogKind dialog;
    std::string title;
    // Empty for folders, where a filter on file extensions has no meaning.
    std::vector<std::string> extensions;
  } cases[] = {
      {"folder", true, shell::FileDialogKind::open_folder, "Choose a folder of Artisan logs", {}},
      {"folder", false, shell::FileDialogKind::open_folder, "选一个放 Artisan 记录的文件夹", {}},
      {"backup", false, shell::FileDialogKind::open_file, "选一个备份文件", {"db"}},
      {"files", true, shell::FileDialogKind::open_files, "Choose Artisan log files", {"alog"}},
      {"anything", false, shell::FileDialogKind::open_files, "选 Artisan 记录文件", {"alog"}},
  };
  for (const auto& c : cases) {
    const auto r = data::open_request(c.kind, c.english);
    EXPECT_EQ(r.kind, c.dialog) << c.kind;
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.extensions, c.extensions);
  }
}

// A store the program cannot set up (its roasts lack a column the set-up
// indexes, as a broken restore once left) does not end the start: the file
// is kept aside and the newest safety copy comes back, with a line naming
// both. Without a safety copy the failure stays the start's.
TEST(OpenStore, AStoreThatCannotBeSetUpIsKeptAsideAndTheNewestSafetyCopyComesBack) {
  testing_support::TempDir home;
  const fs::path backups = home / "backups";
  fs::create_directories(backups);
  const fs::path older = backups / "恢复前-20250101-080000.db";
  const fs::path newer = backups / "恢复前-20250101-080000-1.db";
  for (const auto& [copy, which] : {std::pair{older, "older"}, std::pair{newer, "newer"}}) {
    // Each pass starts from a new store, since the file is removed at the end of the loop. The
    // setting which marks the copy, so that the test can later tell which one came back.
    Db made = store_testing::open_db(home / "made.db");
    ASSERT_TRUE(made.put_setting("which", which));
    ASSERT_TRUE(backup::backup_to(made, copy));
    fs::remove(home / "made.db");
  }
  // The copies are made moments apart, so the gap is set by hand. Names would mislead here: in
  // byte order "-1.db" sorts before ".db", and taking the last name would bring back the older
  // copy.
  fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
  // Builds the tables by hand, with a roasts table that has no summary column. The settings row
  // lets the test recognise this file after it has been moved.
  auto broken = [](const fs::path& file) {
    auto c = store_testing::raw(file);
    store_testing::run_sql(c, "CREATE TABLE beans(id, name, info, calibration, created_at, updated_at, archived);"
                              "CREATE TABLE plans(id, bean_id, version, created_at, flavor, batch_g, base_plan, plan, note);"
                              "CREATE TABLE roasts(id, number, bean_id, plan_id, created_at, batch_g, flavor, plan, "
                              "device, samples, events, controls, cupping, calibration);"
                              "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
                              "INSERT INTO settings VALUES('which', 'broken');");
  };
  broken(home / "roast.db");

  std::ostringstream log;
  auto db = data::open_store(home.path(), log);
  ASSERT_TRUE(db) << db.error().display();
  // The first star unwraps the query result and the second the optional value, which must be
  // present because each copy was marked.
  EXPECT_EQ(**db->get_setting("which"), "newer");
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(backups))
    if (e.path().extension() == ".db" && e.path().filename().string().starts_with("无法打开-"))
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The file set aside must still hold its own data, so that nothing in it is lost by the
  // recovery.
  EXPECT_EQ(store_testing::rows(store_testing::raw(aside[0]), "SELECT value FROM settings"),
            (std::vector<std::vector<std::string>>{{"broken"}}));
  EXPECT_NE(log.str().find(newer.string()), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(aside[0].string()), std::string::npos) << log.str();

  // A home without a backups folder, so there is nothing to fall back on.
  testing_support::TempDir bare;
  broken(bare / "roast.db");
  std::ostringstream quiet;
  auto failed = data::open_store(bare.path(), quiet);
  ASSERT_FALSE(failed);
  // The error must name the missing column, and the unusable file must stay where it was, not be
  // moved or replaced.
  EXPECT_NE(failed.error().display().find("summary"), std::string::npos) << failed.error().display();
  EXPECT_TRUE(fs::exists(bare / "roast.db"));
}

}  // namespace
}  // namespace zuvod
