/*
 * Opens the SQLite store, brings its schema up to date, and provides transactions, settings and
 * the AI call log on top of it. Db::open makes the file private, configures the connection and
 * runs migrate before it hands out the Db, so callers meet the tables and columns already in
 * place. Migration runs on each open, and its steps leave finished work alone. Transactions nest
 * through the depth counter kept in the Db: the outermost is a real transaction and inner ones are
 * savepoints, so they must end in the reverse order of their start. SQL failures come back as
 * AppResult or AppStatus values.
 */
#include "app/db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zuvod::json {
// The two averages are optional because ai_usage_since yields NULL for a task that has no
// successful call, or none with a first_ms.
template <>
struct Record<TaskUsage> {
  static constexpr std::string_view name = "TaskUsage";
  static constexpr auto fields = std::make_tuple(
      field("task", &TaskUsage::task), field("calls", &TaskUsage::calls),
      field("input_tokens", &TaskUsage::input_tokens), field("output_tokens", &TaskUsage::output_tokens),
      field("avg_ms", &TaskUsage::avg_ms, Need::Optional), field("avg_first_ms", &TaskUsage::avg_first_ms, Need::Optional));
};
}  // namespace zuvod::json
ZUVOD_JSON_RECORD(zuvod::TaskUsage)

namespace zuvod::db {

AppResult<json::Value> read_value(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return err_of(AppError::json(std::move(doc).error()));
  return std::move(doc->value);
}

// dump can throw, for instance on a value it cannot encode; the catch turns that into the same
// kind of error read_value returns, so callers need no try block.
AppResult<std::string> write_value(const json::Value& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

}  // namespace zuvod::db

namespace zuvod {

namespace {

// Creation order matters only for reading the schema; every statement is
// idempotent. Columns added later in the store's life are not here: they are
// added by add_missing_columns so old and new files end up alike.
constexpr std::string_view kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS beans (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  info TEXT NOT NULL,
  calibration TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plans (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  flavor TEXT NOT NULL,
  batch_g REAL NOT NULL,
  base_plan TEXT NOT NULL,
  plan TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS plans_bean ON plans(bean_id, version);
CREATE TABLE IF NOT EXISTS roasts (
  id TEXT PRIMARY KEY,
  number INTEGER NOT NULL,
  bean_id TEXT,
  plan_id TEXT,
  created_at TEXT NOT NULL,
  batch_g REAL,
  flavor TEXT,
  plan TEXT,
  device TEXT,
  samples TEXT NOT NULL,
  events TEXT NOT NULL,
  controls TEXT NOT NULL,
  summary TEXT NOT NULL,
  cupping TEXT,
  calibration TEXT
);
CREATE INDEX IF NOT EXISTS roasts_bean ON roasts(bean_id, number);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ai_calls (
  id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL,
  task TEXT NOT NULL,
  model TEXT NOT NULL,
  ok INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  trace_id TEXT,
  error TEXT
);
)sql";

// The id columns that point to other tables declare no REFERENCES, so SQLite does not check them
// even with foreign_keys on; code that deletes a bean, lot or roast has to deal with the dependent
// rows itself. stock_moves repeats the lot's bean_id so that moves_bean can find a bean's moves by
// time without a join.
constexpr std::string_view kGreenStockTables = R"sql(
CREATE TABLE IF NOT EXISTS lots (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  supplier TEXT NOT NULL DEFAULT '',
  received_on TEXT NOT NULL,
  price_per_kg REAL,
  extra_cost REAL,
  moisture REAL,
  density REAL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  closed_at TEXT
);
CREATE INDEX IF NOT EXISTS lots_bean ON lots(bean_id, received_on);
CREATE TABLE IF NOT EXISTS stock_moves (
  id TEXT PRIMARY KEY,
  lot_id TEXT NOT NULL,
  bean_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  grams REAL NOT NULL,
  roast_id TEXT,
  note TEXT NOT NULL DEFAULT '',
  short_g REAL,
  undoes TEXT,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS moves_lot ON stock_moves(lot_id);
CREATE INDEX IF NOT EXISTS moves_bean ON stock_moves(bean_id, created_at);
CREATE INDEX IF NOT EXISTS moves_roast ON stock_moves(roast_id);
)sql";

// UNIQUE on roast_id allows at most one roasted lot per roast. SQLite counts NULLs as distinct, so
// the number of lots without a roast is not limited.
constexpr std::string_view kRoastedStockTables = R"sql(
CREATE TABLE IF NOT EXISTS roasted_lots (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  roast_id TEXT UNIQUE,
  roasted_at TEXT NOT NULL,
  green_g REAL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS roasted_lots_bean ON roasted_lots(bean_id, roasted_at);
CREATE TABLE IF NOT EXISTS roasted_moves (
  id TEXT PRIMARY KEY,
  lot_id TEXT NOT NULL,
  bean_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  grams REAL NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  undoes TEXT,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS roasted_moves_lot ON roasted_moves(lot_id);
CREATE INDEX IF NOT EXISTS roasted_moves_bean ON roasted_moves(bean_id, created_at);
)sql";

// The samples, events and controls columns hold ~150 KB per roast and come
// before the small columns, so reading a summary through the table walks
// every roast's overflow pages. These indexes let the history, the note
// queries and the bean list read only what they show. They need the added
// columns, so they come after them.
constexpr std::string_view kReadIndexes = R"sql(
CREATE INDEX IF NOT EXISTS roasts_listing ON roasts(created_at, number, id, bean_id, plan_id, batch_g, flavor,
  summary, cupping, calibration, outcome, source, device);
CREATE INDEX IF NOT EXISTS roasts_bean_created ON roasts(bean_id, created_at);
)sql";

// The three strings are pasted into the ALTER TABLE text, since SQL cannot bind identifiers or
// types as parameters. They must therefore stay constants from this code.
struct AddedColumn {
  std::string_view table, column, type;
};

// None of the types carries NOT NULL or a default, so rows that exist when a column is added read
// NULL there, and readers must accept that. The array size has to grow with each new entry.
// outcome and source are also used by the roasts_listing index, so removing them here would make
// that index fail on a new store.
constexpr std::array<AddedColumn, 12> kAddedColumns{{
    {"roasts", "outcome", "TEXT"},
    {"roasts", "source", "TEXT"},
    {"beans", "stock_g", "REAL"},
    {"beans", "green_price", "REAL"},
    {"beans", "low_stock_g", "REAL"},
    {"beans", "current_lot", "TEXT"},
    {"beans", "roast_use", "TEXT"},
    {"beans", "rest_days", "INTEGER"},
    {"beans", "peak_days", "INTEGER"},
    {"beans", "roasted_min_g", "REAL"},
    {"ai_calls", "first_ms", "INTEGER"},
    {"plans", "lot", "TEXT"},
}};

// Tightens an existing file to owner-only access; a file we cannot change
// is left to SQLite to report when it opens it.
void restrict_to_owner(const std::filesystem::path& p) {
  // Only regular files with some group or other permission are changed. The mask keeps the owner's
  // bits and drops the rest: 0644 & 077 is 044, so the mode becomes 0644 & 0700 = 0600.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    ::chmod(p.c_str(), st.st_mode & 0700);
}

// The database holds roasts, notes, the AI log and sync state: create it
// owner-only before SQLite does (SQLite would use 0644 less the umask, and
// its -wal and -shm files copy the database file's mode).
void prepare_private_file(const std::filesystem::path& file) {
  // There is no O_TRUNC, so an existing database keeps its contents. The 0600 mode applies only
  // when this call creates the file, which is why an older file still goes through
  // restrict_to_owner below.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // Side files left by an earlier run keep the mode they had, so they are tightened as well; one
  // that does not exist fails the stat and is passed over.
  for (const char* suffix : {"", "-wal", "-shm"}) restrict_to_owner(file.string() + suffix);
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Digits only, at least one; returns false when anything else is there.
bool parse_number(std::string_view s, long& out) {
  // Nine digits at most keep the sum below from overflowing even a 32-bit long: 999,999,999 is
  // less than 2,147,483,647.
  if (s.empty() || s.size() > 9) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "%Y-%m-%d" as a strict calendar date (month and day may have one digit).
std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
  const auto first = s.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = s.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view ys = s.substr(0, first);
  bool negative = false;
  if (!ys.empty() && (ys[0] == '+' || ys[0] == '-')) {
    negative = ys[0] == '-';
    ys.remove_prefix(1);
  }
  long y = 0, m = 0, d = 0;
  const std::string_view ms = s.substr(first + 1, second - first - 1), ds = s.substr(second + 1);
  // The length limits stop padded forms such as "005" for a month, which parse_number alone would
  // accept.
  if (!parse_number(ys, y) || ms.size() > 2 || ds.size() > 2 || !parse_number(ms, m) || !parse_number(ds, d))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(negative ? -y : y)),
                                         std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // The numbers may each parse and still name no real day: "2024-2-30" and "2023-02-29" end here,
  // while "2024-2-9" passes and format_date writes it as 2024-02-09.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_date(std::chrono::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string today_local() {
  const time_t t = ::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

// The date a legacy bean's opening lot is received on: the date its record
// was created, else today.
std::string opening_date(const std::string& created_at) {
  // The first ten bytes are cut off as the date. If the next byte is a UTF-8 continuation byte
  // (10xxxxxx), the cut would split a character, so the text is not used. The T of
  // "2024-05-01T08:00" is 0x54, and 0x54 & 0xC0 is 0x40, so that text goes on. Text under ten
  // bytes, such as "2024-5-1", falls through to today.
  if (created_at.size() >= 10 && !(created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) == 0x80)) {
    std::string_view head(created_at.data(), 10);
    while (!head.empty() && is_blank(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
    while (!head.empty() && is_blank(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    // Written in the store's own form, so the views' date arithmetic and the
    // lot order work on it even when the old text was padded.
    if (auto d = parse_date(head)) return format_date(*d);
  }
  return today_local();
}

// Keeps grams to one decimal: 1250.26 becomes 12502.6, rounds to 12503 and returns 1250.3.
double round_tenth(double g) { return std::round(g * 10.0) / 10.0; }

}  // namespace

// ---- opening ----

AppResult<Db> Db::open(const std::filesystem::path& file) {
  std::error_code ec;
  // Absolute, so the name can never be read as a "file:" URI.
  std::filesystem::path path = std::filesystem::absolute(file, ec);
  // If the absolute path cannot be worked out, the path is used as given, and any real problem
  // with it shows up when SQLite opens it.
  if (ec) path = file;
  prepare_private_file(path);
  // NOMUTEX means SQLite does not serialize calls on this connection, so one Db must not be used
  // by two threads at once; callers need their own lock.
  auto conn = sqlite::Connection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err_of(std::move(conn).error());
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails as
  // busy. This is set first because the switch to WAL below can itself need a lock.
  if (sqlite3_busy_timeout(conn->handle(), 5000) != SQLITE_OK) return err_of(conn->last_error());
  if (auto s = conn->exec("PRAGMA journal_mode=WAL"); !s) return err_of(std::move(s).error());
  if (auto s = conn->exec("PRAGMA foreign_keys=ON"); !s) return err_of(std::move(s).error());
  Db db(std::move(conn).value());
  if (auto s = db.migrate(); !s) return err_of(std::move(s).error());
  return db;
}

AppResult<Db> Db::open_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error code is tested rather than the return value, because create_directories returns
  // false without an error when the folder already exists.
  if (ec) return err_of(AppError::db(fmt::format("could not create {}: {}", folder.string(), ec.message())));
  // Owner-only: the folder holds the store and its backups.
  if (::chmod(folder.c_str(), 0700) != 0)
    return err_of(AppError::db(fmt::format("could not restrict {}: {}", folder.string(), std::strerror(errno))));
  return open(folder / std::string(db::kFileName));
}

std::filesystem::path Db::file() const { return conn_.filename(); }

// ---- set-up ----

AppStatus Db::migrate() {
  // The steps depend on their order, and the first failure stops them, so Db::open returns an
  // error instead of a half-prepared store. The next open starts again from here.
  if (auto s = create_tables(); !s) return s;
  if (auto s = add_missing_columns(); !s) return s;
  if (auto s = exec(kReadIndexes); !s) return s;
  // This reads beans.stock_g, which add_missing_columns supplies, and writes to lots and
  // stock_moves, so it cannot move above those two steps.
  if (auto s = convert_legacy_stock(); !s) return s;
  return recreate_views();
}

AppStatus Db::create_tables() {
  for (std::string_view script : {kCoreTables, kGreenStockTables, kRoastedStockTables})
    if (auto s = exec(script); !s) return s;
  return {};
}

AppStatus Db::add_missing_columns() {
  for (const auto& c : kAddedColumns) {
    // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the
    // table's own column list is asked first.
    auto count = prepare(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name=?1", c.table));
    if (!count) return err_of(std::move(count).error());
    count->bind(1, c.column);
    auto row = count->step();
    if (!row) return err_of(std::move(row).error());
    if (!*row) return err_of(AppError::db("Query returned no rows"));
    auto n = count->int64(0);
    if (!n) return err_of(std::move(n).error());
    if (*n < 1) {
      if (auto s = exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", c.table, c.column, c.type)); !s) return s;
    }
  }
  return {};
}

// Turns the single stock figure on a bean into a lot with one 'opening' move. A non-NULL stock_g
// marks a bean as still to be converted, and it is set to NULL at the end, so later opens find
// nothing to do. Each bean has its own transaction: a failure undoes that bean only, those before
// it stay converted, and the next open takes up the rest.
AppStatus Db::convert_legacy_stock() {
  struct Legacy {
    std::string id;
    double stock_g = 0;
    std::optional<double> green_price;
    std::string created_at;
  };
  // The rows are collected first and the reading statement goes out of scope before the loop,
  // because the loop updates the same beans table that the query walks.
  std::vector<Legacy> legacy;
  {
    auto st = prepare("SELECT id, stock_g, green_price, created_at FROM beans WHERE stock_g IS NOT NULL");
    if (!st) return err_of(std::move(st).error());
    auto read = st->each_row([&]() -> AppStatus {
      auto id = st->text(0);
      auto stock = st->real(1);
      auto price = st->opt_real(2);
      auto created = st->text(3);
      if (!id) return err_of(std::move(id).error());
      if (!stock) return err_of(std::move(stock).error());
      if (!price) return err_of(std::move(price).error());
      if (!created) return err_of(std::move(created).error());
      legacy.push_back({*id, *stock, *price, *created});
      return {};
    });
    if (!read) return read;
  }

  for (const auto& bean : legacy) {
    auto tx = transaction();
    if (!tx) return err_of(std::move(tx).error());
    // A bean that already has lots gets no opening lot, as that would count its stock twice; only
    // its old figure is cleared below.
    auto count = prepare("SELECT COUNT(*) FROM lots WHERE bean_id=?1");
    if (!count) return err_of(std::move(count).error());
    count->bind(1, bean.id);
    auto row = count->step();
    if (!row) return err_of(std::move(row).error());
    auto n = *row ? count->int64(0) : AppResult<std::int64_t>(0);
    if (!n) return err_of(std::move(n).error());
    if (*n < 1) {
      const std::string lot_id = db::new_id();
      const std::string now = db::now();
      auto lot = prepare(
          "INSERT INTO lots(id,bean_id,received_on,price_per_kg,created_at) VALUES(?1,?2,?3,?4,?5)");
      if (!lot) return err_of(std::move(lot).error());
      lot->bind_all(lot_id, bean.id, opening_date(bean.created_at), bean.green_price, now);
      if (auto s = lot->run(); !s) return s;
      auto move = prepare(
          "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES(?1,?2,?3,?4,'opening',?5)");
      if (!move) return err_of(std::move(move).error());
      // A negative figure becomes 0, so the new lot never starts below empty. The lot is created
      // even at 0 g, which keeps the bean's green_price on record as the lot's price.
      move->bind_all(db::new_id(), lot_id, bean.id, now, round_tenth(std::max(bean.stock_g, 0.0)));
      if (auto s = move->run(); !s) return s;
    }
    // Clearing the mark shares the transaction with the inserts. Done separately, an interruption
    // between them could lose the figure or leave a converted bean marked.
    auto clear = prepare("UPDATE beans SET stock_g=NULL WHERE id=?1");
    if (!clear) return err_of(std::move(clear).error());
    clear->bind(1, bean.id);
    if (auto s = clear->run(); !s) return s;
    if (auto s = tx->commit(); !s) return s;
  }
  return {};
}

// ---- transactions ----

AppResult<Db::Transaction> Db::transaction() {
  // The connection itself decides whether this is the outermost scope. BEGIN IMMEDIATE takes the
  // write lock at once, so waiting for another writer happens here and not halfway through the
  // work. A nested scope gets a savepoint named after its depth: inside a first transaction at
  // depth 1, the next one is zuvod_sp_2.
  const bool outer = !conn_.in_transaction();
  const int depth = tx_depth_ + 1;
  auto s = outer ? exec("BEGIN IMMEDIATE") : exec(fmt::format("SAVEPOINT zuvod_sp_{}", depth));
  if (!s) return err_of(std::move(s).error());
  // The depth changes only after the statement succeeded, so a failed start leaves the counter as
  // it was.
  tx_depth_ = depth;
  // The Transaction keeps a plain pointer to this Db, so the Db must neither move nor be destroyed
  // while the Transaction lives.
  return Transaction(this, depth, outer);
}

// Clearing the source's pointer makes its destructor do nothing. Without that, the moved-from
// object would roll back the work the new one now owns.
Db::Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), depth_(other.depth_), outer_(other.outer_), done_(other.done_) {}

// Ends the scope and keeps its changes. For a nested scope, RELEASE only merges them into the
// enclosing transaction, so they are still lost if the outer one rolls back. A second call, or one
// after rollback, returns an error.
AppStatus Db::Transaction::commit() {
  if (!db_ || done_) return err_of(AppError::db("transaction already finished"));
  AppStatus s = outer_ ? db_->exec("COMMIT") : db_->exec(fmt::format("RELEASE zuvod_sp_{}", depth_));
  if (!s) return s;  // still open: the destructor rolls it back
  done_ = true;
  db_->tx_depth_ = depth_ - 1;
  return {};
}

// Can be called repeatedly, and does nothing after a successful commit. It marks the scope
// finished before running any SQL, so the destructor will not try again after an explicit call.
void Db::Transaction::rollback() {
  if (!db_ || done_) return;
  done_ = true;
  db_->tx_depth_ = depth_ - 1;
  // A failed statement may already have ended the whole transaction
  // (SQLite rolls back by itself on some errors); then there is nothing left
  // to undo and the outer scope's COMMIT reports the loss.
  if (!db_->conn_.in_transaction()) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE has to
  // follow to remove it. Results are dropped because this also runs from the destructor, which has
  // no way to return an error.
  if (outer_) {
    (void)db_->exec("ROLLBACK");
  } else {
    (void)db_->exec(fmt::format("ROLLBACK TO zuvod_sp_{0}; RELEASE zuvod_sp_{0}", depth_));
  }
}

// Leaving the scope without a commit, as the early error returns do, undoes the work.
Db::Transaction::~Transaction() { rollback(); }

// ---- settings ----

AppResult<std::optional<std::string>> Db::get_setting(std::string_view key) const {
  auto st = prepare("SELECT value FROM settings WHERE key=?1");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return err_of(std::move(row).error());
  // A missing key is a success with an empty optional, so callers can tell it from a failed read
  // and from a key stored with empty text.
  if (!*row) return std::optional<std::string>{};
  auto value = st->text(0);
  if (!value) return err_of(std::move(value).error());
  return std::optional<std::string>{std::move(value).value()};
}

AppStatus Db::put_setting(std::string_view key, std::string_view value) {
  // The key is the primary key, so a second write replaces the value in the same statement, and no
  // lookup is needed beforehand.
  auto st = prepare(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!st) return err_of(std::move(st).error());
  st->bind_all(key, value);
  return st->run();
}

AppStatus Db::delete_setting(std::string_view key) {
  auto st = prepare("DELETE FROM settings WHERE key=?1");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, key);
  return st->run();
}

// ---- AI call log ----

AppStatus Db::log_ai_call(std::string_view task, std::string_view model, bool ok, std::int64_t ms,
                          std::optional<std::int64_t> input_tokens, std::optional<std::int64_t> output_tokens,
                          const std::optional<std::string>& trace_id, const std::optional<std::string>& error) {
  // first_ms is not in this column list, so it stays NULL and these rows do not count in the
  // average first-answer time.
  auto st = prepare(
      "INSERT INTO ai_calls(id,created_at,task,model,ok,ms,input_tokens,output_tokens,trace_id,error) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  if (!st) return err_of(std::move(st).error());
  st->bind_all(db::new_id(), db::now(), task, model, std::int64_t{ok ? 1 : 0}, ms, input_tokens, output_tokens,
               trace_id, error);
  return st->run();
}

AppStatus Db::log_ai_reply(std::string_view task, const AiReplyLog& reply) {
  // Only successful replies are written here: ok is the literal 1 and error stays NULL. That
  // leaves nine parameters for ten columns, and bind_all must follow their numbering, with
  // first_ms between ms and the token counts.
  auto st = prepare(
      "INSERT INTO ai_calls(id,created_at,task,model,ok,ms,first_ms,input_tokens,output_tokens,trace_id) "
      "VALUES(?1,?2,?3,?4,1,?5,?6,?7,?8,?9)");
  if (!st) return err_of(std::move(st).error());
  st->bind_all(db::new_id(), db::now(), task, reply.model, reply.ms, reply.first_ms, reply.input_tokens,
               reply.output_tokens, reply.trace_id);
  return st->run();
}

AppResult<std::vector<TaskUsage>> Db::ai_usage_since(std::string_view since) const {
  // SUM over nothing but NULLs is NULL, so COALESCE turns it into 0. The CASE gives NULL for
  // failed calls, which AVG skips: successful calls of 100 and 201 ms and a failed one of 5000 ms
  // count as 3 calls with an average of 150.5, cut to 150. created_at is compared as text, so
  // since must have the form that db::now writes.
  auto st = prepare(
      "SELECT task, COUNT(*), COALESCE(SUM(input_tokens),0), COALESCE(SUM(output_tokens),0), "
      "CAST(AVG(CASE WHEN ok=1 THEN ms END) AS INTEGER), CAST(AVG(CASE WHEN ok=1 THEN first_ms END) AS INTEGER) "
      "FROM ai_calls WHERE created_at >= ?1 GROUP BY task ORDER BY COUNT(*) DESC");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, since);
  std::vector<TaskUsage> out;
  auto read = st->each_row([&]() -> AppStatus {
    auto task = st->text(0);
    auto calls = st->int64(1);
    auto in = st->int64(2);
    auto outt = st->int64(3);
    auto avg = st->opt_int64(4);
    auto first = st->opt_int64(5);
    // Checks the six reads in column order and returns the first error, so nothing below
    // dereferences a failed result.
    for (const AppError* e : {task ? nullptr : &task.error(), calls ? nullptr : &calls.error(),
                              in ? nullptr : &in.error(), outt ? nullptr : &outt.error(),
                              avg ? nullptr : &avg.error(), first ? nullptr : &first.error()})
      if (e) return err_of(*e);
    out.push_back({*task, *calls, *in, *outt, *avg, *first});
    return {};
  });
  if (!read) return err_of(std::move(read).error());
  return out;
}

}  // namespace zuvod
