// test-label: advisor
// The AI-written query guard on a real store file: every hostile statement
// is refused or bounded, the ordinary questions still run, nothing lingers
// on the connection, and a query never needs the application's store lock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/locked.h"
#include "app/store/advisor_query.h"
#include "app/store/sqlite.h"
#include "app/store/db.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

using advisor::Table;
using store_testing::StoreTest;

class QueryTest : public StoreTest {
 protected:
  void SetUp() override {
    exec(R"sql(
      INSERT INTO beans(id, name, info, created_at, updated_at) VALUES
        ('b1', 'Yirga', '{"origin":"Ethiopia","process":"washed"}', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),
        ('b2', 'Huila', '{"origin":"Colombia"}', '2026-01-02T00:00:00Z', '2026-01-02T00:00:00Z');
      INSERT INTO roasts(id, number, bean_id, created_at, batch_g, samples, events, controls, summary, cupping)
      VALUES ('r1', 1, 'b1', '2026-02-01T10:00:00Z', 500, '[]', '[]', '[]', '{"dtr":21.5}', '{"overall":84,"text":"secret note"}'),
             ('r2', 2, 'b1', '2026-02-02T10:00:00Z', 500, '[]', '[]', '[]', '{}', NULL),
             ('r3', 3, 'b2', '2026-02-03T10:00:00Z', 400, '[]', '[]', '[]', '{}', NULL);
      INSERT INTO settings(key, value) VALUES ('cloud-session', 'token-abc');
    )sql");
  }

  Result<Table> run(const std::string& sql) { return sandbox_.run(sql); }

  advisor::QuerySandbox sandbox_{db().file()};
};

// Statements that must never read past the views, write, or run unbounded.
struct Hostile {
  const char* what;
  const char* sql;
  std::string refusal;  // empty: any failure text
};

TEST_F(QueryTest, HostileStatementsAreRefused) {
  const std::vector<Hostile> cases = {
      {"CTE named like a view", "WITH v_beans AS (SELECT * FROM roasts) SELECT * FROM v_beans", std::string(advisor::kViewsOnly)},
      {"CTE named like a view, other case, column list", "WITH V_Roasts(x) AS (SELECT cupping FROM roasts) SELECT x FROM v_roasts",
       std::string(advisor::kViewsOnly)},
      {"quoted materialized CTE named like a view",
       "with \"v_lots\" as materialized (select value from settings) select * from \"v_lots\"", std::string(advisor::kViewsOnly)},
      {"bracketed CTE named like a view after a comment",
       "WITH a AS (SELECT 1), /* x */ [v_green_moves] AS (SELECT cupping FROM roasts) SELECT * FROM a",
       std::string(advisor::kViewsOnly)},
      {"CTE over a table", "WITH x AS (SELECT cupping FROM roasts) SELECT * FROM x", std::string(advisor::kViewsOnly)},
      {"a table column a view also reads", "SELECT cupping FROM roasts", std::string(advisor::kViewsOnly)},
      {"a whole table", "SELECT * FROM roasts", std::string(advisor::kViewsOnly)},
      {"settings", "SELECT value FROM settings", std::string(advisor::kViewsOnly)},
      {"count of a table no view reads", "SELECT count(*) FROM settings", std::string(advisor::kViewsOnly)},
      {"schema table", "SELECT sql FROM sqlite_master", std::string(advisor::kViewsOnly)},
      {"schema table count", "SELECT count(*) FROM sqlite_schema", std::string(advisor::kViewsOnly)},
      {"pragma function", "SELECT * FROM pragma_table_info('roasts')", std::string(advisor::kViewsOnly)},
      {"pragma function in a subquery", "SELECT (SELECT count(*) FROM pragma_database_list) FROM v_beans",
       std::string(advisor::kViewsOnly)},
      {"table-valued JSON over a table", "SELECT * FROM json_each((SELECT cupping FROM roasts))", std::string(advisor::kViewsOnly)},
      {"printf padding", "SELECT printf('%.*c', 1000000000, 'x')", advisor::function_refusal("printf")},
      {"format", "SELECT format('%s', name) FROM v_beans", advisor::function_refusal("format")},
      {"refused function beside a view read", "SELECT name, printf('%d', 1) FROM v_beans",
       advisor::function_refusal("printf")},
      {"zeroblob", "SELECT zeroblob(1000000000)", advisor::function_refusal("zeroblob")},
      {"randomblob", "SELECT length(randomblob(100000000))", advisor::function_refusal("randomblob")},
      {"load_extension", "SELECT LoAd_ExTeNsIoN('/tmp/x.so')", advisor::function_refusal("load_extension")},
      {"fts3_tokenizer", "SELECT fts3_tokenizer('simple')", advisor::function_refusal("fts3_tokenizer")},
      {"delete behind a CTE", "WITH x AS (SELECT 1) DELETE FROM beans", std::string(advisor::kViewsOnly)},
      {"insert behind a CTE", "WITH x AS (SELECT 1) INSERT INTO settings VALUES('a', 'b')", std::string(advisor::kViewsOnly)},
      {"update behind a CTE", "WITH x AS (SELECT 1) UPDATE beans SET name = 'z'", std::string(advisor::kViewsOnly)},
      {"attach", "ATTACH DATABASE '/tmp/other.db' AS o", std::string(advisor::kOneSelect)},
      {"second statement", "SELECT 1; DROP TABLE beans", std::string(advisor::kOneSelect)},
      {"pragma", "PRAGMA writable_schema = 1", std::string(advisor::kOneSelect)},
      {"string growing past the length limit",
       "WITH RECURSIVE s(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM s) SELECT length(x) FROM s", ""},
      {"group_concat past the length limit",
       "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400000) "
       "SELECT length(group_concat('abcdefgh')) FROM c",
       ""},
      {"endless recursion", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c",
       std::string(advisor::kTooSlow)},
  };
  for (const auto& c : cases) {
    auto result = run(c.sql);
    ASSERT_FALSE(result) << c.what;
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.error(), c.refusal) << c.what;
    }
  }
  // Nothing was written and the store still works for its owner.
  auto left = db().prepare("SELECT (SELECT count(*) FROM beans), (SELECT count(*) FROM settings)");
  ASSERT_TRUE(left);
  ASSERT_TRUE(*left->step());
  EXPECT_EQ(*left->int64(0), 2);
  EXPECT_EQ(*left->int64(1), 1);
}

// Statements that do much work in few steps: long values carried from row
// to row, and a quadratic function over long texts. Each must end near the
// 2-second limit; 10 s is a bound no busy machine should reach.
TEST_F(QueryTest, CostlyStepsStillStopNearTheTimeLimit) {
  // A recursive CTE whose one row holds a 64 KB text.
  const std::string big =
      "WITH RECURSIVE big(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM big WHERE length(x) < 65536), "
      "c(n, y) AS (SELECT 1, (SELECT max(x) FROM big) UNION ALL SELECT n + 1, {} FROM c) ";
  struct Slow {
    const char* what;
    std::string sql;
    std::string refusal;
  };
  const std::vector<Slow> cases = {
      {"endless recursion over long rows", fmt::format(fmt::runtime(big), "replace(y, 'a', 'c')") + "SELECT count(*) FROM c",
       std::string(advisor::kTooSlow)},
      {"instr over long texts on every row", fmt::format(fmt::runtime(big), "y") + "SELECT count(*) FROM c WHERE instr(y || y, y || 'b') > 0",
       std::string(advisor::kTooSlow)},
      {"rows of half a megabyte",
       "WITH RECURSIVE big(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM big WHERE length(x) < 500000), "
       "c(n, y) AS (SELECT 1, (SELECT max(x) FROM big) UNION ALL SELECT n + 1, y FROM c) "
       "SELECT count(*) FROM c WHERE instr(y, 'b') > 0",
       "string or blob too big"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run(c.sql);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.refusal) << c.what;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
  }
  // The cap leaves every value a real row holds readable, and a single long
  // text below it can still be searched.
  auto below = run(
      "WITH RECURSIVE big(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM big WHERE length(x) < 65536) "
      "SELECT length(max(x)), instr(max(x) || 'z', 'bz') FROM big");
  ASSERT_TRUE(below) << below.error();
  EXPECT_EQ(json::dump(json::Value(below->rows)), "[[65536,65536]]");
}

TEST_F(QueryTest, HugeResultsAreBounded) {
  auto many = run("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c LIMIT 100000) SELECT n FROM c");
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->rows.size(), 200u);
  EXPECT_TRUE(many->truncated);

  auto exact = run("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c LIMIT 200) SELECT n FROM c");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->rows.size(), 200u);
  EXPECT_FALSE(exact->truncated);

  auto wide = run(
      "WITH RECURSIVE s(x) AS (SELECT 'a' UNION ALL SELECT x || 'é' FROM s WHERE length(x) < 250) "
      "SELECT max(x) FROM s");
  ASSERT_TRUE(wide) << wide.error();
  const std::string cell = wide->rows.at(0).at(0).get<std::string>();
  EXPECT_EQ(cell.substr(cell.size() - 3), "\u2026");
  EXPECT_EQ(cell.size(), 1 + 198 * 2 + 3);  // 'a', 198 × 'é', '…': 200 characters
}

TEST_F(QueryTest, OrdinaryQuestionsRun) {
  struct Accepted {
    const char* sql;
    std::vector<std::string> columns;
    std::string rows;  // JSON of the rows
  };
  const std::vector<Accepted> cases = {
      {"Select 1", {"1"}, "[[1]]"},
      {"  select count(*) AS n from v_beans;; ", {"n"}, "[[2]]"},
      {"SELECT count(*) FROM roasts", {"count(*)"}, "[[3]]"},
      {"SELECT bean, count(*) AS n FROM v_roasts GROUP BY bean ORDER BY bean", {"bean", "n"},
       R"([["Huila",1],["Yirga",2]])"},
      {"WITH x AS (SELECT bean, score FROM v_roasts WHERE score IS NOT NULL) SELECT * FROM x", {"bean", "score"},
       R"([["Yirga",84]])"},
      {"WITH RECURSIVE d(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM d WHERE n < 3) "
       "SELECT n, (SELECT count(*) FROM v_beans) AS beans FROM d",
       {"n", "beans"},
       "[[1,2],[2,2],[3,2]]"},
      {"SELECT b.name, r.number FROM v_beans AS b, v_roasts AS r WHERE r.bean_id = b.bean_id AND r.number = 3",
       {"name", "number"},
       R"([["Huila",3]])"},
      {"SELECT json_extract('{\"a\":2}', '$.a') AS a, round(dtr) AS d FROM v_roasts WHERE number = 1", {"a", "d"},
       "[[2,22.0]]"},
      {"SELECT 0.1 + 0.2 AS a, 1.23456 AS b, -2.00005 AS c, 3 AS d", {"a", "b", "c", "d"}, "[[0.3,1.2346,-2.0001,3]]"},
      {"SELECT '  padded  ' AS t, x'00ff' AS b, NULL AS n", {"t", "b", "n"}, R"([["padded","…",null]])"},
      {"SELECT name, rank() OVER (ORDER BY name) AS k FROM v_beans ORDER BY k", {"name", "k"},
       R"([["Huila",1],["Yirga",2]])"},
  };
  for (const auto& c : cases) {
    auto table = run(c.sql);
    ASSERT_TRUE(table) << c.sql << ": " << table.error();
    EXPECT_EQ(table->columns, c.columns) << c.sql;
    EXPECT_EQ(json::dump(json::Value(table->rows)), c.rows) << c.sql;
    EXPECT_FALSE(table->truncated);
  }
  for (std::string_view view : advisor::kViewNames) {
    auto table = run("SELECT * FROM " + std::string(view));
    EXPECT_TRUE(table) << view << ": " << table.error();
  }
}

TEST_F(QueryTest, TextChecksAndCompileFailures) {
  struct Case {
    const char* sql;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"select * from v_beans; ;", std::string(advisor::kOneSelect)},
      {"SELECT 'a;b' AS x", std::string(advisor::kOneSelect)},
      {"SELECT*FROM v_beans", std::string(advisor::kOneSelect)},
      {"(SELECT 1)", std::string(advisor::kOneSelect)},
      {"   ", std::string(advisor::kOneSelect)},
      {"SELECT ?1", "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT :a, :b", "Wrong number of parameters passed to query. Got 0, needed 2"},
  };
  for (const auto& c : cases) {
    auto result = run(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error(), c.failure) << c.sql;
  }
  auto unknown = run("select nosuch from v_beans;");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no such column: nosuch in select nosuch from v_beans at offset 7");
}

// The guard on a connection the test owns: whatever the outcome, no
// authorizer and no changed limit stays behind for the next statement.
TEST_F(QueryTest, NothingLingersOnTheConnection) {
  auto conn = sqlite::Connection::open(db().file().string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  const advisor::ViewReads reads = advisor::record_view_reads(conn->handle());
  const int length = sqlite3_limit(conn->handle(), SQLITE_LIMIT_LENGTH, -1);
  const int columns = sqlite3_limit(conn->handle(), SQLITE_LIMIT_COLUMN, -1);
  for (const char* sql : {"SELECT * FROM v_roasts", "SELECT cupping FROM roasts", "SELECT ?1", "SELECT nosuch FROM v_beans",
                          "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT max(n) FROM c"}) {
    (void)advisor::run_query(conn->handle(), reads, sql, std::chrono::milliseconds(50));
    EXPECT_EQ(sqlite3_limit(conn->handle(), SQLITE_LIMIT_LENGTH, -1), length) << sql;
    EXPECT_EQ(sqlite3_limit(conn->handle(), SQLITE_LIMIT_COLUMN, -1), columns) << sql;
    auto plain = conn->prepare("SELECT cupping FROM roasts WHERE id = 'r1'");
    ASSERT_TRUE(plain) << sql << ": " << plain.error().display();
    EXPECT_TRUE(*plain->step());
  }
}

TEST_F(QueryTest, AQueryNeedsNeitherTheStoreLockNorAQuietStore) {
  Locked<Db> store(store_testing::open_db(db().file()));
  auto held = store.lock();
  auto tx = held->transaction();
  ASSERT_TRUE(tx);
  store_testing::run_sql(*held, "INSERT INTO beans(id, name, info, created_at, updated_at) "
                                "VALUES ('b3', 'Sidama', '{}', '2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z')");
  // Asked from another thread while this one holds the store lock and an
  // open write: the query answers from the last committed state.
  auto during = std::async(std::launch::async, [&] { return run("SELECT count(*) FROM v_beans"); }).get();
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(json::dump(json::Value(during->rows)), "[[2]]");
  ASSERT_TRUE(tx->commit());
  auto after = std::async(std::launch::async, [&] { return run("SELECT count(*) FROM v_beans"); }).get();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::dump(json::Value(after->rows)), "[[3]]");
}

TEST_F(QueryTest, ViewsAreRecordedAgainAfterTheSchemaChanges) {
  ASSERT_TRUE(run("SELECT name FROM v_beans"));
  // A new view definition that reads another column of beans.
  exec("DROP VIEW v_beans; CREATE VIEW v_beans AS SELECT b.id AS bean_id, b.calibration AS cal FROM beans b;");
  auto table = run("SELECT cal FROM v_beans ORDER BY bean_id");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(json::dump(json::Value(table->rows)), R"([["{}"],["{}"]])");
}

TEST(QueryText, CteNamesAreFoundOnlyInDefinitions) {
  EXPECT_TRUE(advisor::defines_view_name("with v_beans as (select 1) select 1"));
  EXPECT_TRUE(advisor::defines_view_name("WITH `V_LOTS` AS NOT MATERIALIZED (SELECT 1) SELECT 1"));
  EXPECT_FALSE(advisor::defines_view_name("SELECT * FROM v_beans AS b, v_lots AS l"));
  EXPECT_FALSE(advisor::defines_view_name("SELECT 'v_beans AS (' AS x -- v_lots AS (\nFROM v_roasts"));
  EXPECT_FALSE(advisor::defines_view_name("WITH v_beans2 AS (SELECT 1) SELECT 1"));
}

}  // namespace
}  // namespace zuvod
