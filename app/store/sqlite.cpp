/*
 * Wraps SQLite's C calls in two move-only owners: a Connection holds the database handle, a
 * Statement one prepared statement. Work runs from open to prepare, then binds, then steps, and
 * the getters read the row the latest step left current. SQLite's result codes become AppError
 * values through error_from. A failed bind is the exception: its message waits in the Statement
 * until the next step returns it. A moved-from object holds a null handle, which its destructor
 * skips.
 */
#include "app/store/sqlite.h"

#include <fmt/format.h>

#include "app/store/sqlite_budget.h"

namespace zuvod::sqlite {

namespace {

AppError error_from(sqlite3* db, int rc) {
  // The connection's message is the specific one ("no such table: x"); it
  // belongs to the latest failed call, so fall back to the code's generic
  // text when the connection has moved on.
  if (db && sqlite3_errcode(db) != SQLITE_OK) return AppError::db(sqlite3_errmsg(db));
  // Also reached with a null `db`, as when last_error is asked of a closed connection.
  return AppError::db(sqlite3_errstr(rc));
}

// Judges what is left of the SQL after its first statement. "; -- done" passes, while "; SELECT 2"
// fails at the S. The text must end in NUL, which also makes looking at p[1] valid on the last
// character.
bool only_blanks_or_comments(const char* p) {
  while (*p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == ';') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      // An unclosed block comment stops at the terminator; stepping two further would leave the
      // string.
      if (*p) p += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A connection closed at exit (or never opened) answers every call so.
AppError closed() { return AppError::db("the store is closed"); }

}  // namespace

// ---- Connection ----

Connection::~Connection() {
  // The v2 close lets a connection go before its statements: SQLite keeps it alive until the last
  // of them is finalized.
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Moving onto itself would close the handle and then keep the closed pointer.
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

AppResult<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  // c_str() would end at the NUL and open a file with a shorter name.
  if (path.find('\0') != std::string::npos) return err_of(AppError::db("path contains a NUL byte"));
  // The first open starts SQLite; its allocator must be wrapped before that.
  (void)install_memory_budget();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  Connection conn(db);  // closes the handle on every path below
  // SQLite usually hands back a handle even when opening fails. Its message is copied here before
  // `conn` closes it on return.
  if (rc != SQLITE_OK) return err_of(error_from(db, rc));
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

AppStatus Connection::exec(std::string_view sql) {
  if (!db_) return err_of(closed());
  // sqlite3_exec needs a terminated string, which a string_view need not be.
  const std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is SQLite's allocation, so it is copied before being freed. Statements of the
    // batch that ran before the failing one are not undone here.
    std::string message = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return err_of(AppError::db(std::move(message)));
  }
  return {};
}

AppResult<Statement> Connection::prepare(std::string_view sql) const {
  if (!db_) return err_of(closed());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  // Owned before any check, so each refusal below also finalizes it.
  Statement st(stmt);
  if (rc != SQLITE_OK) return err_of(error_from(db_, rc));
  // Empty or comment-only SQL compiles without error to no statement at all.
  if (!stmt) return err_of(AppError::db("no statement to prepare"));
  // For "SELECT 1; SELECT 2" the tail is " SELECT 2", which is refused. The copy gives the scan
  // its terminating NUL.
  const std::string rest(tail, sql.data() + sql.size());
  if (!only_blanks_or_comments(rest.c_str()))
    return err_of(AppError::db("multiple statements provided"));
  return st;
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

// SQLite itself is asked because some errors roll a transaction back unprompted, which turns
// autocommit on again.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::filename() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? name : "";
}

// AppError carries text rather than the result code, so the message is compared. Adding a prefix
// in error_from would make this test fail.
bool out_of_memory(const AppError& error) {
  return error.kind() == AppError::Kind::Db && error.payload() == sqlite3_errstr(SQLITE_NOMEM);
}

AppError Connection::last_error() const { return error_from(db_, db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE); }

AppResult<std::int64_t> Connection::value_bytes(const char* table, const char* column, std::int64_t rowid) const {
  sqlite3_blob* blob = nullptr;
  const int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
  // A missing row ends here, and so does a value that is NULL or a number.
  if (rc != SQLITE_OK) return err_of(error_from(db_, rc));  // no handle is left open on failure
  const std::int64_t bytes = sqlite3_blob_bytes(blob);
  sqlite3_blob_close(blob);
  return bytes;
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    // A bind failure not yet reported moves along, so the new owner's next step returns it.
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

AppError Statement::error_of(int rc) const { return error_from(sqlite3_db_handle(stmt_), rc); }

void Statement::note_bind(int rc) {
  // The first failure is kept, copied at once because later calls on the connection replace its
  // message.
  if (rc != SQLITE_OK && bind_error_.empty()) {
    bind_error_ = error_of(rc).payload();
    // An empty string means "no failure", so the message must not stay empty.
    if (bind_error_.empty()) bind_error_ = sqlite3_errstr(rc);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's may die right after. A view with
  // a null pointer binds NULL; "" binds empty text.
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_in_place(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

AppResult<bool> Statement::step() {
  // The message is not cleared, so later steps fail too, even after a reset.
  if (!bind_error_.empty()) return err_of(AppError::db(bind_error_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Stepping again after this starts the statement over.
  if (rc == SQLITE_DONE) return false;
  AppError e = error_of(rc);
  // Reset after the message is taken; it ends the failed run and releases the locks it held.
  sqlite3_reset(stmt_);
  return err_of(std::move(e));
}

AppStatus Statement::run() {
  for (;;) {
    auto row = TRY(step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

// sqlite3_data_count is 0 when no row is current, so the getters' range checks also refuse reads
// before the first step and after the last row.
int Statement::column_count() const { return sqlite3_data_count(stmt_); }

Type Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

AppError Statement::type_error(int col) const {
  // Tested first so the name and type are asked only of a column that exists. Before any step,
  // column 0 gives "Invalid column index: 0".
  if (col < 0 || col >= column_count()) return AppError::db(fmt::format("Invalid column index: {}", col));
  const char* name = sqlite3_column_name(stmt_, col);
  return AppError::db(fmt::format("Invalid column type {} at index: {}, name: {}",
                                  type_name(sqlite3_column_type(stmt_, col)), col, name ? name : ""));
}

namespace {
// The column's text when it holds text; its storage class asked once.
std::optional<std::string_view> text_at(sqlite3_stmt* stmt, int col, int type) {
  // Checked before sqlite3_column_text, which would convert a number to text in place.
  if (type != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  if (!p) return std::string_view{};
  // Asked after the text call, so the length is that of the UTF-8 form; text holding a NUL keeps
  // its full length.
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}
}  // namespace

AppResult<std::string_view> Statement::text_view(int col) const {
  if (col < 0 || col >= column_count()) return err_of(type_error(col));
  if (auto text = text_at(stmt_, col, sqlite3_column_type(stmt_, col))) return *text;
  return err_of(type_error(col));
}

AppResult<std::optional<std::string_view>> Statement::opt_text_view(int col) const {
  if (col < 0 || col >= column_count()) return err_of(type_error(col));
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (auto text = text_at(stmt_, col, type)) return text;
  return err_of(type_error(col));
}

AppResult<std::string> Statement::text(int col) const {
  auto t = TRY(text_view(col));
  return std::string(t);
}

AppResult<std::optional<std::string>> Statement::opt_text(int col) const {
  auto t = TRY(opt_text_view(col));
  if (!t) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(*t)};
}

AppResult<std::int64_t> Statement::int64(int col) const {
  // No conversion is made: a stored 3.0 is refused, though it is whole.
  if (col < 0 || col >= column_count() || sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
    return err_of(type_error(col));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

AppResult<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  // A column out of range is not taken for NULL; it falls through to int64, which reports it.
  if (col >= 0 && col < column_count() && sqlite3_column_type(stmt_, col) == SQLITE_NULL)
    return std::optional<std::int64_t>{};
  auto v = TRY(int64(col));
  return std::optional<std::int64_t>{v};
}

AppResult<double> Statement::real(int col) const {
  if (col < 0 || col >= column_count()) return err_of(type_error(col));
  const int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // A stored 5 reads as 5.0; integers beyond 2^53 may be rounded.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return err_of(type_error(col));
}

AppResult<std::optional<double>> Statement::opt_real(int col) const {
  if (col >= 0 && col < column_count() && sqlite3_column_type(stmt_, col) == SQLITE_NULL)
    return std::optional<double>{};
  auto v = TRY(real(col));
  return std::optional<double>{v};
}

}  // namespace zuvod::sqlite
