#include "app/store/advisor_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/store/sqlite_temp_files.h"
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

// Built-in functions a query may not call, lower case, each for what it
// reaches: load_extension loads a library into the program; fts3_tokenizer
// hands out, and with two arguments takes, a pointer to native code (this
// SQLite is built with the two-argument form on); rtreecheck reads the
// tables its arguments name; sqlite_log writes into the program's log.
constexpr std::array kRefusedFunctions = {"load_extension", "fts3_tokenizer", "rtreecheck", "sqlite_log"};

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
  std::array<std::tuple<int, int, int>, 5> limits_{{{SQLITE_LIMIT_LENGTH, kMaxValueBytes, 0},
                                                    {SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxSqlBytes), 0},
                                                    {SQLITE_LIMIT_COLUMN, 100, 0},
                                                    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes, 0},
                                                    {SQLITE_LIMIT_VDBE_OP, kMaxProgramOps, 0}}};
};

// The authorizer, the progress handler and the checked functions' deadline
// from construction until destruction. Declared before the statement, so
// the statement is finalised while all are still in place.
class Hooks {
 public:
  Hooks(sqlite3* conn, const ViewReads& reads, std::set<std::string> ctes,
        std::chrono::steady_clock::time_point deadline, CostlyCalls* costly)
      : conn_(conn), reads_(reads), ctes_(std::move(ctes)), deadline_(deadline), costly_(costly) {
    sqlite3_set_authorizer(conn_, &Hooks::authorize, this);
    sqlite3_progress_handler(conn_, kProgressSteps, &Hooks::progress, this);
    if (costly_) costly_->set_deadline(deadline_);
  }
  ~Hooks() {
    if (costly_) costly_->set_deadline(std::nullopt);
    sqlite3_progress_handler(conn_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(conn_, nullptr, nullptr);
  }
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // SQLite reports a denied read as SQLITE_AUTH but a denied function, or
  // a denial inside a table-valued function, as a plain error; the rule
  // remembers its own answer instead.
  bool denied() const { return denied_; }
  bool past_deadline() const { return std::chrono::steady_clock::now() > deadline_; }

 private:
  static int authorize(void* self, int action, const char* a1, const char* a2, const char* db, const char* by) {
    auto* h = static_cast<Hooks*>(self);
    const int decision = read_only_rule(h->reads_, h->ctes_, action, a1, a2, db, by);
    if (decision != SQLITE_OK) h->denied_ = true;
    return decision;
  }
  static int progress(void* self) { return static_cast<Hooks*>(self)->past_deadline() ? 1 : 0; }

  sqlite3* conn_;
  const ViewReads& reads_;
  std::set<std::string> ctes_;
  std::chrono::steady_clock::time_point deadline_;
  CostlyCalls* costly_;
  bool denied_ = false;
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

bool refused_function(std::string_view name) {
  const std::string l = lower(name);
  return std::find(kRefusedFunctions.begin(), kRefusedFunctions.end(), l) != kRefusedFunctions.end();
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
      return arg2 && !refused_function(arg2) ? SQLITE_OK : SQLITE_DENY;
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

// For each "(" token, the index after its ")" (t.size() when it never
// closes), found in one pass so that a text of many groups costs no more
// than a text of one.
std::vector<std::size_t> group_ends(const std::vector<Token>& t) {
  std::vector<std::size_t> ends(t.size(), t.size());
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_punct(t, i, '(')) open.push_back(i);
    if (is_punct(t, i, ')') && !open.empty()) {
      ends[open.back()] = i + 1;
      open.pop_back();
    }
  }
  return ends;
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
  const std::vector<std::size_t> ends = group_ends(t);
  std::set<std::string> names;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Name) continue;
    const std::size_t j = is_punct(t, i + 1, '(') ? ends[i + 1] : i + 1;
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

namespace {

// The failure text of a statement that failed to compile or step: running
// out of budget or program size is told apart from SQLite's other failures,
// which the repair round reads as they are.
std::optional<std::string> bound_failure(int rc, const sqlite::MemoryBudget& budget,
                                         const sqlite::TempFileBudget& temp) {
  if ((rc & 0xFF) == SQLITE_INTERRUPT) return std::string(kTooSlow);
  if ((rc & 0xFF) == SQLITE_NOMEM || budget.exhausted() || temp.exhausted()) return std::string(kTooBig);
  return std::nullopt;
}

}  // namespace

Result<Table> run_query(sqlite3* conn, const ViewReads& reads, std::string_view sql,
                        std::chrono::milliseconds step_limit, CostlyCalls* costly) {
  // Compiling cannot be interrupted, so the whole call is timed from here.
  const auto deadline = std::chrono::steady_clock::now() + step_limit;
  if (sql.size() > kMaxSqlBytes) return err(std::string(kTooLong));
  const std::string text = TRY(statement_text(sql));
  if (defines_view_name(text)) return err(std::string(kViewsOnly));

  // Declared first, so it covers every allocation up to the statement's end.
  sqlite::MemoryBudget budget(kMemoryBudget);
  sqlite::TempFileBudget temp(kTempFileBudget);
  Limits limits(conn);
  Hooks hooks(conn, reads, cte_names(text), deadline, costly);
  Finalizer stmt;
  const int rc = sqlite3_prepare_v2(conn, text.data(), static_cast<int>(text.size()), &stmt.stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (auto bound = bound_failure(rc, budget, temp)) return err(std::move(*bound));
    return err(compile_failure(conn, rc, hooks, text));
  }
  if (!stmt.stmt) return err(std::string(kOneSelect));
  if (!sqlite3_stmt_readonly(stmt.stmt)) return err(std::string(kReadOnly));
  if (hooks.past_deadline()) return err(std::string(kTooSlow));

  Table table;
  const int columns = sqlite3_column_count(stmt.stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.stmt, i);
    table.columns.emplace_back(name ? name : "");
  }

  if (const int params = sqlite3_bind_parameter_count(stmt.stmt); params > 0) {
    return err(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 0, params));
  }
  for (;;) {
    const int step = sqlite3_step(stmt.stmt);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      if (auto bound = bound_failure(step, budget, temp)) return err(std::move(*bound));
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

namespace {

// What one call of a checked function would cost, judged from its arguments
// before it runs.
enum class Cost { Bounded, TooSlow, TooBig };

// A text argument as SQLite's functions read it: up to its first NUL.
std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!text) return {};
  const std::string_view all(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  return all.substr(0, all.find('\0'));
}

bool either_null(sqlite3_value** argv) {
  return sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL;
}

// instr and replace compare the second argument at every place of the
// first: at worst its whole length at each.
Cost search_cost(int, sqlite3_value** argv) {
  if (either_null(argv)) return Cost::Bounded;
  const std::int64_t text = sqlite3_value_bytes(argv[0]);
  const std::int64_t needle = sqlite3_value_bytes(argv[1]);
  const std::int64_t places = std::max<std::int64_t>(text - needle + 1, 0);
  return places * needle > kMaxSearchBytes ? Cost::TooSlow : Cost::Bounded;
}

// The characters of a text as SQLite steps over them (SQLITE_SKIP_UTF8).
std::int64_t sqlite_chars(std::string_view text) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (static_cast<unsigned char>(text[i++]) < 0xc0) continue;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return count;
}

// trim, ltrim and rtrim try every character of the set, one after another,
// at each character they take off the text, which may be all of it.
Cost trim_cost(int, sqlite3_value** argv) {
  if (either_null(argv)) return Cost::Bounded;
  const std::int64_t set = sqlite_chars(text_of(argv[1]));
  const std::int64_t text = sqlite3_value_bytes(argv[0]);
  return text * set > kMaxTrimSteps ? Cost::TooSlow : Cost::Bounded;
}

// json_patch looks for each member of the patch among the target's members
// at its level, and for each member it adds marks the nulls of the whole
// patch object again: at worst the patch's members times the target's and
// its own. Every member is followed by a colon, so counting colons counts
// members from above.
Cost patch_cost(int, sqlite3_value** argv) {
  auto members = [](sqlite3_value* value) {
    const std::string_view text = text_of(value);
    return static_cast<std::int64_t>(std::count(text.begin(), text.end(), ':'));
  };
  const std::int64_t patch = members(argv[1]);
  return patch * (members(argv[0]) + patch) > kMaxPatchSteps ? Cost::TooSlow : Cost::Bounded;
}

// printf and format: what every %c of the format writes, taken together.
Cost format_cost(int argc, sqlite3_value** argv) {
  if (argc == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL) return Cost::Bounded;
  const std::string_view format = text_of(argv[0]);
  std::vector<std::int64_t> args;
  for (int i = 1; i < argc; ++i) args.push_back(sqlite3_value_int64(argv[i]));
  return repeats_past_limit(format, args) ? Cost::TooBig : Cost::Bounded;
}

// json_set, json_insert and json_replace: the steps of each path, every
// second argument from the first.
Cost path_cost(int argc, sqlite3_value** argv) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view path = text_of(argv[i]);
    const auto steps = std::count_if(path.begin(), path.end(), [](char c) { return c == '.' || c == '['; });
    if (steps > kMaxJsonPathSteps) return Cost::TooBig;
  }
  return Cost::Bounded;
}

struct CostlyFunction {
  const char* name;
  int args;  // -1: any number
  Cost (*cost)(int argc, sqlite3_value** argv);  // nullptr: bounded by the limits on values and patterns
};
// LIKE and GLOB reach their functions with the pattern first; their cost,
// the pattern's length times the text's, is bounded by the two limits.
constexpr std::array<CostlyFunction, 14> kCostlyFunctions = {{{"instr", 2, &search_cost},
                                                             {"replace", 3, &search_cost},
                                                             {"like", 2, nullptr},
                                                             {"like", 3, nullptr},
                                                             {"glob", 2, nullptr},
                                                             {"printf", -1, &format_cost},
                                                             {"format", -1, &format_cost},
                                                             {"trim", 2, &trim_cost},
                                                             {"ltrim", 2, &trim_cost},
                                                             {"rtrim", 2, &trim_cost},
                                                             {"json_patch", 2, &patch_cost},
                                                             {"json_set", -1, &path_cost},
                                                             {"json_insert", -1, &path_cost},
                                                             {"json_replace", -1, &path_cost}}};
static_assert(kCostlyFunctions.size() == CostlyCalls::kCount);

// A width or precision taken from an argument, as SQLite reads it: a C int,
// the low 32 bits of the argument's 64.
std::int32_t low_32_bits(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xffff'ffffu));
}

}  // namespace

// The format is read as SQLite 3.40 reads it (sqlite3_str_vappendf), only
// as far as deciding which argument each conversion takes and how many
// characters each %c writes: %n and %% take none, and SQLite stops at a
// conversion it does not know. The %c of one format are counted together:
// SQLite appends a repeated character one at a time and goes on after the
// text has passed the value limit, so many short repeats cost as much as
// one long one.
bool repeats_past_limit(std::string_view format, const std::vector<std::int64_t>& args) {
  const std::string_view f = format.substr(0, format.find('\0'));
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : '\0'; };
  std::size_t next = 0;  // the next argument a conversion takes
  // A missing argument reads as 0.
  auto int_arg = [&] { return next < args.size() ? low_32_bits(static_cast<std::uint64_t>(args[next++])) : 0; };
  auto skip_arg = [&] { next = std::min(next + 1, args.size()); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::int64_t written = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      i = f.find('%', i);
      if (i == std::string_view::npos) break;
    }
    char c = at(++i);
    if (c == '\0') break;
    std::int32_t precision = -1;
    bool done = false;
    do {
      switch (c) {
        case '-': case '+': case ' ': case '#': case '!': case '0': case ',':
          break;
        case 'l':
          c = at(++i);
          if (c == 'l') c = at(++i);
          done = true;
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          // A width only pads, once, so its value does not matter here.
          for (c = at(++i); digit(c); c = at(++i)) {
          }
          if (c != '.' && c != 'l') {
            done = true;
          } else {
            --i;
          }
          break;
        case '*':
          (void)int_arg();
          if ((c = at(i + 1)) != '.' && c != 'l') {
            c = at(++i);
            done = true;
          }
          break;
        case '.':
          c = at(++i);
          if (c == '*') {
            const std::int32_t p = int_arg();
            precision = p >= 0 ? p : (p >= -2147483647 ? -p : -1);
            c = at(++i);
          } else {
            std::uint32_t p = 0;
            for (; digit(c); c = at(++i)) p = p * 10 + static_cast<std::uint32_t>(c - '0');
            precision = static_cast<std::int32_t>(p & 0x7fff'ffffu);
          }
          if (c == 'l') {
            --i;
          } else {
            done = true;
          }
          break;
        default:
          done = true;
      }
    } while (!done && (c = at(++i)) != '\0');
    switch (c) {
      case 'c':
        skip_arg();
        written += std::max<std::int32_t>(precision, 1);
        if (written > kMaxValueBytes) return true;
        break;
      case 'd': case 'i': case 'r': case 'u': case 'o': case 'x': case 'X': case 'p':
      case 'f': case 'e': case 'E': case 'g': case 'G':
      case 's': case 'z': case 'q': case 'Q': case 'w':
        skip_arg();
        break;
      case 'n': case '%':
        break;
      default:
        return false;
    }
    ++i;
  }
  return false;
}

Result<std::unique_ptr<CostlyCalls>> CostlyCalls::install(sqlite3* conn) {
  std::unique_ptr<CostlyCalls> calls(new CostlyCalls());
  auto inner = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!inner) return err(inner.error().display());
  calls->inner_ = std::move(inner).value();
  sqlite3_limit(calls->inner_.handle(), SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(calls->inner_.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes);
  for (std::size_t i = 0; i < kCostlyFunctions.size(); ++i) {
    const CostlyFunction& function = kCostlyFunctions[i];
    Entry& entry = calls->entries_[i];
    entry.owner = calls.get();
    entry.function = i;
    const int rc =
        sqlite3_create_function_v2(conn, function.name, function.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   &entry, &CostlyCalls::call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return err(std::string(sqlite3_errmsg(conn)));
  }
  return calls;
}

sqlite3_stmt* CostlyCalls::inner_call(Entry& entry, int argc) {
  if (auto found = entry.inner.find(argc); found != entry.inner.end()) return found->second.handle();
  std::string sql = fmt::format("SELECT {}(", kCostlyFunctions[entry.function].name);
  for (int i = 1; i <= argc; ++i) sql += fmt::format("{}?{}", i > 1 ? ", " : "", i);
  auto prepared = inner_.prepare(sql + ")");
  if (!prepared) return nullptr;
  return entry.inner.emplace(argc, std::move(prepared).value()).first->second.handle();
}

void CostlyCalls::call(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* entry = static_cast<Entry*>(sqlite3_user_data(ctx));
  CostlyCalls& self = *entry->owner;
  if (self.deadline_ && std::chrono::steady_clock::now() > *self.deadline_) {
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    return;
  }
  const auto cost = kCostlyFunctions[entry->function].cost;
  switch (cost ? cost(argc, argv) : Cost::Bounded) {
    case Cost::Bounded:
      break;
    case Cost::TooSlow:
      sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
      return;
    case Cost::TooBig:
      sqlite3_result_error_toobig(ctx);
      return;
  }
  sqlite3_stmt* inner = self.inner_call(*entry, argc);
  if (!inner) {
    sqlite3_result_error(ctx, sqlite3_errmsg(self.inner_.handle()), -1);
    return;
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(inner, i + 1, argv[i]);
  const int rc = sqlite3_step(inner);
  if (rc == SQLITE_ROW) {
    sqlite3_result_value(ctx, sqlite3_column_value(inner, 0));
  } else {
    sqlite3_result_error(ctx, sqlite3_errmsg(self.inner_.handle()), -1);
    sqlite3_result_error_code(ctx, sqlite3_extended_errcode(self.inner_.handle()));
  }
  sqlite3_reset(inner);
  sqlite3_clear_bindings(inner);
}

Result<bool> QuerySandbox::ready() {
  if (!conn_) {
    // Its temporary files are counted against each question's bound.
    const char* vfs = sqlite::counted_temp_vfs();
    if (!vfs) return err(std::string("no VFS to count temporary files with"));
    auto opened = sqlite::Connection::open(file_.string(), SQLITE_OPEN_READONLY, vfs);
    if (!opened) return err(opened.error().display());
    sqlite3* c = opened->handle();
    sqlite3_busy_timeout(c, 2000);
    sqlite3_db_config(c, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(c, SQLITE_LIMIT_ATTACHED, 0);
    if (auto s = opened->exec("PRAGMA query_only=1"); !s) return err(s.error().display());
    // Sorts, window partitions, DISTINCT sets and materialised subqueries
    // go to temporary files behind a small page cache (SQLite makes them
    // private and removes them as it opens them). Held in memory, a window
    // over two million rows filled the budget and left the heap around it
    // half as large again; on file it holds a few megabytes, and the budget
    // is left to bound what cannot spill (a compile, values being built).
    // The sort's helper threads stay off: what they took, and what they
    // wrote to their files, would be counted on no budget.
    if (auto s = opened->exec(fmt::format("PRAGMA temp_store=FILE; PRAGMA threads=0; PRAGMA cache_size=-{0}; "
                                          "PRAGMA temp.cache_size=-{0}",
                                          kCacheKiB));
        !s)
      return err(s.error().display());
    auto costly = CostlyCalls::install(c);
    if (!costly) return err(std::move(costly).error());
    costly_ = std::move(costly).value();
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
  return run_query(conn_.handle(), reads_, sql, step_limit_, costly_.get());
}

}  // namespace zuvod::advisor
