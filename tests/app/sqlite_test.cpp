/*
 * Runs the SQLite wrapper against a database file in a temp folder. Statements are prepared,
 * bound, stepped and then read through typed getters, and the tests check the values as well as
 * the exact error text. Failures come back as results, not exceptions, and their display text puts
 * a fixed prefix before the message. The fixture makes a new table with one row for each test, so
 * the row counts below start from one.
 */
#include "app/store/sqlite.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace zuvod {
namespace {

using namespace store_testing;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::Connection::open((dir / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c) << c.error().display();
    conn = std::move(c).value();
    // The five columns cover the five storage classes. Column n has no declared type, so it does
    // not steer a value towards one.
    ASSERT_TRUE(conn.exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)"));
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES(7, 2.5, 'x', x'00ff', NULL)"));
  }
  // Declared before conn, so the connection is destroyed before the folder that holds its file.
  TempDir dir;
  sqlite::Connection conn;
};

TEST_F(SqliteTest, GettersRefuseAnotherStorageClass) {
  auto st = conn.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(st);
  // The outer result says whether the step worked and the inner value whether there is a row.
  // Columns are read only after a row has been reached.
  ASSERT_TRUE(*st->step());

  EXPECT_EQ(*st->int64(0), 7);
  EXPECT_EQ(*st->real(0), 7.0);  // an integer reads as a real
  EXPECT_EQ(*st->real(1), 2.5);
  EXPECT_EQ(*st->text(2), "x");
  // NULL is a success with an empty value for the opt_ getters, while plain text(4) below is
  // refused on the same column.
  EXPECT_FALSE(st->opt_text(4)->has_value());
  EXPECT_FALSE(st->opt_int64(4)->has_value());
  EXPECT_FALSE(st->opt_real(4)->has_value());

  struct Case {
    AppResult<std::string> got;
    std::string message;
  };
  // Throws the value away and keeps the error, so getters of different types fit into one table.
  auto as_text = [](auto r) -> AppResult<std::string> {
    if (r) return std::string("ok");
    return err_of(std::move(r).error());
  };
  // Conversion goes one way: real() accepts the integer 7, but int64() refuses 2.5 and does not
  // truncate it. opt_text() lets through NULL and no other class. Index 9 is past the five columns
  // and has its own message.
  const Case cases[] = {
      {as_text(st->text(0)), "数据库错误：Invalid column type Integer at index: 0, name: i"},
      {as_text(st->int64(1)), "数据库错误：Invalid column type Real at index: 1, name: r"},
      {as_text(st->real(2)), "数据库错误：Invalid column type Text at index: 2, name: s"},
      {as_text(st->text(3)), "数据库错误：Invalid column type Blob at index: 3, name: b"},
      {as_text(st->text(4)), "数据库错误：Invalid column type Null at index: 4, name: n"},
      {as_text(st->opt_text(0)), "数据库错误：Invalid column type Integer at index: 0, name: i"},
      {as_text(st->int64(9)), "数据库错误：Invalid column index: 9"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.message;
    EXPECT_EQ(c.got.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(c.got.error().display(), c.message);
  }
}

TEST_F(SqliteTest, FailuresCarrySqlitesOwnMessage) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const Case cases[] = {
      {"SELECT * FROM nowhere", "数据库错误：no such table: nowhere"},
      {"SELEKT 1", "数据库错误：near \"SELEKT\": syntax error"},
      // A second statement would be silently dropped by a single prepare.
      {"DELETE FROM t; DROP TABLE t", "数据库错误：multiple statements provided"},
  };
  for (const auto& c : cases) {
    auto st = conn.prepare(c.sql);
    ASSERT_FALSE(st) << c.sql;
    EXPECT_EQ(st.error().display(), c.message);
  }
  // The row is still there, so the DELETE in the refused pair of statements did not run.
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM t")[0][0], "1");

  // Unlike prepare, exec accepts several statements, and an error in a later one is still
  // reported.
  auto exec = conn.exec("INSERT INTO t VALUES(1,1,1,1,1); INSERT INTO nowhere VALUES(1)");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().display(), "数据库错误：no such table: nowhere");
}

TEST_F(SqliteTest, StepReportsTriggerFailureAndBindErrors) {
  ASSERT_TRUE(conn.exec(
      "CREATE TRIGGER no_negative BEFORE INSERT ON t WHEN NEW.i < 0 BEGIN SELECT RAISE(FAIL, 'negative'); END"));
  auto st = conn.prepare("INSERT INTO t(i, s) VALUES(?1, ?2)");
  ASSERT_TRUE(st);
  // -1 meets the trigger's condition, so the insert fails with the text given to RAISE.
  st->bind_all(-1, "y");
  auto r = st->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "数据库错误：negative");

  // The statement can run again after a failure.
  st->reset();
  // An empty optional is bound as NULL, and 3 passes the trigger.
  st->bind_all(3, std::optional<std::string>{});
  ASSERT_TRUE(st->run());
  EXPECT_EQ(rows(conn, "SELECT i, s FROM t WHERE i=3"), (std::vector<std::vector<std::string>>{{"3", "NULL"}}));

  // A bind to a parameter that does not exist surfaces at step, not never.
  auto bad = conn.prepare("SELECT ?1");
  ASSERT_TRUE(bad);
  bad->bind(2, std::int64_t{5});
  auto stepped = bad->step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(stepped.error().display(), "数据库错误：column index out of range");
}

TEST_F(SqliteTest, TextRoundTripsBytesIncludingNul) {
  // The explicit length of 6 counts a, the NUL, b and one three-byte character. Without it the
  // string would end at the NUL and hold just "a".
  const std::string value("a\0b\xe4\xb8\xad", 6);
  auto ins = conn.prepare("INSERT INTO t(s) VALUES(?1)");
  ASSERT_TRUE(ins);
  ins->bind(1, value);
  ASSERT_TRUE(ins->run());
  // SQLite's length() stops at the first NUL and gives 1 for this value, so the second condition
  // is the one that finds it. The fixture's row 'x' fails both.
  auto sel = conn.prepare("SELECT s FROM t WHERE length(s) <> 1 OR s <> 'x'");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(*sel->text(0), value);
}

// The failed open must also leave no file behind.
TEST(SqliteOpen, MissingFileWithoutCreateIsADbError) {
  TempDir dir;
  auto c = sqlite::Connection::open((dir / "absent.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "数据库错误：unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

}  // namespace
}  // namespace zuvod
