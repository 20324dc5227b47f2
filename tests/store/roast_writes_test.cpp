/*
 * Tests how long a value derived from the roasts stays kept in the store object before it has to
 * be made again. Writes to roasts or beans must discard it, whether they come through this
 * connection, another connection to the same file or a restore, while settings, reads and
 * checkpoints must leave it alone. The tests keep a value, perform one action, then ask again and
 * observe whether the making function ran.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/roasts.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

using namespace store_testing;

// The roasts differ in id and number only, as these tests look at whether a write happened and not
// at what it holds.
RoastRecord roast(std::string id, std::int64_t number) {
  RoastRecord r;
  r.id = std::move(id);
  r.number = number;
  r.created_at = "2025-02-01T10:00:00Z";
  r.summary = json::Value::parse(R"({"charge_bt":200,"deltas":[],"flags":[],"total_time":600})");
  return r;
}

class RoastWrites : public ::testing::Test {
 protected:
  // The cases below need something to change, rename and delete, so one bean and one roast are
  // there from the start.
  void SetUp() override {
    run_sql(db, "INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b1','Yirga','{\"name\":\"Yirga\"}','t','t')");
    ASSERT_TRUE(roasts::insert_roast(db, roast("r1", 1)));
  }
  // True when the value kept before was handed out; otherwise "facts" is
  // made and kept now.
  static bool kept(Db& store) {
    bool made = false;
    auto got = store.roasts_derived<std::string>([&]() -> AppResult<std::string> {
      made = true;
      return std::string("facts");
    });
    EXPECT_TRUE(got) << got.error().display();
    // A false result has a side effect: the value has just been made and kept, so asking again
    // without a write in between gives true.
    return got && !made;
  }
  bool kept() { return kept(db); }
  void keep() { (void)kept(db); }

  // Must stay declared before db. Members are destroyed in reverse order, so the database is
  // closed before its directory goes.
  TempDir dir;
  Db db = open_db(dir / "roast.db");
};

// The cases share one database and run in order: r1 must still be there for the cupping and bean
// cases, and r2 from the first case is what the delete of all roasts removes. That delete has its
// own case because SQLite can clear a table without visiting its rows.
TEST_F(RoastWrites, AKeptValueLastsUntilARoastOrBeanIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Db&)> write;
    bool forgets;
  };
  const std::vector<Case> cases = {
      {"a roast saved", [](Db& d) { ASSERT_TRUE(roasts::insert_roast(d, roast("r2", 2))); }, true},
      {"a cupping", [](Db& d) { ASSERT_TRUE(roasts::set_cupping(d, "r1", json::Value::parse(R"({"overall":86})"))); }, true},
      {"a roast's bean", [](Db& d) { ASSERT_TRUE(roasts::set_roast_bean(d, "r1", std::string("b1"))); }, true},
      {"a roast deleted", [](Db& d) { ASSERT_TRUE(roasts::delete_roast(d, "r1")); }, true},
      {"every roast deleted at once", [](Db& d) { run_sql(d, "DELETE FROM roasts"); }, true},
      {"a bean renamed", [](Db& d) { run_sql(d, "UPDATE beans SET name='Sidamo' WHERE id='b1'"); }, true},
      {"a bean added", [](Db& d) { run_sql(d, "INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b2','G','{}','t','t')"); }, true},
      {"a bean deleted", [](Db& d) { run_sql(d, "DELETE FROM beans WHERE id='b1'"); }, true},
      {"a change rolled back", [](Db& d) {
         // The transaction is never committed, so it rolls back when tx goes out of scope. The
         // value is forgotten all the same, which costs a needless remake but cannot leave an
         // outdated one.
         auto tx = d.transaction();
         ASSERT_TRUE(tx);
         ASSERT_TRUE(roasts::insert_roast(d, roast("r9", 9)));
       }, true},
      {"a setting", [](Db& d) { ASSERT_TRUE(d.put_setting("k", "v")); }, false},
      {"a plain read", [](Db& d) { (void)roasts::get_roast(d, "r1"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep();
    ASSERT_TRUE(kept());
    c.write(db);
    // If the write made the store forget, this call makes the value anew, leaving the next case a
    // clean start.
    EXPECT_EQ(kept(), !c.forgets);
  }
}

// Another program on the same file: the sqlite3 tool, or a second instance
// of ours on the same data folder. Its triggers are not ours to count with.
TEST_F(RoastWrites, AWriteByAnotherConnectionToTheFileForgetsWhatWasKept) {
  struct Case {
    const char* name;
    const char* sql;
    bool forgets;
  };
  // A rolled-back change by another connection never reaches the file, so here, unlike in the test
  // above, the value stays. The order matters: r7 is added after r1 is deleted, so the batch
  // update has a row to change.
  const std::vector<Case> cases = {
      {"a roast deleted", "DELETE FROM roasts WHERE id='r1'", true},
      {"a roast added",
       "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary) "
       "VALUES('r7',7,'2025-02-02T10:00:00Z','[]','[]','[]','{}')",
       true},
      {"a roast's batch changed", "UPDATE roasts SET batch_g=480", true},
      {"a bean renamed", "UPDATE beans SET name='Guji'", true},
      {"a change rolled back", "BEGIN; DELETE FROM roasts; ROLLBACK", false},
      {"a plain read", "SELECT count(*) FROM roasts", false},
  };
  auto other = raw(dir / "roast.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep();
    ASSERT_TRUE(kept());
    run_sql(other, c.sql);
    EXPECT_EQ(kept(), !c.forgets);
    // Made again, it is kept again until the next write.
    EXPECT_TRUE(kept());
  }
}

TEST_F(RoastWrites, AValueMadeWhileAnotherConnectionWroteIsMadeAgain) {
  auto other = raw(dir / "roast.db");
  auto made = db.roasts_derived<std::string>([&]() -> AppResult<std::string> {
    // Committed after the value was begun, before it was kept.
    run_sql(other, "DELETE FROM roasts WHERE id='r1'");
    return std::string("before the delete");
  });
  // The caller still gets the value it asked for. What must not happen is that it is handed out
  // again, since it may describe the roasts as they were before the delete.
  ASSERT_TRUE(made);
  EXPECT_FALSE(kept());
}

TEST_F(RoastWrites, ItsOwnCheckpointsAndSettingsKeepWhatWasKept) {
  // The roast keeping writes its checkpoint and empties the WAL while the
  // statistics stay as they were.
  keep();
  ASSERT_TRUE(db.put_setting("checkpoint", "{}"));
  ASSERT_TRUE(db.truncate_wal());
  EXPECT_TRUE(kept());
}

TEST_F(RoastWrites, ARestoreForgetsWhatWasKept) {
  std::filesystem::create_directory(dir / "backups");
  ASSERT_TRUE(backup::backup_to(db, dir / "backups" / "copy.db"));
  keep();
  // The value is kept after the backup was taken, so only the restore can be what discards it. The
  // contents are the same before and after, which shows that a restore counts as a change in
  // itself.
  ASSERT_TRUE(backup::restore_from(db, dir / "backups" / "copy.db"));
  EXPECT_FALSE(kept());
  // The restored store's writes are still counted.
  ASSERT_TRUE(kept());
  ASSERT_TRUE(roasts::insert_roast(db, roast("r2", 2)));
  EXPECT_FALSE(kept());
}

// Both the kept value and the counting of writes must pass to the new object: the first check
// would fail without the value, the last one without the counting.
TEST_F(RoastWrites, TheCountFollowsTheStoreWhenItMoves) {
  keep();
  Db moved = std::move(db);
  EXPECT_TRUE(kept(moved));
  ASSERT_TRUE(roasts::insert_roast(moved, roast("r2", 2)));
  EXPECT_FALSE(kept(moved));
}

TEST_F(RoastWrites, TheCountingLeavesTheFileAsTheSetUpMadeIt) {
  // The triggers are the connection's own: the file holds only the set-up's.
  const auto before = cell(db, "SELECT count(*) FROM sqlite_master WHERE type='trigger'");
  // The second connection reads the schema stored in the file. Had the counting triggers been
  // written there, the total would differ or their names would be found.
  Db reopened = open_db(dir / "roast.db");
  EXPECT_EQ(cell(reopened, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), before);
  EXPECT_EQ(cell(reopened, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'zuvod_%_counted'"), "0");
}

}  // namespace
}  // namespace zuvod
