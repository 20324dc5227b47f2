// The one place where AI-written SQL runs: a single read-only SELECT over
// the six reporting views, on a read-only connection of its own.
//
// Why a connection of its own: a query may step for up to two seconds, and
// the application's connection sits behind the database lock that a live
// roast's saves and every command wait on. This connection is opened
// read-only, with query_only and defensive mode, and has its own mutex; in
// WAL mode it reads a snapshot while the store goes on writing.
//
// The guards, each of them required:
// - text: at most 16 KB, refused before anything of ours reads it; one
//   statement whose first word is SELECT or WITH, and no CTE that takes the
//   name of one of the views (a CTE named like a view would be reported by
//   SQLite as that view reading its tables);
// - an authorizer, installed until the statement is finalised (SQLite may
//   recompile a statement while stepping): reads only of view columns, of
//   the (table, column) pairs the views themselves read, and count(*) of a
//   table a view reads; every built-in function except the few that reach
//   past the views (`refused_function`);
// - SQLite's read-only test of the compiled statement;
// - SQLite's limits on value, statement, pattern and program size, restored
//   afterwards, and a memory budget for the whole call: compiling cannot be
//   interrupted, and a few hundred bytes of SQL can make it copy a subquery
//   or an expression exponentially many times; sorts and temporary tables
//   go to temporary files behind a small page cache, so a question over
//   millions of generated rows holds a few megabytes, and what it writes
//   to those files is bounded as its memory is (`sqlite_temp_files`);
// - a 2-second limit from the start of the call, compiling included: a
//   progress handler between steps, and a check of the deadline and of the
//   call's own cost before each call of the functions whose one call can be
//   slow (`CostlyCalls`);
// - at most 200 rows, text cut to 200 characters, blobs never copied.
#pragma once

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/store/sqlite.h"
#include "app/store/sqlite_budget.h"
#include "core/json.h"
#include "core/result.h"

namespace zuvod::advisor {

// One query result. Read back from a stored answer, every key is optional.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
  bool truncated = false;
};

inline constexpr std::size_t kMaxRows = 200;
inline constexpr std::size_t kMaxCellChars = 200;
inline constexpr std::chrono::milliseconds kStepLimit{2000};
// The clock is read every 100 virtual-machine steps: a step may call a
// function over large values (instr over two long texts is quadratic), so
// asking only every 10,000 steps let a query run for minutes. A clock read
// per 100 steps costs a few percent of a query that computes without pause.
inline constexpr int kProgressSteps = 100;
// The longest text or blob a query may read or build. The views' stored
// values are a few KB (a summary, a note), so 128 KB is far above any real
// row; and it keeps every step small that reads or writes its values once.
// The functions that take two values' lengths multiplied are bounded apart
// (`CostlyCalls`).
inline constexpr int kMaxValueBytes = 128 * 1024;
// A question's query is a few hundred bytes; 16 KB leaves room for a long
// one and keeps compiling, and every scan of ours, short.
inline constexpr std::size_t kMaxSqlBytes = 16 * 1024;
// A LIKE or GLOB costs up to the pattern's length times the text's on every
// call; a question's pattern is a word or two.
inline constexpr int kMaxPatternBytes = 100;
// The most work one call of instr or replace may take, in bytes compared:
// the places in the text times the needle's length. A needle of a few
// words in a 128 KB text is far below; a 64 KB needle in a 128 KB text is
// 4 GB, seconds of comparing. This bound is a few hundredths of a second.
inline constexpr std::int64_t kMaxSearchBytes = 128 * 1024 * 1024;
// The most work one call of trim, ltrim or rtrim with a set may take: the
// text's bytes times the set's characters, each a comparison of a few
// nanoseconds. A set of a few characters over a 128 KB text is far below;
// a 10,000-character set over it took over five seconds. This bound is a
// few hundredths of a second, and lets a 128 KB text be trimmed of a set of
// 30 characters.
inline constexpr std::int64_t kMaxTrimSteps = 4 * 1024 * 1024;
// The most work one call of json_patch may take: the patch's members times
// the target's and its own, each step a few nanoseconds. A patch of a few
// keys into a stored object of a few dozen is far below; 20,000 keys into
// 20,000 took many seconds. This bound is a few hundredths of a second, and lets
// 1,000 keys be patched into 1,000.
inline constexpr std::int64_t kMaxPatchSteps = 4 * 1024 * 1024;
// The most steps ("." or "[") a path of json_set, json_insert or
// json_replace may take. Each step of a path not yet in the value is made
// one level of SQLite's stack deeper: 30,000 steps overflowed a thread's
// 2 MB stack. SQLite reads no JSON nested deeper than 2,000 levels, so a
// longer path makes nothing a later read could take back.
inline constexpr std::int64_t kMaxJsonPathSteps = 2000;
// The largest compiled program: a query over the views compiles to a few
// hundred instructions, the widest a few thousand.
inline constexpr int kMaxProgramOps = 50'000;
// What SQLite may hold for one call, compiling included, counted as the
// heap holds it. A query over the views needs a few MB (the schema, the page
// cache, a sort's rows before they go to its temporary file).
inline constexpr std::int64_t kMemoryBudget = 64 * 1024 * 1024;
// What one call may write to temporary files, counted as written (a page
// written again counts again). A sort or a DISTINCT set over every row of
// the views is a few megabytes; a question over millions of generated rows
// wrote gigabytes within the time limit.
inline constexpr std::int64_t kTempFileBudget = 64 * 1024 * 1024;
// The page cache of the query connection and of its temporary files, each,
// in KiB: it also bounds what a sort holds in memory before it writes a run
// of rows to its file.
inline constexpr int kCacheKiB = 2048;

// The failure texts the free-question check hands to the AI.
inline constexpr std::string_view kOneSelect = "只能是一条 SELECT 语句";
inline constexpr std::string_view kViewsOnly = "只能读 v_ 开头的视图";
inline constexpr std::string_view kReadOnly = "只能是只读的 SELECT 语句";
inline constexpr std::string_view kTooSlow = "查询太慢，超过 2 秒被停下了：换一个简单些的写法";
inline constexpr std::string_view kTooLong = "查询太长了，最多 16 KB：换一个简单些的写法";
inline constexpr std::string_view kTooBig = "查询要的内存太多，被停下了：换一个简单些的写法";

// The six views a query may read, lower case.
inline constexpr std::string_view kViewNames[] = {"v_beans", "v_lots", "v_green_moves",
                                                  "v_roasts", "v_roasted_lots", "v_roasted_moves"};

// What the views read, recorded from the live schema. Names are kept in
// ASCII lower case, as SQLite compares them.
struct ViewReads {
  std::set<std::pair<std::string, std::string>> view_columns;                // (view, column)
  std::set<std::tuple<std::string, std::string, std::string>> inner_reads;  // (view, table, column)
  std::set<std::string> tables;                                              // tables some view reads
};

// Records what each of the six views reads by compiling "SELECT * FROM"
// the view on `conn`. A view that does not compile is left out.
ViewReads record_view_reads(sqlite3* conn);

// The authorizer's decision (SQLITE_OK or SQLITE_DENY) for one action.
// `ctes` are the names of the statement's own CTEs, lower case.
int read_only_rule(const ViewReads& reads, const std::set<std::string>& ctes, int action, const char* arg1,
                   const char* arg2, const char* db_name, const char* accessor);

// True for the built-in functions a query may not call (ASCII
// case-insensitive): each reaches past the views or the program.
bool refused_function(std::string_view name);

// The names of the CTEs the statement defines, lower case.
std::set<std::string> cte_names(std::string_view sql);

// True when the statement defines a CTE named like one of the views.
bool defines_view_name(std::string_view sql);

// The statement after the text checks (trimmed, trailing ";" removed), or
// the failure text.
Result<std::string> statement_text(std::string_view sql);

// The built-in functions whose single call can take a large part of a
// second or more, even with every value under the limit: instr and replace
// compare their needle at every place of the text, trim tries every
// character of its set at every character it takes off, json_patch looks
// for every member of the patch among the target's, LIKE and GLOB go by
// pattern times text, and printf's %c repeats its character one append at
// a time as often as the precision says, long after the value limit has
// stopped the text. SQLite asks the progress handler only between steps, so
// a row of such calls ran for many seconds past the limit.
//
// These are replaced on the query connection by calls that check the
// deadline and, before each call, what it would cost from its arguments:
// past the function's bound (kMaxSearchBytes, kMaxTrimSteps, kMaxPatchSteps)
// the call ends the query as the time limit does, or, for a format whose %c would write more than a value may
// hold, or a path of more than kMaxJsonPathSteps, as SQLite's "string or
// blob too big". Otherwise SQLite's own
// function runs on a private in-memory connection, so results are exactly
// SQLite's. Every other built-in function is bounded by the value limit:
// one call reads and writes at most a few values of 128 KB.
class CostlyCalls {
 public:
  // The number of checked functions (by name and number of arguments).
  static constexpr std::size_t kCount = 14;

  // Registers the checked functions on `conn`, which must outlive this.
  static Result<std::unique_ptr<CostlyCalls>> install(sqlite3* conn);
  CostlyCalls(const CostlyCalls&) = delete;
  CostlyCalls& operator=(const CostlyCalls&) = delete;

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> at) { deadline_ = at; }

 private:
  CostlyCalls() = default;
  static void call(sqlite3_context* ctx, int argc, sqlite3_value** argv);

  // One checked function: its owner, its place in the table of checked
  // functions, and SQLite's own function prepared on the private connection.
  struct Entry {
    CostlyCalls* owner = nullptr;
    std::size_t function = 0;
    std::map<int, sqlite::Statement> inner;  // by number of arguments
  };
  sqlite3_stmt* inner_call(Entry& entry, int argc);

  sqlite::Connection inner_;
  std::array<Entry, kCount> entries_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// True when the %c conversions of a printf format, taken together, would
// write more characters than a value may hold; `args` are the values after
// the format.
bool repeats_past_limit(std::string_view format, const std::vector<std::int64_t>& args);

// Runs one checked statement on `conn` with the given reads table; the
// failure is a text. Leaves no authorizer, progress handler or changed limit
// behind on any path. `costly` is the connection's checked functions, when
// it has them.
Result<Table> run_query(sqlite3* conn, const ViewReads& reads, std::string_view sql,
                        std::chrono::milliseconds step_limit = kStepLimit, CostlyCalls* costly = nullptr);

// The read-only connection, opened on first use against the store file and
// its view reads recorded again whenever the schema changed (a new store,
// a restored backup).
class QuerySandbox {
 public:
  // `step_limit` other than the usual only for tests that must see another
  // bound reached first on a slow machine.
  explicit QuerySandbox(std::filesystem::path file, std::chrono::milliseconds step_limit = kStepLimit)
      : file_(std::move(file)), step_limit_(step_limit) {}
  QuerySandbox(const QuerySandbox&) = delete;
  QuerySandbox& operator=(const QuerySandbox&) = delete;

  Result<Table> run(std::string_view sql);

 private:
  Result<bool> ready();

  std::mutex mutex_;
  std::filesystem::path file_;
  std::chrono::milliseconds step_limit_;
  sqlite::Connection conn_;
  std::unique_ptr<CostlyCalls> costly_;
  std::optional<std::int64_t> schema_version_;
  ViewReads reads_;
};

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Table);
