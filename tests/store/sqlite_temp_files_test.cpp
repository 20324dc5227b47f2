// test-label: advisor
// The bound on SQLite's temporary files, on real files: a connection opened
// through the counting VFS has its sorts stopped past the bound while one
// is in scope on its thread, and nothing else is counted: not the store
// file's own writes, not another connection, not the same work out of scope.
#include <gtest/gtest.h>

#include <string>

#include "app/store/sqlite.h"
#include "app/store/sqlite_temp_files.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

using testing_support::TempDir;

// A sort of about 30 MB: far past a page cache of 256 KB, so it is written
// to a temporary file.
constexpr const char* kSort =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100000) "
    "SELECT count(*) FROM (SELECT n, hex(randomblob(150)) AS x FROM c ORDER BY x)";

sqlite::Connection open_at(const std::filesystem::path& file, const char* vfs) {
  auto conn = sqlite::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  EXPECT_TRUE(conn) << conn.error().display();
  if (!conn) return {};
  EXPECT_TRUE(conn->exec("PRAGMA temp_store=FILE; PRAGMA threads=0; PRAGMA cache_size=-256; "
                         "PRAGMA temp.cache_size=-256"));
  return std::move(conn).value();
}

// The sort's one row, or SQLite's failure text.
std::string sorted(const sqlite::Connection& conn) {
  auto st = conn.prepare(kSort);
  if (!st) return st.error().display();
  auto row = st->step();
  if (!row) return row.error().display();
  return std::to_string(st->int64(0).value_or(-1));
}

TEST(TempFileBudget, StopsOnlyTheTemporaryFilesOfItsThreadsCountedConnections) {
  const char* vfs = sqlite::counted_temp_vfs();
  ASSERT_NE(vfs, nullptr);
  TempDir dir;
  sqlite::Connection counted = open_at(dir / "counted.db", vfs);
  sqlite::Connection plain = open_at(dir / "plain.db", nullptr);
  ASSERT_TRUE(counted && plain);

  {
    sqlite::TempFileBudget budget(8 << 20);
    EXPECT_NE(sorted(counted).find("database or disk is full"), std::string::npos);
    EXPECT_TRUE(budget.exhausted());
    EXPECT_LE(budget.written(), 8 << 20);
    EXPECT_GT(budget.written(), 7 << 20);
  }
  {
    sqlite::TempFileBudget budget(8 << 20);
    // Another connection's files are its own business.
    EXPECT_EQ(sorted(plain), "100000");
    // So are the store file's own pages, written through the counting VFS.
    EXPECT_TRUE(counted.exec("CREATE TABLE t(x); INSERT INTO t SELECT randomblob(20000000)"));
    EXPECT_FALSE(budget.exhausted());
    EXPECT_EQ(budget.written(), 0);
  }
  {
    // Written, and counted, when the bound allows it.
    sqlite::TempFileBudget budget(64 << 20);
    EXPECT_EQ(sorted(counted), "100000");
    EXPECT_GT(budget.written(), 8 << 20);
    EXPECT_FALSE(budget.exhausted());
  }
  // Out of scope nothing is bounded.
  EXPECT_EQ(sorted(counted), "100000");
}

}  // namespace
}  // namespace zuvod
