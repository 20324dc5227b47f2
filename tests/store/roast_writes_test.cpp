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

RoastRecord roast(std::string id, std::int64_t number) {
  RoastRecord r;
  r.id = std::move(id);
  r.number = number;
  r.created_at = "2025-02-01T10:00:00Z";
  r.summary = json::Value::parse(R"({"total_time":600})");
  return r;
}

class RoastWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    run_sql(db, "INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b1','Yirga','{\"name\":\"Yirga\"}','t','t')");
    ASSERT_TRUE(roasts::insert_roast(db, roast("r1", 1)));
  }
  bool kept() const { return db.roasts_derived<std::string>() != nullptr; }

  TempDir dir;
  Db db = open_db(dir / "roast.db");
};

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
         auto tx = d.transaction();
         ASSERT_TRUE(tx);
         ASSERT_TRUE(roasts::insert_roast(d, roast("r9", 9)));
       }, true},
      {"a setting", [](Db& d) { ASSERT_TRUE(d.put_setting("k", "v")); }, false},
      {"a plain read", [](Db& d) { (void)roasts::get_roast(d, "r1"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.keep_roasts_derived(std::string("facts"));
    ASSERT_TRUE(kept());
    c.write(db);
    EXPECT_EQ(kept(), !c.forgets);
  }
}

TEST_F(RoastWrites, ARestoreForgetsWhatWasKept) {
  std::filesystem::create_directory(dir / "backups");
  ASSERT_TRUE(backup::backup_to(db, dir / "backups" / "copy.db"));
  db.keep_roasts_derived(std::string("facts"));
  ASSERT_TRUE(backup::restore_from(db, dir / "backups" / "copy.db"));
  EXPECT_FALSE(kept());
  // The restored store's writes are still counted.
  db.keep_roasts_derived(std::string("facts"));
  ASSERT_TRUE(roasts::insert_roast(db, roast("r2", 2)));
  EXPECT_FALSE(kept());
}

TEST_F(RoastWrites, TheCountFollowsTheStoreWhenItMoves) {
  db.keep_roasts_derived(std::string("facts"));
  Db moved = std::move(db);
  EXPECT_NE(moved.roasts_derived<std::string>(), nullptr);
  ASSERT_TRUE(roasts::insert_roast(moved, roast("r2", 2)));
  EXPECT_EQ(moved.roasts_derived<std::string>(), nullptr);
}

TEST_F(RoastWrites, TheCountingLeavesTheFileAsTheSetUpMadeIt) {
  // The triggers are the connection's own: the file holds only the set-up's.
  const auto before = cell(db, "SELECT count(*) FROM sqlite_master WHERE type='trigger'");
  Db reopened = open_db(dir / "roast.db");
  EXPECT_EQ(cell(reopened, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), before);
  EXPECT_EQ(cell(reopened, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'zuvod_%_counted'"), "0");
}

}  // namespace
}  // namespace zuvod
