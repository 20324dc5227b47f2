// test-label: advisor
// The AI-written query guard on a real store file: every hostile statement
// is refused or bounded, the ordinary questions still run, nothing lingers
// on the connection, and a query never needs the application's store lock.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/locked.h"
#include "app/store/advisor_query.h"
#include "app/store/sqlite.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "app/store/db.h"
#include "app/store_fixture.h"
#include "fixtures/sanitizer.h"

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
      {"load_extension", "SELECT LoAd_ExTeNsIoN('/tmp/x.so')", std::string(advisor::kViewsOnly)},
      {"load_extension beside a view read", "SELECT name, load_extension('x') FROM v_beans", std::string(advisor::kViewsOnly)},
      {"fts3_tokenizer", "SELECT fts3_tokenizer('simple')", std::string(advisor::kViewsOnly)},
      {"fts3_tokenizer setting a pointer", "SELECT fts3_tokenizer('mine', x'0000000000000000')", std::string(advisor::kViewsOnly)},
      {"rtreecheck", "SELECT rtreecheck('roasts')", std::string(advisor::kViewsOnly)},
      {"sqlite_log", "SELECT sqlite_log(1, 'written by a query')", std::string(advisor::kViewsOnly)},
      {"printf repeating a character past the value limit", "SELECT printf('%.*c', 1000000000, 'x')",
       "string or blob too big"},
      {"format repeating a character past the value limit", "SELECT format('%5s%!.999999999c', 'a', 'é')",
       "string or blob too big"},
      {"zeroblob past the value limit", "SELECT zeroblob(1000000000)", "string or blob too big"},
      {"randomblob past the value limit", "SELECT length(randomblob(100000000))", "string or blob too big"},
      {"replace growing past the value limit",
       "SELECT length(replace(hex(zeroblob(60000)), '0', 'aaaa'))", "string or blob too big"},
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
      // Each call just within what one call may cost, so only the deadline
      // ends the query.
      {"instr of a needle within its bound on every row",
       fmt::format(fmt::runtime(big), "y") + "SELECT count(*) FROM c WHERE instr(y || y, substr(y, 1, 900) || 'b') > 0",
       std::string(advisor::kTooSlow)},
      {"trim of a set within its bound on every row",
       fmt::format(fmt::runtime(big), "y") + "SELECT count(*) FROM c WHERE trim(y || y, 'cdefghijklmnopqrstuvwxyzCDEFab') = ''",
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

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Chained CTEs each reading the one before twice: SQLite copies a CTE's
// body for every reference while it compiles, hint or no hint.
std::string doubling_ctes(int depth, std::string_view hint) {
  std::string sql = "WITH c0(x) AS (SELECT 1)";
  for (int i = 1; i <= depth; ++i)
    sql += fmt::format(", c{0}(x) AS {2}(SELECT x FROM c{1} UNION ALL SELECT x FROM c{1})", i, i - 1, hint);
  return sql + fmt::format(" SELECT count(*) FROM c{}", depth);
}

// Nested subqueries whose column is used four times by the one outside:
// flattening them copies the innermost expression 4^depth times.
std::string flattened_copies(int depth) {
  std::string sql = "SELECT 1 AS x0";
  for (int i = 1; i <= depth; ++i)
    sql = fmt::format("SELECT x{0}+x{0}+x{0}+x{0} AS x{1} FROM ({2})", i - 1, i, sql);
  return sql;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ten calls of `call` in one row, each with its own arguments so that
// SQLite does not compute a constant call once for all.
std::string ten_calls(std::string_view call) {
  std::string sql = "SELECT 0";
  for (int i = 0; i < 10; ++i) sql += fmt::format(" + length({})", fmt::format(fmt::runtime(call), i));
  return sql;
}

// The shapes that once ran for minutes or took gigabytes, most of them in a
// single step or while compiling, where no check between steps reaches.
// Each is answered or ends near the 2-second limit (10 s is a bound no busy
// machine should reach) and the process grows by far less than the
// gigabytes they took. The single calls of SQLite's functions that ran for
// 8 to 50 seconds are answered or stopped within 5 s.
TEST_F(QueryTest, CostlyShapesEndInTimeAndInBoundedMemory) {
  const std::string long_text = "replace(hex(zeroblob(60000)), '0', 'a')";  // 120,000 characters
  std::string instr_row = "WITH t(x, y) AS (SELECT replace(hex(zeroblob(32767)), '0', 'a'), "
                          "replace(hex(zeroblob(16000)), '0', 'a')) SELECT 0";
  for (int i = 0; i < 50; ++i) instr_row += fmt::format(" + instr(x || x, y || '{}')", i);
  instr_row += " FROM t";
  // A text of 131,000 characters and a set of 10,901 whose last one is the
  // text's: every character taken off tries the whole set.
  const std::string trim_table =
      "WITH t(s, c) AS (SELECT replace(hex(zeroblob(65500)), '0', 'a'), replace(hex(zeroblob(5450)), '0', 'b') || 'a') ";
  // Objects of 20,000 members each, no key shared.
  const std::string patch_table = R"(WITH t(a, b) AS (SELECT '{' || replace(hex(zeroblob(20000)), '00', '"a":0,') || )"
                                  R"('"a":0}', '{' || replace(hex(zeroblob(20000)), '00', '"b":0,') || '"b":0}') )";
  const std::string text_table = "WITH t(s) AS (SELECT replace(hex(zeroblob(65500)), '0', 'a')) ";  // 131,000 'a'
  const std::string too_big = "string or blob too big";
  const std::chrono::seconds quick{5};
  struct Shape {
    const char* what;
    std::string sql;
    std::string failure;  // empty: any failure text
    std::string rows{};   // set: the shape is answered, with these rows (JSON)
    std::chrono::seconds within{10};
  };
  const std::vector<Shape> shapes = {
      {"400 KB of nested calls", "SELECT " + repeated("a(", 200'000), std::string(advisor::kTooLong)},
      {"16 KB of nested calls", "SELECT " + repeated("a(", 8'000), ""},
      {"a 50 KB LIKE pattern over long texts",
       fmt::format("WITH t(x) AS (SELECT {0}) SELECT count(*) FROM t WHERE x LIKE '%' || substr(x, 1, 50000) || 'b'",
                   long_text),
       "LIKE or GLOB pattern too complex"},
      {"a 50 KB GLOB pattern over long texts",
       fmt::format("WITH t(x) AS (SELECT {0}) SELECT count(*) FROM t WHERE x GLOB '*' || substr(x, 1, 50000) || 'b'",
                   long_text),
       "LIKE or GLOB pattern too complex"},
      {"short LIKE patterns over long texts, row after row",
       fmt::format("WITH RECURSIVE c(n, x) AS (SELECT 1, {0} UNION ALL SELECT n + 1, x FROM c) "
                   "SELECT count(*) FROM c WHERE x LIKE '%' || substr(x, 1, 98) || 'b'",
                   long_text),
       std::string(advisor::kTooSlow)},
      {"one row of 50 instr calls over long texts", instr_row, std::string(advisor::kTooSlow)},
      {"chained CTEs read twice, not materialised", doubling_ctes(20, "NOT MATERIALIZED "),
       std::string(advisor::kTooBig)},
      {"chained CTEs read twice, materialised", doubling_ctes(20, "MATERIALIZED "), std::string(advisor::kTooBig)},
      {"chained CTEs read twice, no hint", doubling_ctes(20, ""), std::string(advisor::kTooBig)},
      {"subqueries flattened into copies of their expressions", flattened_copies(12), std::string(advisor::kTooBig)},
      // Single calls of SQLite's own functions that ran for seconds.
      {"ten trims of a long text by a long set in one row", trim_table + ten_calls("trim(s, c || '{}')") + " FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"ten rtrims of a long text by a long set in one row", trim_table + ten_calls("rtrim(s, c || '{}')") + " FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"an ltrim of a long text by a long set", trim_table + "SELECT length(ltrim(s, c)) FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"ten trims of a long text by a short set in one row", trim_table + ten_calls("trim(s, 'xyz{}a')") + " FROM t", "",
       "[[0]]", quick},
      {"a %n before a repeat past the value limit", "SELECT printf('%n%.*c', 2147483647, 'x')", too_big, {}, quick},
      {"a padded %% before a repeat past the value limit", "SELECT format('%5%%.*c', 2147483647, 'x')", too_big, {},
       quick},
      {"many short repeats together past the value limit",
       "SELECT length(printf(replace(hex(zeroblob(6000)), '00', '%.99999c'), 'x'))", too_big, {}, quick},
      {"huge widths and precisions",
       "SELECT printf('%2147483647d', 5), printf('%-2147483647d|', 5), printf('%0*d', 2147483647, 5), "
       "printf('%.2147483647d', 5), printf('%.*f', 2147483647, 1.5), printf('%!.*g', 2147483647, 1e300), "
       "printf('%*s', 2147483647, 'a'), printf('%2147483647c', 'a'), printf('%2147483647%'), "
       "printf('%.*q', 200000, replace(hex(zeroblob(40000)), '0', ''''))",
       "", "[[null,null,null,null,null,null,null,null,null,null]]", quick},
      {"a patch of many members into as many", patch_table + "SELECT length(json_patch(a, b)) FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"a patch of many members into an empty object", patch_table + "SELECT length(json_patch('{}', b)) FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"a patch of a few members into many", patch_table + R"(SELECT length(json_patch(a, '{"b":1}')) FROM t)", "",
       "[[120013]]", quick},
      {"instr of a 65,000-byte needle", text_table + "SELECT instr(s, substr(s, 1, 65000) || 'b') FROM t",
       std::string(advisor::kTooSlow), {}, quick},
      {"replace of a 65,000-byte pattern",
       text_table + "SELECT length(replace(s, substr(s, 1, 65000) || 'b', 'x')) FROM t", std::string(advisor::kTooSlow),
       {}, quick},
      {"GLOB of a long class over a long text", text_table + "SELECT s GLOB '*[^' || substr(s, 1, 95) || ']' FROM t", "",
       "[[0]]", quick},
      {"values made and read whole at the value limit",
       text_table + "SELECT length(hex(zeroblob(65535))), length(quote(zeroblob(65000))), length(upper(s)), "
                    "length(group_concat(s)), length(substr(s, -131000)), unicode(s), soundex(s) FROM t",
       "", R"([[131070,130003,131000,131000,131000,97,"A000"]])", quick},
  };
  const long before_kb = peak_rss_kb();
  for (const auto& shape : shapes) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run(shape.sql);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!shape.rows.empty()) {
      ASSERT_TRUE(result) << shape.what << ": " << result.error();
      EXPECT_EQ(json::dump(json::Value(result->rows)), shape.rows) << shape.what;
    } else {
      ASSERT_FALSE(result) << shape.what;
      if (!shape.failure.empty()) {
        EXPECT_EQ(result.error(), shape.failure) << shape.what;
      }
    }
    EXPECT_LT(took, shape.within) << shape.what;
  }
  // The sanitized build keeps what was freed (testing_support::kSanitizedMemory).
  if (!testing_support::kSanitized) EXPECT_LT(peak_rss_kb() - before_kb, 300 * 1024) << "KB grown";
  // The bounds leave the sandbox usable for the next question.
  auto after = run("SELECT count(*) FROM v_beans");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::dump(json::Value(after->rows)), "[[2]]");
}

// A field of this process's /proc status in KiB ("VmRSS", "VmHWM"); -1 when
// it is not there.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// How far the resident size rose above where it stood while `work` ran. The
// heap's free memory is given back and the kernel's peak set back to the
// present size first, so what an earlier question left free is not taken
// for room this one did not need.
template <class F>
long peak_growth_kib(F&& work) {
  memory::give_back_free();
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS");
  work();
  return status_kib("VmHWM") - before;
}

// Questions that made SQLite hold its whole budget while they ran, with the
// heap around it growing the process by 85 to 94 MB: a window's sort and
// partitions over two million rows, and a compile that copies itself
// without end in blocks of a few dozen bytes, counted at their payload
// alone; beside them a recursive CTE that doubles its rows at every level
// and a DISTINCT set of 120 KB texts. Each is answered, and right, or
// refused as too slow or too big, and the process rises by no more than the
// budget and a margin for what is not SQLite's (the result, the test's own
// work).
TEST_F(QueryTest, AQuestionsMemoryStaysWithinItsBudget) {
  constexpr long kMarginKiB = 8 * 1024;
  const std::string two_million =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000000) ";
  struct Shape {
    const char* what;
    std::string sql;
    std::string rows;  // what an answer must be
  };
  const std::vector<Shape> shapes = {
      {"window functions over two million rows",
       two_million + "SELECT n, lag(n) OVER (ORDER BY -n) AS before, avg(n) OVER () AS mean FROM c LIMIT 2",
       "[[2000000,null,1000000.5],[1999999,2000000,1000000.5]]"},
      {"ranks within partitions of two million rows",
       two_million + "SELECT max(r), max(s) FROM (SELECT row_number() OVER (ORDER BY n DESC) AS r, "
                     "sum(n) OVER (PARTITION BY n % 7 ORDER BY n) AS s FROM c)",
       "[[2000000,285715285715]]"},
      {"a recursive CTE doubling its rows at every level",
       "WITH RECURSIVE c(x, d) AS (SELECT 1, 0 UNION SELECT x * 2 + y, d + 1 FROM c, "
       "(SELECT 0 AS y UNION ALL SELECT 1) WHERE d < 22) SELECT count(*) FROM c",
       "[[8388607]]"},
      {"DISTINCT of 120 KB texts",
       "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
       "SELECT count(*) FROM (SELECT DISTINCT n || replace(hex(zeroblob(60000)), '0', 'a') FROM c)",
       "[[2000]]"},
      {"chained CTEs read twice, compiled without end", doubling_ctes(20, "NOT MATERIALIZED "), ""},
  };
  const std::vector<std::string> refusals = {std::string(advisor::kTooSlow), std::string(advisor::kTooBig)};
  for (int round = 0; round < 2; ++round) {
    for (const auto& shape : shapes) {
      Result<Table> result = err("not run");
      const long grown = peak_growth_kib([&] { result = run(shape.sql); });
      if (result) {
        EXPECT_EQ(json::dump(json::Value(result->rows)), shape.rows) << shape.what;
      } else {
        EXPECT_NE(std::find(refusals.begin(), refusals.end(), result.error()), refusals.end())
            << shape.what << ": " << result.error();
      }
      // The sanitized build pads and keeps every block (testing_support::kSanitizedMemory).
      if (!testing_support::kSanitized) {
        EXPECT_LE(grown, advisor::kMemoryBudget / 1024 + kMarginKiB) << shape.what << ", round " << round;
      }
    }
  }
  auto after = run("SELECT name, rank() OVER (ORDER BY name) AS k FROM v_beans ORDER BY k");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::dump(json::Value(after->rows)), R"([["Huila",1],["Yirga",2]])");
}

// Bytes this process has handed to write(2) and its kin, from /proc; -1
// when it cannot be read.
long long written_bytes() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar: ")) return std::stoll(line.substr(7));
  return -1;
}

// Questions whose sorts, groups, DISTINCT sets and materialised rows go to
// temporary files without end: within the 2-second limit they wrote from
// 0.85 to 1.95 GB. Given all the time they want, each is stopped by the
// bound, with the message a question gets for taking too much memory, and
// the process writes no more than the bound; with the usual time limit,
// whichever bound comes first on this machine stops it, within the same
// bytes. A question whose files stay under the bound is answered.
TEST_F(QueryTest, AQuestionsTemporaryFilesStayWithinTheirBound) {
  // Wide rows, so that the bound comes in a few thousand rows.
  const std::string endless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) ";
  const std::string wide = "hex(zeroblob(2000))";
  const std::string thousand = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) ";
  struct Shape {
    const char* what;
    std::string sql;
    std::string rows;  // empty: stopped
  };
  const std::vector<Shape> shapes = {
      {"ORDER BY over a recursive CTE", endless + "SELECT n, " + wide + " FROM c ORDER BY -n", ""},
      {"a large GROUP BY", endless + "SELECT n || " + wide + " AS g, count(*) FROM c GROUP BY g", ""},
      {"DISTINCT over a cross join",
       thousand + "SELECT count(*) FROM (SELECT DISTINCT (a.n * 1000 + b.n) || " + wide + " FROM c AS a, c AS b)", ""},
      {"a materialised CTE", endless + ", m AS MATERIALIZED (SELECT n, " + wide + " AS x FROM c) SELECT count(*) FROM m",
       ""},
      {"a DISTINCT set that spills and fits",
       "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5000) "
       "SELECT count(*) FROM (SELECT DISTINCT n || " + wide + " FROM c)",
       "[[5000]]"},
  };
  const long long slack = 1 << 20;  // the test's own writes, a page or two on the way
  // The time limit only bounds a hang here.
  advisor::QuerySandbox patient(db().file(), std::chrono::minutes(2));
  for (auto* sandbox : {&patient, &sandbox_}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.what);
      const long long before = written_bytes();
      ASSERT_GE(before, 0) << "/proc/self/io does not read";
      auto result = sandbox->run(shape.sql);
      const long long wrote = written_bytes() - before;
      EXPECT_LE(wrote, advisor::kTempFileBudget + slack);
      if (!shape.rows.empty()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(json::dump(json::Value(result->rows)), shape.rows);
        EXPECT_GT(wrote, 2 * advisor::kCacheKiB * 1024) << "the set did not spill";
      } else if (sandbox == &patient) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), advisor::kTooBig);
        EXPECT_GT(wrote, advisor::kTempFileBudget - slack);
      } else {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error() == advisor::kTooBig || result.error() == advisor::kTooSlow) << result.error();
      }
    }
  }
  auto after = run("SELECT name FROM v_beans ORDER BY name");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(json::dump(json::Value(after->rows)), R"([["Huila"],["Yirga"]])");
}

// The limit counts from the start of the call: a statement that spends its
// time compiling and then needs no step long enough to be checked is still
// stopped.
// json_set and its kin make each missing level of a path one frame of
// SQLite's stack deeper: on a thread's 2 MB stack, as the program's threads
// may have, a path of 30,000 steps ended the process. Such paths are refused;
// paths as deep as SQLite's JSON nesting limit still work.
TEST_F(QueryTest, DeepJsonPathsAreRefusedBeforeTheyOverflowAThreadsStack) {
  const std::string deep = "'$' || replace(hex(zeroblob(30000)), '00', '.a')";
  const std::string deep_index = "'$' || replace(hex(zeroblob(30000)), '00', '[0]')";
  const std::string shapes[] = {
      fmt::format("SELECT json_set('{{}}', {}, 1)", deep),
      fmt::format("SELECT json_insert('{{}}', {}, 1)", deep),
      fmt::format("SELECT json_replace('{{}}', {}, 1)", deep),
      fmt::format("SELECT json_set('[]', {}, 1)", deep_index),
      fmt::format("SELECT json_set('{{}}', '$.b', 1, {}, 2)", deep),
      fmt::format("SELECT length(json_set(json_object('name', name), {}, 1)) FROM v_beans", deep),
  };
  std::vector<Result<Table>> answers;
  Result<Table> at_the_limit = err("not run");
  const auto ran = threads::run_with_stack(std::size_t{2} << 20, [&] {
    for (const auto& sql : shapes) answers.push_back(run(sql));
    at_the_limit = run("SELECT length(json_set('{}', '$' || replace(hex(zeroblob(2000)), '00', '.a'), 1))");
  });
  ASSERT_TRUE(ran) << ran.error();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_FALSE(answers[i]) << shapes[i];
    EXPECT_EQ(answers[i].error(), "string or blob too big") << shapes[i];
  }
  ASSERT_TRUE(at_the_limit) << at_the_limit.error();
  EXPECT_EQ(json::dump(json::Value(at_the_limit->rows)), "[[12001]]");
}

TEST_F(QueryTest, CompilingCountsTowardTheTimeLimit) {
  auto conn = sqlite::Connection::open(db().file().string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  const advisor::ViewReads reads = advisor::record_view_reads(conn->handle());
  const std::string sql = flattened_copies(7);  // compiles in a few hundredths of a second, one quick row
  // Answered given the time (on a busy machine even a few hundredths may
  // grow past the usual limit), stopped within a millisecond.
  auto whole = advisor::run_query(conn->handle(), reads, sql, std::chrono::minutes(1));
  ASSERT_TRUE(whole) << whole.error();
  auto stopped = advisor::run_query(conn->handle(), reads, sql, std::chrono::milliseconds(1));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), advisor::kTooSlow);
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
      // Every built-in function runs, those the connection checks for time
      // with SQLite's own results.
      {"SELECT printf('%.1f%%', dtr) AS p, format('%03d', number) AS f FROM v_roasts WHERE number = 1", {"p", "f"},
       R"([["21.5%","001"]])"},
      {"SELECT instr(name, 'ui') AS i, replace(name, 'a', 'A') AS r, name LIKE 'h%' AS l, name GLOB 'Y*' AS g "
       "FROM v_beans ORDER BY name",
       {"i", "r", "l", "g"},
       R"([[2,"HuilA",1,0],[0,"YirgA",0,1]])"},
      {"SELECT 'a_b' LIKE 'a\\_b' ESCAPE '\\' AS e, 'axb' LIKE 'a\\_b' ESCAPE '\\' AS x, instr(x'0102', x'02') AS b, "
       "instr(NULL, 'a') AS n, 'é' NOT LIKE 'É' AS u, length(zeroblob(10)) AS z",
       {"e", "x", "b", "n", "u", "z"},
       "[[1,0,2,null,1,10]]"},
      {"SELECT count(*) AS n FROM v_beans WHERE origin LIKE '%opia' OR process GLOB '*ash*'", {"n"}, "[[1]]"},
      {"SELECT trim('xxhixx', 'x') AS t, ltrim('abcba', 'ab') AS l, rtrim('abcba', 'ab') AS r, trim('éaé', 'é') AS u, "
       "trim(name, 'Ya') AS n, trim('  a  ') AS s, rtrim(NULL, 'a') AS z FROM v_beans WHERE name = 'Yirga'",
       {"t", "l", "r", "u", "n", "s", "z"},
       R"([["hi","cba","abc","a","irg","a",null]])"},
      // A %n or a %5% takes no argument; the patch keeps its JSON kind
      // through the check.
      {"SELECT printf('%n%d|%5%|%.3c|%-3%|', 7, 'x') AS p, "
       "json_object('p', json_patch('{\"a\":1,\"c\":{\"d\":1}}', '{\"b\":2,\"c\":{\"d\":null}}')) AS j",
       {"p", "j"},
       R"([["7|    %|xxx|%  |","{\"p\":{\"a\":1,\"c\":{},\"b\":2}}"]])"},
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
  const std::vector<int> limit_ids = {SQLITE_LIMIT_LENGTH, SQLITE_LIMIT_SQL_LENGTH, SQLITE_LIMIT_COLUMN,
                                      SQLITE_LIMIT_LIKE_PATTERN_LENGTH, SQLITE_LIMIT_VDBE_OP};
  auto limits = [&] {
    std::vector<int> values;
    for (int id : limit_ids) values.push_back(sqlite3_limit(conn->handle(), id, -1));
    return values;
  };
  const std::vector<int> before = limits();
  for (const std::string& sql : std::vector<std::string>{
           "SELECT * FROM v_roasts", "SELECT cupping FROM roasts", "SELECT ?1", "SELECT nosuch FROM v_beans",
           "SELECT 'x' LIKE printf('%.200c', '%')", flattened_copies(12),
           "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT max(n) FROM c"}) {
    (void)advisor::run_query(conn->handle(), reads, sql, std::chrono::milliseconds(50));
    EXPECT_EQ(limits(), before) << sql;
    auto plain = conn->prepare("SELECT cupping FROM roasts WHERE id = 'r1'");
    ASSERT_TRUE(plain) << sql << ": " << plain.error().display();
    EXPECT_TRUE(*plain->step());
    // Nor the memory budget: this thread's next statement may take more.
    auto large = conn->prepare("SELECT length(randomblob(80000000))");
    ASSERT_TRUE(large) << sql;
    auto row = large->step();
    ASSERT_TRUE(row) << sql << ": " << row.error().display();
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

// The format is read as SQLite reads it: which argument each conversion
// takes, and how many characters all its %c write together.
TEST(QueryText, PrintfRepeatsAreMeasuredByTheirPrecision) {
  struct Case {
    std::string format;
    std::vector<std::int64_t> args;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"%.*c", {1'000'000'000, 0}, true},
      {"%.*c", {-1'000'000'000, 0}, true},
      {"%.131073c", {0}, true},
      {"%.99999999999999999999c", {0}, true},  // wraps to 1,661,992,959 as SQLite reads it
      {"%*.*c", {5, 1'000'000'000, 0}, true},
      {"%5.*c", {1'000'000'000, 0}, true},
      {"%.*lc", {1'000'000'000, 0}, true},
      {"%d %s %-!.200000c", {1, 0, 0}, true},
      {"%% %.*c", {1'000'000'000, 0}, true},
      {"%n%.*c", {2'147'483'647, 0}, true},     // %n takes no argument
      {"%5%%.*c", {2'147'483'647, 0}, true},    // nor does a padded %
      {"%-%%x%.*c", {1, 2'147'483'647, 0}, true},
      {"%.65536c%.65537c", {0, 0}, true},       // together past the limit
      {repeated("%.99999c", 2), {}, true},      // without arguments too
      {"%.65536c%.65536c", {0, 0}, false},
      {"%.*c", {131'072, 0}, false},
      {"%.*c", {4'294'967'297, 0}, false},      // SQLite reads the low 32 bits: 1
      {"%.*c", {2'147'483'648, 0}, false},      // the lowest int, read as no precision
      {"%.4294967297c", {0}, false},            // digits wrap around in 32 bits: 1
      {"%1000000000c", {0}, false},             // width only pads once
      {"%.1000000000d", {1}, false},            // a precision of other kinds is cut at once
      {"%d %.*c", {1'000'000'000, 3, 0}, false},  // the large value is the %d's
      {"%%.1000000000c", {}, false},
      {"%T%.*c", {1'000'000'000, 0}, false},    // SQLite stops at a conversion of its own
      {"%k%.*c", {1'000'000'000, 0}, false},    // and at one it does not know
      {std::string("%c\0%.999999c", 12), {0, 0}, false},  // and at a NUL
      {"%.*c", {}, false},
      {"%", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(advisor::repeats_past_limit(c.format, c.args), c.refused) << c.format;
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
