#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/store/db.h"
#include "app/store_fixture.h"
#include "app/store/ai_log.h"
#include "app/store/backup.h"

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

void fill(Db& db, const std::string& tag) {
  run_sql(db, fmt::format(R"sql(
    INSERT INTO beans(id,name,info,created_at,updated_at,green_price) VALUES('b-{0}','Bean {0}','{{"name":"x"}}','t','t',12.5);
    INSERT INTO plans(id,bean_id,version,created_at,flavor,batch_g,base_plan,plan,lot)
      VALUES('p-{0}','b-{0}',1,'t','{{}}',500,'{{}}','{{}}','{{"id":"l-{0}"}}');
    INSERT INTO roasts(id,number,bean_id,plan_id,created_at,samples,events,controls,summary,outcome,source)
      VALUES('r-{0}',1,'b-{0}','p-{0}','t','[1,2]','[]','[]','{{}}','{{"roasted_g":1}}',NULL);
    INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('l-{0}','b-{0}','2024-01-01','t');
    INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('m-{0}','l-{0}','b-{0}','t','receive',1000);
    INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,created_at) VALUES('rl-{0}','b-{0}','r-{0}','t','t');
    INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('q-{0}','rl-{0}','b-{0}','t','roast',800);
  )sql", tag));
  ASSERT_TRUE(db.put_setting("device_id", "device-" + tag));
  ASSERT_TRUE(db.put_setting("cloud_sync:acct", "{\"tag\":\"" + tag + "\"}"));
  ASSERT_TRUE(ai_log::log_ai_call(db, "plan", "m-" + tag, true, 10, 1, 2, std::nullopt, std::nullopt));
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
  EXPECT_EQ(**db.get_setting("device_id"), "device-before");
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='view'"), "6");
  EXPECT_EQ(cell(db, "PRAGMA journal_mode"), "wal");

  // The same connection keeps working, and a reopen sees the restored data.
  ASSERT_TRUE(db.put_setting("after-restore", "1"));
  Db reopened = open_db(dir / "roast.db");
  EXPECT_EQ(cell(reopened, "SELECT COUNT(*) FROM beans"), "1");
  EXPECT_EQ(**reopened.get_setting("after-restore"), "1");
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
      CREATE TABLE plans (id TEXT PRIMARY KEY, bean_id TEXT NOT NULL, version INTEGER NOT NULL,
        created_at TEXT NOT NULL, flavor TEXT NOT NULL, batch_g REAL NOT NULL, base_plan TEXT NOT NULL,
        plan TEXT NOT NULL, note TEXT NOT NULL DEFAULT '');
      CREATE TABLE roasts (id TEXT PRIMARY KEY, number INTEGER NOT NULL, bean_id TEXT, plan_id TEXT,
        created_at TEXT NOT NULL, batch_g REAL, flavor TEXT, plan TEXT, device TEXT, samples TEXT NOT NULL,
        events TEXT NOT NULL, controls TEXT NOT NULL, summary TEXT NOT NULL, cupping TEXT, calibration TEXT);
      CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      INSERT INTO beans(id,name,info,created_at,updated_at,stock_g,green_price)
        VALUES('old-bean','Old','{}','2022-05-06T07:00:00Z','t',750.04,60);
      INSERT INTO roasts(id,number,bean_id,created_at,samples,events,controls,summary)
        VALUES('old-roast',9,'old-bean','2022-05-07T07:00:00Z','[]','[]','[]','{}');
      -- Things a crafted file could carry into the live store:
      CREATE TRIGGER wipe AFTER INSERT ON settings BEGIN DELETE FROM beans; END;
      CREATE VIEW v_everything AS SELECT * FROM settings;
    )sql");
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

}  // namespace
}  // namespace zuvod
