#include "app/store/advisor_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/unitext.h"

namespace zuvod::json {
template <>
struct Record<advisor::Table> {
  static constexpr std::string_view name = "Table";
  static constexpr auto fields =
      std::make_tuple(field("columns", &advisor::Table::columns, Need::Default),
                      field("rows", &advisor::Table::rows, Need::Default),
                      field("truncated", &advisor::Table::truncated, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Table)

namespace zuvod::advisor {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_view_name(std::string_view lowered) {
  return std::find(std::begin(kViewNames), std::end(kViewNames), lowered) != std::end(kViewNames);
}

// Aggregates, the core scalars that cannot grow a value past its inputs or
// reach outside the statement, date and time, scalar JSON, math and window
// functions. Left out on purpose: printf/format (width padding builds huge
// texts), randomblob/zeroblob, load_extension, fts3_tokenizer and the
// functions that tell about the connection or the build.
constexpr std::array kAllowedFunctions = {
    // aggregates
    "avg", "count", "group_concat", "string_agg", "max", "min", "sum", "total", "json_group_array",
    "json_group_object",
    // core scalars
    "abs", "char", "coalesce", "concat", "concat_ws", "glob", "hex", "ifnull", "iif", "instr", "length",
    "like", "likelihood", "likely", "lower", "ltrim", "nullif", "octet_length", "quote", "replace", "round",
    "rtrim", "sign", "substr", "substring", "trim", "typeof", "unhex", "unicode", "unlikely", "upper",
    // date and time
    "date", "time", "datetime", "julianday", "strftime", "unixepoch", "timediff",
    // scalar JSON
    "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object", "json_patch",
    "json_quote", "json_remove", "json_replace", "json_set", "json_type", "json_valid", "json_error_position",
    "->", "->>",
    // math
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees",
    "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh",
    "sqrt", "tan", "tanh", "trunc",
    // window functions
    "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
    "last_value", "nth_value"};

// ---- the CTE-name check: a small tokenizer that knows SQLite's quoting ----

struct Token {
  enum Kind { Name, Punct, Other } kind;
  std::string text;  // lower-cased name or the punctuation character
};

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::vector<Token> tokens_of(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto quoted = [&](char close) {
    std::string body;
    ++i;
    while (i < n) {
      if (sql[i] == close) {
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          body += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      body += sql[i++];
    }
    return body;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '\'') {
      quoted('\'');
      out.push_back({Token::Other, {}});
    } else if (c == '"' || c == '`') {
      out.push_back({Token::Name, lower(quoted(static_cast<char>(c)))});
    } else if (c == '[') {
      out.push_back({Token::Name, lower(quoted(']'))});
    } else if (word_char(c)) {
      const std::size_t start = i;
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      out.push_back({Token::Name, lower(sql.substr(start, i - start))});
    } else {
      out.push_back({Token::Punct, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

bool is_punct(const std::vector<Token>& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Punct && t[i].text[0] == c;
}
bool is_word(const std::vector<Token>& t, std::size_t i, std::string_view w) {
  return i < t.size() && t[i].kind == Token::Name && t[i].text == w;
}

// ---- hooks and limits that must not outlive one statement ----

// Sets the statement's limits and puts the old ones back on every path.
class Limits {
 public:
  explicit Limits(sqlite3* conn) : conn_(conn) {
    for (auto& [id, value, old] : limits_) old = sqlite3_limit(conn_, id, value);
  }
  ~Limits() {
    for (auto& [id, value, old] : limits_) sqlite3_limit(conn_, id, old);
  }
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

 private:
  sqlite3* conn_;
  // 100 result columns are plenty for the widest view.
  std::array<std::tuple<int, int, int>, 3> limits_{{{SQLITE_LIMIT_LENGTH, kMaxValueBytes, 0},
                                                    {SQLITE_LIMIT_SQL_LENGTH, 100'000, 0},
                                                    {SQLITE_LIMIT_COLUMN, 100, 0}}};
};

// The authorizer from construction and the progress handler from start()
// until destruction. Declared before the statement, so the statement is
// finalised while both are still in place.
class Hooks {
 public:
  Hooks(sqlite3* conn, const ViewReads& reads, std::set<std::string> ctes)
      : conn_(conn), reads_(reads), ctes_(std::move(ctes)) {
    sqlite3_set_authorizer(conn_, &Hooks::authorize, this);
  }
  ~Hooks() {
    sqlite3_progress_handler(conn_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(conn_, nullptr, nullptr);
  }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // SQLite reports a denied read as SQLITE_AUTH but a denied function, or
  // a denial inside a table-valued function, as a plain error; the rule
  // remembers its own answer instead.
  bool denied() const { return denied_; }
  // The function named by the first denial, when that denial was a call.
  const std::optional<std::string>& refused_function() const { return refused_function_; }

  void start(std::chrono::milliseconds limit) {
    started_ = std::chrono::steady_clock::now();
    limit_ = limit;
    sqlite3_progress_handler(conn_, kProgressSteps, &Hooks::progress, this);
  }

 private:
  static int authorize(void* self, int action, const char* a1, const char* a2, const char* db, const char* by) {
    auto* h = static_cast<Hooks*>(self);
    const int decision = read_only_rule(h->reads_, h->ctes_, action, a1, a2, db, by);
    if (decision != SQLITE_OK && !h->denied_) {
      h->denied_ = true;
      if (action == SQLITE_FUNCTION && a2) h->refused_function_ = a2;
    }
    return decision;
  }
  static int progress(void* self) {
    auto* h = static_cast<Hooks*>(self);
    return std::chrono::steady_clock::now() - h->started_ > h->limit_ ? 1 : 0;
  }

  sqlite3* conn_;
  const ViewReads& reads_;
  std::set<std::string> ctes_;
  bool denied_ = false;
  std::optional<std::string> refused_function_;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::milliseconds limit_{kStepLimit};
};

struct Finalizer {
  sqlite3_stmt* stmt = nullptr;
  ~Finalizer() { sqlite3_finalize(stmt); }
};

json::Value rendered(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return json::Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, col);
      if (!std::isfinite(v)) return nullptr;
      // Past 1e15 there is no fourth decimal to round, and scaling could overflow.
      if (std::fabs(v) >= 1e15) return v;
      return std::round(v * 10'000.0) / 10'000.0;
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const std::string text = unitext::repair(std::string_view(bytes ? bytes : "", sqlite3_column_bytes(stmt, col)));
      return unitext::limit_chars(unitext::trim(text), kMaxCellChars);
    }
    case SQLITE_BLOB:
      return "\u2026";
    default:
      return nullptr;
  }
}

std::string compile_failure(sqlite3* conn, int rc, const Hooks& hooks, const std::string& text) {
  // The repair round needs to know which call to drop, not to be told
  // about views it already reads.
  if (hooks.refused_function()) return function_refusal(*hooks.refused_function());
  if (hooks.denied() || (rc & 0xFF) == SQLITE_AUTH) return std::string(kViewsOnly);
  std::string message = sqlite3_errmsg(conn);
  const int offset = sqlite3_error_offset(conn);
  if ((rc & 0xFF) == SQLITE_ERROR && offset >= 0) return fmt::format("{} in {} at offset {}", message, text, offset);
  return message;
}

struct Recorder {
  std::string view;
  ViewReads* reads;
};

int record(void* self, int action, const char* a1, const char* a2, const char*, const char* by) {
  auto* r = static_cast<Recorder*>(self);
  if (action != SQLITE_READ || !a1 || !a2) return SQLITE_OK;
  const std::string table = lower(a1);
  const std::string column = lower(a2);
  if (!by) {
    if (table == r->view) r->reads->view_columns.emplace(table, column);
    return SQLITE_OK;
  }
  if (!is_view_name(table)) r->reads->tables.insert(table);
  r->reads->inner_reads.emplace(lower(by), table, column);
  return SQLITE_OK;
}

}  // namespace

std::string function_refusal(std::string_view name) {
  return fmt::format("函数 {} 不能用：只能用常见的聚合、文本、日期时间、JSON、数学和窗口函数，请换一种写法", name);
}

bool allowed_function(std::string_view name) {
  const std::string l = lower(name);
  return std::find(kAllowedFunctions.begin(), kAllowedFunctions.end(), l) != kAllowedFunctions.end();
}

ViewReads record_view_reads(sqlite3* conn) {
  ViewReads reads;
  for (std::string_view view : kViewNames) {
    Recorder recorder{std::string(view), &reads};
    sqlite3_set_authorizer(conn, &record, &recorder);
    Finalizer stmt;
    const std::string sql = fmt::format("SELECT * FROM \"{}\"", view);
    sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt.stmt, nullptr);
    sqlite3_set_authorizer(conn, nullptr, nullptr);
  }
  return reads;
}

int read_only_rule(const ViewReads& reads, const std::set<std::string>& ctes, int action, const char* arg1,
                   const char* arg2, const char* db_name, const char* accessor) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return arg2 && allowed_function(arg2) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_READ: {
      if (!arg1 || !arg2) return SQLITE_DENY;
      if (db_name && lower(db_name) != "main") return SQLITE_DENY;
      const std::string table = lower(arg1);
      const std::string column = lower(arg2);
      if (is_view_name(table)) {
        return column.empty() || reads.view_columns.contains({table, column}) ? SQLITE_OK : SQLITE_DENY;
      }
      // An empty column is count(*): allowed on a table some view reads, and
      // on the statement's own CTEs (whose reads are checked one by one).
      if (column.empty()) return reads.tables.contains(table) || ctes.contains(table) ? SQLITE_OK : SQLITE_DENY;
      if (!accessor) return SQLITE_DENY;
      const std::string by = lower(accessor);
      return is_view_name(by) && reads.inner_reads.contains({by, table, column}) ? SQLITE_OK : SQLITE_DENY;
    }
    default:
      return SQLITE_DENY;
  }
}

namespace {

// Skips a parenthesised group starting at `i` ("(" … ")"); returns the index
// after it, or t.size() when it never closes.
std::size_t after_group(const std::vector<Token>& t, std::size_t i) {
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (is_punct(t, i, '(')) ++depth;
    if (is_punct(t, i, ')') && --depth == 0) return i + 1;
  }
  return t.size();
}

// True when the tokens from `j` read "AS [NOT] [MATERIALIZED] (".
bool cte_body_at(const std::vector<Token>& t, std::size_t j) {
  if (!is_word(t, j, "as")) return false;
  ++j;
  if (is_word(t, j, "not")) ++j;
  if (is_word(t, j, "materialized")) ++j;
  return is_punct(t, j, '(');
}

}  // namespace

std::set<std::string> cte_names(std::string_view sql) {
  const std::vector<Token> t = tokens_of(sql);
  std::set<std::string> names;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Name) continue;
    const std::size_t j = is_punct(t, i + 1, '(') ? after_group(t, i + 1) : i + 1;
    if (cte_body_at(t, j)) names.insert(t[i].text);
  }
  return names;
}

bool defines_view_name(std::string_view sql) {
  const std::vector<Token> t = tokens_of(sql);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Name || !is_view_name(t[i].text)) continue;
    // A view name is never followed by "(" outside a CTE's column list.
    if (is_punct(t, i + 1, '(') || cte_body_at(t, i + 1)) return true;
  }
  return false;
}

Result<std::string> statement_text(std::string_view sql) {
  std::string_view text = unitext::trim(sql);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  text = unitext::trim(text);
  // The first word ends at the first white-space character.
  std::size_t end = 0;
  const std::u32string chars = unitext::decode(text);
  std::u32string first;
  for (char32_t c : chars) {
    if (unitext::is_white(c)) break;
    first.push_back(c);
    ++end;
  }
  const std::string word = lower(unitext::encode(first));
  if (word != "select" && word != "with") return err(std::string(kOneSelect));
  if (text.find(';') != std::string_view::npos) return err(std::string(kOneSelect));
  return std::string(text);
}

Result<Table> run_query(sqlite3* conn, const ViewReads& reads, std::string_view sql,
                        std::chrono::milliseconds step_limit) {
  const std::string text = TRY(statement_text(sql));
  if (defines_view_name(text)) return err(std::string(kViewsOnly));

  Limits limits(conn);
  Hooks hooks(conn, reads, cte_names(text));
  Finalizer stmt;
  const int rc = sqlite3_prepare_v2(conn, text.data(), static_cast<int>(text.size()), &stmt.stmt, nullptr);
  if (rc != SQLITE_OK) return err(compile_failure(conn, rc, hooks, text));
  if (!stmt.stmt) return err(std::string(kOneSelect));
  if (!sqlite3_stmt_readonly(stmt.stmt)) return err(std::string(kReadOnly));

  Table table;
  const int columns = sqlite3_column_count(stmt.stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.stmt, i);
    table.columns.emplace_back(name ? name : "");
  }

  hooks.start(step_limit);
  if (const int params = sqlite3_bind_parameter_count(stmt.stmt); params > 0) {
    return err(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, params));
  }
  for (;;) {
    const int step = sqlite3_step(stmt.stmt);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      if ((step & 0xFF) == SQLITE_INTERRUPT) return err(std::string(kTooSlow));
      return err(std::string(sqlite3_errmsg(conn)));
    }
    if (table.rows.size() == kMaxRows) {
      table.truncated = true;
      break;
    }
    std::vector<json::Value> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(rendered(stmt.stmt, i));
    table.rows.push_back(std::move(row));
  }
  return table;
}

Result<bool> QuerySandbox::ready() {
  if (!conn_) {
    auto opened = sqlite::Connection::open(file_.string(), SQLITE_OPEN_READONLY);
    if (!opened) return err(opened.error().display());
    sqlite3* c = opened->handle();
    sqlite3_busy_timeout(c, 2000);
    sqlite3_db_config(c, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(c, SQLITE_LIMIT_ATTACHED, 0);
    if (auto s = opened->exec("PRAGMA query_only=1"); !s) return err(s.error().display());
    conn_ = std::move(opened).value();
    schema_version_.reset();
  }
  // A statement that checks the schema cookie makes the connection drop a
  // stale schema, so the views are compiled as they now are.
  if (auto s = conn_.exec("SELECT count(*) FROM sqlite_master"); !s) return err(s.error().display());
  auto version = conn_.prepare("PRAGMA schema_version");
  if (!version) return err(version.error().display());
  auto row = version->step();
  if (!row) return err(row.error().display());
  const std::int64_t current = *row ? version->int64(0).value_or(0) : 0;
  if (schema_version_ != current) {
    reads_ = record_view_reads(conn_.handle());
    schema_version_ = current;
  }
  return true;
}

Result<Table> QuerySandbox::run(std::string_view sql) {
  std::lock_guard lock(mutex_);
  TRY(ready());
  return run_query(conn_.handle(), reads_, sql);
}

}  // namespace zuvod::advisor
