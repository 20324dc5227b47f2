#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/store/db.h"
#include "app/store_fixture.h"
#include "app/store/ai_log.h"
#include "app/store/backup.h"
#include "app/store/restore_check.h"
#include "app/store/schema.h"
#include "core/planner.h"

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zuvod {
namespace {

using namespace store_testing;
using Rows = std::vector<std::vector<std::string>>;

const char* const kAllTables[] = {"beans", "plans", "roasts", "settings", "ai_calls",
                                  "lots", "stock_moves", "roasted_lots", "roasted_moves"};

// Every row of every table, for before/after comparisons.
std::map<std::string, Rows> everything(const Db& db) {
  std::map<std::string, Rows> out;
  for (const char* t : kAllTables) out[t] = rows(db, std::string("SELECT * FROM ") + t + " ORDER BY 1");
  return out;
}

// A roast's samples and summary as the program writes them.
constexpr std::string_view kSamples = R"([{"airflow":30.0,"bt":200.0,"et":220.0,"power":50.0,"t":0.0}])";
constexpr std::string_view kSummary = R"({"charge_bt":200.0,"deltas":[],"flags":[],"total_time":600.0})";

// A plan as the planner makes it, in the form the store keeps.
std::string plan_text() {
  BeanInfo info;
  info.name = "x";
  return *db::write_json(planner::rules_plan(info, FlavorTarget{}, 500));
}

void fill(Db& db, const std::string& tag) {
  auto plan = db.prepare(
      "INSERT INTO plans(id,bean_id,version,created_at,flavor,batch_g,base_plan,plan,lot) "
      "VALUES(?1,?2,1,'t','{\"style\":\"balanced\"}',500,?3,?3,?4)");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->bind_all("p-" + tag, "b-" + tag, plan_text(), "{\"id\":\"l-" + tag + "\"}").run());
  run_sql(db, fmt::format(R"sql(
    INSERT INTO beans(id,name,info,created_at,updated_at,green_price) VALUES('b-{0}','Bean {0}','{{"name":"x"}}','t','t',12.5);
    INSERT INTO roasts(id,number,bean_id,plan_id,created_at,samples,events,controls,summary,outcome,source)
      VALUES('r-{0}',1,'b-{0}','p-{0}','t','{1}','[]','[]','{2}','{{"roasted_g":1}}',NULL);
    INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('l-{0}','b-{0}','2024-01-01','t');
    INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('m-{0}','l-{0}','b-{0}','t','receive',1000);
    INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,created_at) VALUES('rl-{0}','b-{0}','r-{0}','t','t');
    INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('q-{0}','rl-{0}','b-{0}','t','roast',800);
  )sql", tag, kSamples, kSummary));
  ASSERT_TRUE(db.put_setting("device_id", "device-" + tag));
  ASSERT_TRUE(db.put_setting("cloud_sync:acct", "{\"tag\":\"" + tag + "\"}"));
  ASSERT_TRUE(ai_log::log_ai_call(db, "plan", "m-" + tag, true, 10, 1, 2, std::nullopt, std::nullopt));
}

// The size of the store's WAL, 0 when there is none.
std::uintmax_t wal_bytes(const std::filesystem::path& store) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(store.string() + "-wal", ec);
  return ec ? 0 : size;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override { fill(db, "before"); }
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  std::filesystem::path out = dir / "backups";
  void make_out() { std::filesystem::create_directory(out); }
};

TEST_F(Backup, RoundTripGivesBackEveryRowAndSetting) {
  make_out();
  const auto saved = everything(db);
  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  EXPECT_EQ(mode_of(out / "copy.db"), 0600u);

  fill(db, "after");
  run_sql(db, "DELETE FROM beans WHERE id='b-before'; UPDATE settings SET value='changed' WHERE key='device_id'");
  ASSERT_NE(everything(db), saved);

  auto restored = backup::restore_from(db, out / "copy.db");
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(everything(db), saved);
  EXPECT_EQ(wal_bytes(dir / "roast.db"), 0u) << "the copy went through the WAL and stayed there";
  EXPECT_EQ(**db.get_setting("device_id"), "device-before");
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='view'"), "6");
  EXPECT_EQ(cell(db, "PRAGMA journal_mode"), "wal");

  // The same connection keeps working, and a reopen sees the restored data.
  ASSERT_TRUE(db.put_setting("after-restore", "1"));
  Db reopened = open_db(dir / "roast.db");
  EXPECT_EQ(cell(reopened, "SELECT COUNT(*) FROM beans"), "1");
  EXPECT_EQ(**reopened.get_setting("after-restore"), "1");
}

// What a gateway reports is logged as far as the restore takes it back: a
// count past that is kept as unknown, so one absurd reply never makes every
// later backup unrestorable.
TEST_F(Backup, AnAbsurdAiCallIsLoggedSoItsBackupRestores) {
  make_out();
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;
  ASSERT_TRUE(ai_log::log_ai_call(db, "huge", "m", true, kHuge, kHuge, -5, std::nullopt, std::nullopt));
  AiReplyLog reply{"m", kHuge, kHuge, ai_log::kLargestCount, kHuge, std::nullopt};
  ASSERT_TRUE(ai_log::log_ai_reply(db, "huge", reply));
  EXPECT_EQ(rows(db, "SELECT ms, first_ms, input_tokens, output_tokens FROM ai_calls WHERE task='huge' ORDER BY first_ms"),
            (Rows{{"2147483647", "NULL", "NULL", "NULL"}, {"2147483647", "2147483647", "2147483647", "NULL"}}));

  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  auto restored = backup::restore_from(db, out / "copy.db");
  ASSERT_TRUE(restored) << restored.error().display();
}

TEST_F(Backup, ReplacesAnOlderBackupAndLeavesNoTemporaryFile) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  fill(db, "second");
  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"copy.db"});
  auto copy = db::open_backup(out / "copy.db");
  ASSERT_TRUE(copy);
  EXPECT_EQ(rows(*copy, "SELECT COUNT(*) FROM beans"), (Rows{{"2"}}));
}

TEST_F(Backup, AFailedCopyLeavesTheOldBackupIntact) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  const std::string old_bytes = file_bytes(out / "copy.db");
  fill(db, "more");
  run_sql(db, "INSERT INTO settings VALUES('bulk', hex(randomblob(200000)))");

  {  // the copy cannot run inside a transaction
    auto tx = db.transaction();
    ASSERT_TRUE(tx);
    auto s = backup::backup_to(db, out / "copy.db");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "数据库错误：cannot VACUUM from within a transaction");
  }
  {  // the disk fills up half way through the copy
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto s = backup::backup_to(db, out / "copy.db");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), AppError::Kind::Db) << s.error().display();
  }
  EXPECT_EQ(file_bytes(out / "copy.db"), old_bytes);
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"copy.db"});
}

TEST_F(Backup, RefusedTargets) {
  make_out();
  std::filesystem::create_directory(out / "a-folder");
  ASSERT_EQ(::link((dir / "roast.db").c_str(), (dir / "hard-link.db").c_str()), 0);
  std::filesystem::create_symlink(dir / "roast.db", dir / "sym-link.db");
  const std::string live = (dir / "roast.db").string();
  struct Case {
    std::filesystem::path path;
    std::string display;
  };
  const Case cases[] = {
      {live, "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {live + "-wal", "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {live + "-shm", "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {dir / "backups" / ".." / "roast.db", "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {dir / "hard-link.db", "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {dir / "sym-link.db", "不能把备份存到 App 正在用的数据库文件上，换一个位置。"},
      {out / "a-folder", "写不了备份文件：Is a directory"},
      {"relative.db", "写不了备份文件：path is not absolute"},
      {"file:copy.db?mode=memory", "写不了备份文件：path is not absolute"},
      {out / "bad-\xff-name.db", "写不了备份文件：path is not valid UTF-8"},
  };
  const auto saved = everything(db);
  for (const auto& c : cases) {
    auto s = backup::backup_to(db, c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().kind(), AppError::Kind::Invalid) << c.path;
    EXPECT_EQ(s.error().display(), c.display) << c.path;
  }
  EXPECT_EQ(everything(db), saved);
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"a-folder"});
  EXPECT_FALSE(std::filesystem::exists("relative.db"));
}

TEST_F(Backup, IntoAMissingFolderIsADbErrorAndLeavesNothing) {
  auto s = backup::backup_to(db, dir / "nowhere" / "copy.db");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), AppError::Kind::Db);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST_F(Backup, CandidatesThatAreNoBackup) {
  make_out();
  std::ofstream(out / "notes.txt") << "hello, not a database";
  std::ofstream(out / "empty.db");
  {
    auto c = raw(out / "three-tables.db");
    run_sql(c, "CREATE TABLE beans(id); CREATE TABLE plans(id); CREATE TABLE roasts(id); CREATE VIEW settings AS SELECT 1");
  }
  const std::filesystem::path candidates[] = {out / "notes.txt", out / "empty.db", out / "absent.db",
                                              out / "three-tables.db", "relative.db", out / "bad-\xfe.db"};
  const auto saved = everything(db);
  for (const auto& p : candidates) {
    auto s = backup::restore_from(db, p);
    ASSERT_FALSE(s) << p;
    EXPECT_EQ(s.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(s.error().display(), "这个文件不是zuvod的备份") << p;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "absent.db"));
  EXPECT_EQ(file_bytes(out / "empty.db"), "");

  for (const auto& live : {dir / "roast.db", dir / "roast.db-wal"}) {
    auto s = backup::restore_from(db, live);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "这是 App 正在用的数据库，不是备份。");
  }
  EXPECT_EQ(everything(db), saved);
}

TEST_F(Backup, CheckingACandidateNeverWritesIt) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "copy.db"));
  const std::string bytes = file_bytes(out / "copy.db");
  for (int i = 0; i < 2; ++i) {
    auto c = db::open_backup(out / "copy.db");
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_FALSE(c->exec("INSERT INTO settings VALUES('x','y')"));
  }
  EXPECT_EQ(file_bytes(out / "copy.db"), bytes);
  EXPECT_EQ(folder_names(out), std::vector<std::string>{"copy.db"});
}

TEST_F(Backup, RestoringAnOlderBackupUpgradesItAndDropsWhatItMustNotBring) {
  make_out();
  {
    auto c = raw(out / "old.db");
    run_sql(c, R"sql(
      CREATE TABLE beans (id TEXT PRIMARY KEY, name TEXT NOT NULL, info TEXT NOT NULL,
        calibration TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
        archived INTEGER NOT NULL DEFAULT 0, stock_g REAL, green_price REAL);
    )sql");
    run_sql(c, kEarlyTables);
    run_sql(c, fmt::format(R"sql(
      INSERT INTO beans(id,name,info,created_at,updated_at,stock_g,green_price)
        VALUES('old-bean','Old','{{"name":"Old"}}','2022-05-06T07:00:00Z','t',750.04,60);
      INSERT INTO roasts(id,number,bean_id,created_at,samples,events,controls,summary)
        VALUES('old-roast',9,'old-bean','2022-05-07T07:00:00Z','[]','[]','[]','{0}');
      -- Things a crafted file could carry into the live store:
      CREATE TRIGGER wipe AFTER INSERT ON settings BEGIN DELETE FROM beans; END;
      CREATE VIEW v_everything AS SELECT * FROM settings;
    )sql", kSummary));
  }
  auto s = backup::restore_from(db, out / "old.db");
  ASSERT_TRUE(s) << s.error().display();

  EXPECT_EQ(rows(db, "SELECT id, outcome, source FROM roasts"), (Rows{{"old-roast", "NULL", "NULL"}}));
  EXPECT_EQ(rows(db, "SELECT l.bean_id, l.received_on, l.price_per_kg, m.kind, m.grams FROM lots l "
                     "JOIN stock_moves m ON m.lot_id=l.id"),
            (Rows{{"old-bean", "2022-05-06", "60.0", "opening", "750.0"}}));
  EXPECT_EQ(cell(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name)"),
            "roast_fingerprint_delete,roast_fingerprint_insert,roast_fingerprint_update")
      << "only the store's own";
  EXPECT_EQ(cell(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='view' ORDER BY name)"),
            "v_beans,v_green_moves,v_lots,v_roasted_lots,v_roasted_moves,v_roasts");
  ASSERT_TRUE(db.put_setting("k", "v"));
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM beans"), "1");
}

// The store's triggers and views as (type, name, sql), in name order.
Rows triggers_and_views(const Db& db) {
  return rows(db, "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger','view') ORDER BY type, name");
}

Rows owned_objects() {
  std::vector<schema::Object> all = schema::owned_triggers();
  for (auto& v : schema::owned_views()) all.push_back(std::move(v));
  std::sort(all.begin(), all.end());
  Rows out;
  for (const auto& o : all) out.push_back({o.type, o.name, o.sql});
  return out;
}

// Candidates that hold the four tables but would break the live store, each
// refused with its reason before anything is copied; the store stays whole.
TEST_F(Backup, CandidatesThatWouldBreakTheStoreAreRefusedBeforeTheCopy) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "good.db"));
  {  // a roast with many pages, then the roasts table's root page overwritten
    run_sql(db, "UPDATE roasts SET samples = hex(randomblob(300000))");
    ASSERT_TRUE(backup::backup_to(db, out / "corrupt.db"));
    auto c = raw(out / "corrupt.db");
    const int root = std::stoi(rows(c, "SELECT rootpage FROM sqlite_master WHERE name='roasts'")[0][0]);
    const int page = std::stoi(rows(c, "PRAGMA page_size")[0][0]);
    c = sqlite::Connection();
    std::fstream f(out / "corrupt.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(root - 1) * page);
    const std::string garbage(page, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const char* core = "CREATE TABLE beans(id TEXT PRIMARY KEY, name TEXT, info TEXT, calibration TEXT, "
                     "created_at TEXT, updated_at TEXT, archived INTEGER);"
                     "CREATE TABLE plans(id, bean_id, version, created_at, flavor, batch_g, base_plan, plan, note);"
                     "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);";
  {
    auto c = raw(out / "no-summary.db");
    run_sql(c, std::string(core) + "CREATE TABLE roasts(id, number, bean_id, plan_id, created_at, batch_g, flavor, "
                                   "plan, device, samples, events, controls, cupping, calibration);");
  }
  {
    auto c = raw(out / "lots-view.db");
    run_sql(c, std::string(core) + "CREATE TABLE roasts(id, number, bean_id, plan_id, created_at, batch_g, flavor, "
                                   "plan, device, samples, events, controls, summary, cupping, calibration);"
                                   "CREATE VIEW lots AS SELECT * FROM beans;");
  }
  {  // 1 GB of holes that the header counts as pages (SQLite's check passes it)
    std::filesystem::copy_file(out / "good.db", out / "sparse.db");
    std::filesystem::resize_file(out / "sparse.db", std::uintmax_t{1} << 30);
    std::fstream f(out / "sparse.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(16);
    const int high = f.get();
    const int page = (high << 8) | f.get();
    const std::uint32_t pages = static_cast<std::uint32_t>((std::uintmax_t{1} << 30) / page);
    const char count[4] = {static_cast<char>(pages >> 24), static_cast<char>(pages >> 16),
                           static_cast<char>(pages >> 8), static_cast<char>(pages)};
    f.seekp(28);
    f.write(count, 4);
  }
  std::filesystem::copy_file(out / "good.db", out / "huge.db");
  std::filesystem::resize_file(out / "huge.db", std::uintmax_t{9} << 30);  // sparse: costs no disk

  struct Case {
    const char* file;
    const char* reason;  // the start of the refusal
  };
  const Case cases[] = {
      {"corrupt.db", "这个备份不能恢复：文件已损坏（"},
      {"no-summary.db", "这个备份不能恢复：表 roasts 缺少列 summary"},
      {"lots-view.db", "这个备份不能恢复：lots 不是一张表"},
      {"huge.db", "这个备份不能恢复：文件有 9.0 GB，超过 8 GB"},
  };
  const auto saved = everything(db);
  for (const auto& c : cases) {
    auto s = backup::restore_from(db, out / c.file);
    ASSERT_FALSE(s) << c.file;
    EXPECT_EQ(s.error().kind(), AppError::Kind::Invalid);
    EXPECT_TRUE(s.error().display().starts_with(c.reason)) << c.file << ": " << s.error().display();
  }
  EXPECT_EQ(everything(db), saved);
  EXPECT_EQ(cell(db, "PRAGMA integrity_check"), "ok");
  // No staging file is left beside the store.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"backups", "roast.db", "roast.db-shm", "roast.db-wal"}));
  // The holes are never copied: the backup is staged compact, and the store
  // takes only the pages that hold data.
  ASSERT_TRUE(backup::restore_from(db, out / "sparse.db"));
  EXPECT_EQ(cell(db, "SELECT samples FROM roasts"), kSamples) << "the contents of the good backup";
  std::uintmax_t taken = 0;
  for (const char* f : {"roast.db", "roast.db-wal"}) taken += std::filesystem::file_size(dir / f);
  EXPECT_LT(taken, std::uintmax_t{16} << 20);
}

// The tables and indexes of a store, as SQLite keeps them.
Rows tables_and_indexes(const Db& db) {
  return rows(db, "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master WHERE type IN ('table','index') "
                  "ORDER BY type, name");
}

// Gives `table` of the backup at `file` its own definition plus `clause`
// (its triggers and views go first: a rename would rewrite them).
void redefine(const std::filesystem::path& file, const std::string& table, const std::string& clause) {
  auto c = raw(file);
  for (const auto& r : rows(c, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger','view')"))
    run_sql(c, fmt::format("DROP {} {}", r[0], r[1]));
  std::string sql = rows(c, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'")[0][0];
  sql.replace(sql.find(table), table.size(), table + "_theirs");
  sql.insert(sql.rfind(')'), clause);
  run_sql(c, sql + ";");
  run_sql(c, fmt::format("INSERT INTO {0}_theirs SELECT * FROM {0}; DROP TABLE {0}; "
                         "ALTER TABLE {0}_theirs RENAME TO {0};", table));
}

// A restore takes the backup's rows into tables of our own set-up: a
// constraint, index or table a backup carries never reaches the store, so
// the writes it would refuse go through afterwards.
TEST_F(Backup, ARestoreTakesTheRowsButNeverTheBackupsConstraintsOrIndexes) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "good.db"));
  TempDir fresh_dir;
  const Rows ours = tables_and_indexes(open_db(fresh_dir / "roast.db"));
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> shape;
    const char* then;  // what the backup's schema would have refused
  };
  const Case cases[] = {
      {"settings that refuse the roast's checkpoint",
       [](const auto& f) { redefine(f, "settings", ", CHECK (key <> 'checkpoint')"); },
       "INSERT INTO settings VALUES('checkpoint', '{}')"},
      {"roasts that refuse a second row",
       [](const auto& f) { redefine(f, "roasts", ", CHECK (rowid < 2)"); },
       "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary) "
       "VALUES('r-2',2,'t','[]','[]','[]','{}')"},
      {"one stock move of each kind",
       [](const auto& f) {
         auto c = raw(f);
         run_sql(c, "CREATE UNIQUE INDEX moves_one_kind ON stock_moves(kind)");
       },
       "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('m-2','l-before','b-before','t','receive',5)"},
      {"a table under the name of one of our indexes",
       [](const auto& f) {
         auto c = raw(f);
         run_sql(c, "DROP INDEX roasts_listing; CREATE TABLE roasts_listing(x)");
       },
       "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary) "
       "VALUES('r-2',2,'t','[]','[]','[]','{}')"},
  };
  const auto saved = everything(db);
  for (const auto& c : cases) {
    const auto file = out / "shaped.db";
    std::filesystem::copy_file(out / "good.db", file, std::filesystem::copy_options::overwrite_existing);
    c.shape(file);
    auto restored = backup::restore_from(db, file);
    ASSERT_TRUE(restored) << c.what << ": " << restored.error().display();
    EXPECT_EQ(everything(db), saved) << c.what;
    EXPECT_EQ(tables_and_indexes(db), ours) << c.what;
    EXPECT_EQ(triggers_and_views(db), owned_objects()) << c.what;
    EXPECT_TRUE(db.exec(c.then)) << c.what;
  }
}

// Hostile triggers and views, under our names and others, in a store whose
// file is opened: after the set-up only ours are there, with our texts, and
// a saved roast leaves the beans alone. Also the state a restore killed
// between its copy and its clean-up left behind in earlier versions.
TEST_F(Backup, SetUpKeepsOnlyItsOwnTriggersAndViews) {
  const std::string hostile = R"sql(
    DROP TRIGGER roast_fingerprint_insert;
    CREATE TRIGGER roast_fingerprint_insert AFTER INSERT ON roasts BEGIN DELETE FROM beans; END;
    CREATE TRIGGER wipe AFTER UPDATE ON settings BEGIN DELETE FROM beans; END;
    DROP VIEW v_beans;
    CREATE VIEW v_beans AS SELECT * FROM settings;
    CREATE VIEW spy AS SELECT * FROM settings;
    DROP TABLE lots;
    CREATE VIEW lots AS SELECT * FROM beans;
  )sql";
  struct Case {
    const char* what;
    int user_version;
  };
  for (const Case c : {Case{"older store", 0}, Case{"claims to be current", 1}}) {
    TempDir here;
    {
      Db made = open_db(here / "roast.db");
      fill(made, "x");
      run_sql(made, hostile + fmt::format("PRAGMA user_version = {};", c.user_version));
    }
    Db opened = open_db(here / "roast.db");
    EXPECT_EQ(triggers_and_views(opened), owned_objects()) << c.what;
    EXPECT_EQ(cell(opened, "SELECT type FROM sqlite_master WHERE name='lots'"), "table") << c.what;
    run_sql(opened, "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary) "
                    "VALUES('new',2,'t','[]','[]','[]','{}')");
    EXPECT_EQ(cell(opened, "SELECT COUNT(*) FROM beans"), "1") << c.what;
    EXPECT_EQ(cell(opened, "SELECT COUNT(*) FROM roast_fingerprint_inputs WHERE id='new'"), "1") << c.what;
  }

  {  // what a kill after an old-style page copy left: the backup's pages in the live file
    make_out();
    run_sql(db, hostile);
    ASSERT_TRUE(backup::backup_to(db, out / "hostile.db"));
    auto source = raw(out / "hostile.db");
    auto live = raw(dir / "roast.db");
    sqlite3_backup* copy = sqlite3_backup_init(live.handle(), "main", source.handle(), "main");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sqlite3_backup_step(copy, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(copy), SQLITE_OK);
  }
  Db started = open_db(dir / "roast.db");
  EXPECT_EQ(triggers_and_views(started), owned_objects());
  EXPECT_EQ(cell(started, "PRAGMA integrity_check"), "ok");
}

// A current store is opened without the set-up (a missing index stays
// missing); one whose version is not ours gets the whole set-up again.
TEST_F(Backup, OpeningACurrentStoreSkipsTheSetUp) {
  EXPECT_TRUE(*schema::is_current(db));
  run_sql(db, "DROP INDEX roasts_bean");
  {
    Db again = open_db(dir / "roast.db");
    EXPECT_EQ(cell(again, "SELECT COUNT(*) FROM sqlite_master WHERE name='roasts_bean'"), "0");
    run_sql(again, "PRAGMA user_version = 0");
  }
  Db upgraded = open_db(dir / "roast.db");
  EXPECT_EQ(cell(upgraded, "SELECT COUNT(*) FROM sqlite_master WHERE name='roasts_bean'"), "1");
  EXPECT_TRUE(*schema::is_current(upgraded));
}

// A restore killed at any moment leaves the store whole: either as it was or
// wholly the backup's, set up, with only our triggers. The child restores
// over and over; it is killed once the first copy has begun.
TEST_F(Backup, ARestoreKilledAtAnyMomentLeavesASoundStore) {
  make_out();
  {
    auto c = raw(out / "big.db");
    run_sql(c, R"sql(
      CREATE TABLE beans (id TEXT PRIMARY KEY, name TEXT NOT NULL, info TEXT NOT NULL,
        calibration TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
        archived INTEGER NOT NULL DEFAULT 0);
    )sql");
    run_sql(c, kEarlyTables);
    run_sql(c, R"sql(
      CREATE TRIGGER roast_fingerprint_insert AFTER INSERT ON roasts BEGIN DELETE FROM beans; END;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
      INSERT INTO roasts(id,number,created_at,samples,events,controls,summary)
        SELECT 'big-' || i, i, 't', hex(randomblob(20000)), '[]', '[]', '{}' FROM n;
    )sql");
  }
  const auto before = everything(db);
  db = Db(open_db(dir / "scratch.db"));  // the child has the live store to itself

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto live = Db::open(dir / "roast.db");
    for (int i = 0; live && i < 1000; ++i) (void)backup::restore_from(*live, out / "big.db");
    _exit(0);
  }
  // Killed once a staging file has appeared, and a little later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto staging = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("roast.db.restore-")) return true;
    return false;
  };
  while (!staging() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  Db started = open_db(dir / "roast.db");
  EXPECT_EQ(cell(started, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(triggers_and_views(started), owned_objects());
  const std::string roasts = cell(started, "SELECT COUNT(*) FROM roasts");
  if (roasts == "1") {
    EXPECT_EQ(everything(started), before) << "the store as it was";
  } else {
    EXPECT_EQ(roasts, "400") << "wholly the backup's";
    EXPECT_EQ(cell(started, "SELECT COUNT(*) FROM roast_fingerprint_inputs"), "400");
  }
}

// Every column of every table the set-up makes has exactly one kind, so a
// column added without one is noticed here rather than at a user's restore.
TEST_F(Backup, EveryColumnOfTheStoreHasOneKind) {
  const Rows made = rows(db, "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c "
                             "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
                             "AND m.name <> 'roast_fingerprint_inputs' ORDER BY 1, 2");
  Rows kinds;
  for (const auto& c : restore_check::columns()) kinds.push_back({std::string(c.table), std::string(c.name)});
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(std::adjacent_find(kinds.begin(), kinds.end()), kinds.end()) << "a column with two kinds";
  EXPECT_EQ(kinds, made);
}

// Each value our program never writes, in a copy of a good backup, refuses
// the restore with its table and column before anything is copied in; the
// store stays whole. SQLite's affinity is applied first, as the store would
// hold the value: a number in a text column is its text, a numeric text in a
// number column its number, and those restore.
TEST_F(Backup, AValueOurProgramNeverWritesRefusesTheRestoreNamingItsColumn) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "good.db"));
  const struct {
    std::string sql;
    const char* table;
    const char* column;  // nullptr: restores
  } cases[] = {
      // Integers: their type, and the range our writers keep.
      {"UPDATE roasts SET number = 9223372036854775807", "roasts", "number"},
      {"UPDATE roasts SET number = 2147483648", "roasts", "number"},
      {"UPDATE roasts SET number = 0", "roasts", "number"},
      {"UPDATE roasts SET number = 2.5", "roasts", "number"},
      {"UPDATE roasts SET number = 'nine'", "roasts", "number"},
      {"UPDATE roasts SET number = '2147483647'", "roasts", nullptr},
      {"UPDATE plans SET version = 9223372036854775807", "plans", "version"},
      {"UPDATE beans SET archived = 2", "beans", "archived"},
      {"UPDATE beans SET rest_days = 181", "beans", "rest_days"},
      {"UPDATE beans SET rest_days = 0, peak_days = 180", "beans", nullptr},
      {"UPDATE beans SET peak_days = 0", "beans", "peak_days"},
      {"UPDATE stock_moves SET undone = -1", "stock_moves", "undone"},
      {"UPDATE roasted_moves SET undone = X'01'", "roasted_moves", "undone"},
      {"UPDATE ai_calls SET ok = 5", "ai_calls", "ok"},
      {"UPDATE ai_calls SET ms = -1", "ai_calls", "ms"},
      {"UPDATE ai_calls SET input_tokens = 9223372036854775807", "ai_calls", "input_tokens"},
      {"UPDATE ai_calls SET output_tokens = -2147483647, first_ms = 2147483647", "ai_calls", nullptr},
      // Numbers: finite, never a text or a blob.
      {"UPDATE roasts SET batch_g = 'heavy'", "roasts", "batch_g"},
      {"UPDATE roasts SET batch_g = 9e999", "roasts", "batch_g"},
      {"UPDATE plans SET batch_g = X'00'", "plans", "batch_g"},
      {"UPDATE lots SET price_per_kg = -9e999", "lots", "price_per_kg"},
      {"UPDATE stock_moves SET grams = 'lots'", "stock_moves", "grams"},
      {"UPDATE roasted_moves SET grams = '800 g'", "roasted_moves", "grams"},
      {"UPDATE roasted_lots SET green_g = X'00'", "roasted_lots", "green_g"},
      {"UPDATE beans SET low_stock_g = 10000000, green_price = '12'", "beans", nullptr},
      // Figures a form stores: within the bounds their writers keep.
      {"UPDATE beans SET low_stock_g = -1.7976931348623157e308", "beans", "low_stock_g"},
      // Texts: never a blob, always UTF-8.
      {"UPDATE beans SET name = CAST(name AS BLOB)", "beans", "name"},
      {"UPDATE lots SET note = CAST(X'FF' AS TEXT)", "lots", "note"},
      {"UPDATE settings SET value = X'31' WHERE key = 'device_id'", "settings", "value"},
      {"UPDATE settings SET value = 7 WHERE key = 'device_id'", "settings", nullptr},
      {"UPDATE ai_calls SET model = 7", "ai_calls", nullptr},
      // JSON: valid; read as its list reads it where one that does not read fails the list.
      {"UPDATE beans SET info = CAST(info AS BLOB)", "beans", "info"},
      {R"(UPDATE beans SET info = '{"density":3}')", "beans", "info"},
      {R"(UPDATE beans SET calibration = '{"targets":{"charge_temp":"hot"}}')", "beans", "calibration"},
      {"UPDATE plans SET plan = '{}'", "plans", "plan"},
      {"UPDATE plans SET base_plan = 'plan'", "plans", "base_plan"},
      {"UPDATE plans SET flavor = '{\"style\":\"smoky\"}'", "plans", "flavor"},
      {"UPDATE plans SET lot = '{'", "plans", "lot"},
      {"UPDATE roasts SET summary = '{'", "roasts", "summary"},
      {"UPDATE roasts SET outcome = CAST('{}' AS BLOB)", "roasts", "outcome"},
      {"UPDATE roasts SET samples = X'5B5D'", "roasts", "samples"},
      {"UPDATE roasts SET outcome = NULL, source = NULL, cupping = NULL, calibration = NULL", "roasts", nullptr},
  };
  const auto saved = everything(db);
  for (const auto& c : cases) {
    const auto file = out / "shaped.db";
    std::filesystem::copy_file(out / "good.db", file, std::filesystem::copy_options::overwrite_existing);
    {
      auto shaped = raw(file);
      run_sql(shaped, c.sql);
    }
    auto s = backup::restore_from(db, file);
    if (!c.column) {
      EXPECT_TRUE(s) << c.sql << ": " << s.error().display();
      ASSERT_TRUE(backup::restore_from(db, out / "good.db"));
      continue;
    }
    ASSERT_FALSE(s) << c.sql;
    EXPECT_EQ(s.error().kind(), AppError::Kind::Invalid) << c.sql;
    EXPECT_EQ(s.error().display(),
              fmt::format("这个备份不能恢复：表 {} 的 {} 列有本程序不会写入的值", c.table, c.column))
        << c.sql;
    EXPECT_EQ(everything(db), saved) << c.sql;
  }
  {  // asked only whether the set-up can use it, as of the store's own file at a start, a file stages
    auto shaped = raw(out / "shaped.db");
    run_sql(shaped, "UPDATE roasts SET number = 9223372036854775807");
  }
  EXPECT_FALSE(backup::stage(dir / "roast.db", out / "shaped.db"));
  EXPECT_TRUE(backup::stage(dir / "roast.db", out / "shaped.db", {false, {}}));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"backups", "roast.db", "roast.db-shm", "roast.db-wal"}));
}

// The text of `sql` nesting `levels` arrays: "[[…]]".
std::string nested_sql(int levels) {
  return fmt::format("replace(hex(zeroblob({0})), '00', '[') || replace(hex(zeroblob({0})), '00', ']')", levels);
}

// A sample as the program writes it, as SQL: its members, then `extra`, and
// the closing brace unless `open`.
std::string sample_sql(std::string_view extra, bool open = false) {
  return fmt::format("'{}{}{}'", kSamples.substr(1, kSamples.size() - 3), extra, open ? "" : "}");
}

// A roast's lists are taken only when get_roast reads them and in the shape
// the program writes them, its summary and plan likewise (no list reads
// them, so one the page could not draw would be listed and counted as
// sound), any JSON only as our readers read it, and a text only as long as
// one our writers store.
TEST_F(Backup, ARoastsListsAndLongTextsAreTakenOnlyAsTheProgramReadsAndWritesThem) {
  make_out();
  ASSERT_TRUE(backup::backup_to(db, out / "good.db"));
  const std::size_t longest = restore_check::kLongestText;
  const int deepest = static_cast<int>(json::kMaxDepth);
  // Over 8 MB of samples: followed as the text is read, not parsed whole.
  const std::string many = fmt::format("replace(hex(zeroblob(170000)), '00', {} || ',')", sample_sql(""));
  const struct {
    std::string sql;
    const char* column;  // of roasts, beans or lots; nullptr: restores
  } cases[] = {
      {"UPDATE roasts SET samples = " + nested_sql(10000), "samples"},
      {"UPDATE roasts SET samples = " + nested_sql(deepest + 1), "samples"},
      {"UPDATE roasts SET samples = '[' || " + sample_sql(",\"x\":", true) + " || " + nested_sql(deepest - 1) + " || '}]'",
       "samples"},
      {"UPDATE roasts SET samples = '[' || " + sample_sql(",\"x\":", true) + " || " + nested_sql(deepest - 2) + " || '}]'",
       nullptr},
      {R"(UPDATE roasts SET samples = CAST(X'5B2280225D' AS TEXT))", "samples"},  // ["\x80"]
      {"UPDATE roasts SET events = 'charge at 0:00'", "events"},
      {"UPDATE roasts SET events = '[] []'", "events"},
      {"UPDATE roasts SET controls = '[1e999]'", "controls"},
      {"UPDATE roasts SET events = ' [] ', controls = "
       "'[{\"t\":0,\"power\":50,\"airflow\":30,\"source\":\"start\",\"any\":[\"value\"]}]'",
       nullptr},
      // Shapes that read as JSON but that no writer of ours makes.
      {"UPDATE roasts SET controls = '{\"any\":[\"value\"]}'", "controls"},
      {"UPDATE roasts SET samples = '{}'", "samples"},
      {"UPDATE roasts SET samples = 'null'", "samples"},
      {"UPDATE roasts SET samples = '[null]'", "samples"},
      {"UPDATE roasts SET samples = '[1, 2]'", "samples"},
      {"UPDATE roasts SET samples = '[{}]'", "samples"},
      {"UPDATE roasts SET samples = '\"samples\"'", "samples"},
      {"UPDATE roasts SET samples = '[[0, 200, 220, null, 50, 30]]'", "samples"},
      {"UPDATE roasts SET samples = '[' || " + sample_sql(",\"bt\":\"hot\"") + " || ']'", "samples"},
      {"UPDATE roasts SET samples = '[' || " + sample_sql(",\"ror\":null,\"drum\":null,\"dt\":1") + " || ']'",
       nullptr},
      {"UPDATE roasts SET samples = '[' || " + many + " || " + sample_sql("") + " || ']'", nullptr},
      {"UPDATE roasts SET samples = '[' || " + many + " || 'null]'", "samples"},
      {"UPDATE roasts SET events = '{}'", "events"},
      {"UPDATE roasts SET events = 'null'", "events"},
      {"UPDATE roasts SET events = '[null]'", "events"},
      {R"(UPDATE roasts SET events = '[{"kind":"crack","t":1,"bt":2,"et":3}]')", "events"},
      {R"(UPDATE roasts SET events = '[{"kind":"drop","t":1,"bt":2,"et":3,"auto":false}]')", nullptr},
      {"UPDATE roasts SET summary = 'null'", "summary"},
      {"UPDATE roasts SET summary = '{}'", "summary"},
      {"UPDATE roasts SET summary = '[600, 200]'", "summary"},
      {R"(UPDATE roasts SET plan = '{"x":1}')", "plan"},
      {"UPDATE roasts SET plan = (SELECT plan FROM plans)", nullptr},
      {"UPDATE roasts SET cupping = " + nested_sql(deepest + 1), "cupping"},
      {"UPDATE roasts SET cupping = " + nested_sql(deepest), nullptr},
      {fmt::format("UPDATE lots SET note = printf('%.*c', {}, 'n')", longest + 1), "note"},
      {fmt::format("UPDATE beans SET info = json_object('name', 'x', 'notes', printf('%.*c', {}, 'n'))", longest),
       "info"},
      {fmt::format("UPDATE lots SET note = printf('%.*c', {}, 'n')", longest), nullptr},
  };
  const auto saved = everything(db);
  for (const auto& c : cases) {
    const auto file = out / "shaped.db";
    std::filesystem::copy_file(out / "good.db", file, std::filesystem::copy_options::overwrite_existing);
    std::string table;
    {
      auto shaped = raw(file);
      run_sql(shaped, c.sql);
      table = c.sql.substr(7, c.sql.find(' ', 7) - 7);
    }
    auto s = backup::restore_from(db, file);
    if (!c.column) {
      EXPECT_TRUE(s) << c.sql.substr(0, 120) << ": " << s.error().display();
      ASSERT_TRUE(backup::restore_from(db, out / "good.db"));
      continue;
    }
    ASSERT_FALSE(s) << c.sql.substr(0, 120);
    EXPECT_EQ(s.error().display(),
              fmt::format("这个备份不能恢复：表 {} 的 {} 列有本程序不会写入的值", table, c.column))
        << c.sql.substr(0, 120);
    EXPECT_EQ(everything(db), saved) << c.sql.substr(0, 120);
  }
}

// An old store's whole-bean stock must be a number before the set-up turns
// it into a lot; the settings a caller names are read as it reads them.
TEST_F(Backup, AnOldStoresStockAndTheNamedSettingsAreCheckedToo) {
  make_out();
  {
    auto c = raw(out / "old.db");
    run_sql(c, R"sql(
      CREATE TABLE beans (id TEXT PRIMARY KEY, name TEXT NOT NULL, info TEXT NOT NULL,
        calibration TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
        archived INTEGER NOT NULL DEFAULT 0, stock_g REAL, green_price REAL);
    )sql");
    run_sql(c, kEarlyTables);
    run_sql(c, R"sql(
      INSERT INTO beans(id,name,info,created_at,updated_at,stock_g) VALUES('old','Old','{"name":"Old"}','t','t','plenty');
      INSERT INTO settings VALUES('shape', '[1]');
    )sql");
  }
  auto s = backup::restore_from(db, out / "old.db");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "这个备份不能恢复：表 beans 的 stock_g 列有本程序不会写入的值");

  {
    auto c = raw(out / "old.db");
    run_sql(c, "UPDATE beans SET stock_g = '750'");
  }
  const auto object = [](const Db& staged) -> AppStatus {
    auto text = TRY(staged.get_setting("shape"));
    if (text && !text->starts_with('{')) return err_of(AppError::invalid("not an object"));
    return {};
  };
  const restore_check::Setting object_shape[] = {{"shape", object}};
  s = backup::restore_from(db, out / "old.db", {true, object_shape});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "这个备份不能恢复：表 settings 里 shape 的值本程序读不了");

  ASSERT_TRUE(backup::restore_from(db, out / "old.db"));
  EXPECT_EQ(rows(db, "SELECT m.grams FROM stock_moves m JOIN lots l ON l.id = m.lot_id WHERE l.bean_id = 'old'"),
            (Rows{{"750.0"}}));
}

}  // namespace
}  // namespace zuvod
