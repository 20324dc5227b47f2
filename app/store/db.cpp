#include "app/store/db.h"

#include "platform/files.h"
#include "app/store/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zuvod::db {

AppResult<json::Value> read_value(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return err_of(AppError::json(std::move(doc).error()));
  return std::move(doc->value);
}

AppResult<std::string> write_value(const json::Value& value) {
  return json_written([&] { return value.dump(); });
}

}  // namespace zuvod::db

namespace zuvod {

namespace {

// The database holds roasts, notes, the AI log and sync state: create it
// owner-only before SQLite does (SQLite would use 0644 less the umask, and
// its -wal and -shm files copy the database file's mode).
void prepare_private_file(const std::filesystem::path& file) {
  files::create_private(file);
  for (const char* suffix : {"", "-wal", "-shm"}) files::restrict_to_owner(file.string() + suffix);
}

// Room for the roast keeping's checkpoints and a few thousand small writes
// between two checkpoints, far below any real store.
constexpr std::int64_t kWalSizeLimit = std::int64_t{32} << 20;

}  // namespace

// ---- opening ----

AppResult<Db> Db::open(const std::filesystem::path& file) {
  std::error_code ec;
  // Absolute, so the name can never be read as a "file:" URI.
  std::filesystem::path path = std::filesystem::absolute(file, ec);
  if (ec) path = file;
  prepare_private_file(path);
  auto conn = TRY(sqlite::Connection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  if (sqlite3_busy_timeout(conn.handle(), 5000) != SQLITE_OK) return err_of(conn.last_error());
  TRY(conn.exec("PRAGMA journal_mode=WAL"));
  // SQLite's own checkpoints reuse the WAL but never shrink it: a large
  // write (a restore, an import) would leave it that large for good. Each
  // time the WAL starts over, it is cut back to this size.
  TRY(conn.exec(fmt::format("PRAGMA journal_size_limit={}", kWalSizeLimit)));
  TRY(conn.exec("PRAGMA foreign_keys=ON"));
  // The history and the statistics scan the listing index, where each roast's
  // entry spills into an overflow page of its own (~4.7 KB a roast, ~94 MB
  // for 20,000). A scan larger than the page cache evicts its own pages, so
  // every list went back to the file; the cache holds up to 128 MiB, taken
  // only as pages are read, and handed back once calls stop (IdleRelease).
  TRY(conn.exec("PRAGMA cache_size=-131072"));
  Db db(std::move(conn));
  TRY(schema::set_up(db));
  TRY(db.count_roast_writes());
  return db;
}

namespace {

void roast_written(sqlite3_context* context, int, sqlite3_value**) {
  ++*static_cast<std::uint64_t*>(sqlite3_user_data(context));
  sqlite3_result_null(context);
}

}  // namespace

// Temporary triggers: they belong to this connection alone, never to the
// file (the set-up's own triggers are the only ones a store may hold).
AppStatus Db::count_roast_writes() {
  if (sqlite3_create_function_v2(conn_.handle(), "zuvod_roast_written", 0, SQLITE_UTF8, roast_writes_.get(),
                                 roast_written, nullptr, nullptr, nullptr) != SQLITE_OK)
    return err_of(conn_.last_error());
  for (std::string_view table : {"roasts", "beans"})
    for (std::string_view change : {"INSERT", "UPDATE", "DELETE"})
      TRY(exec(fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS zuvod_{0}_{1}_counted AFTER {1} ON main.{0} "
                           "BEGIN SELECT zuvod_roast_written(); END",
                           table, change)));
  return {};
}

AppResult<std::int64_t> Db::data_version() const {
  auto st = TRY(prepare("PRAGMA data_version"));
  if (!TRY(st.step())) return err_of(AppError::db("PRAGMA data_version gave no row"));
  return TRY(st.int64(0));
}

std::filesystem::path Db::file() const { return conn_.filename(); }

// ---- set-up ----

AppStatus Db::migrate() { return schema::set_up_fully(*this); }

// ---- the WAL and closing ----

AppResult<bool> Db::truncate_wal() {
  auto st = TRY(prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  // One row: busy, the WAL's frames, the frames copied back.
  if (!TRY(st.step())) return false;
  return TRY(st.int64(0)) == 0;
}

void Db::close() {
  if (!conn_) return;
  if (auto emptied = truncate_wal(); !emptied || !*emptied)
    fmt::print(stderr, "closing the store: the WAL was not emptied: {}\n",
               emptied ? std::string("a reader held it") : emptied.error().display());
  conn_ = sqlite::Connection();
}

// ---- transactions ----

AppResult<Db::Transaction> Db::transaction() {
  const bool outer = !conn_.in_transaction();
  const int depth = tx_depth_ + 1;
  TRY(outer ? exec("BEGIN IMMEDIATE") : exec(fmt::format("SAVEPOINT zuvod_sp_{}", depth)));
  tx_depth_ = depth;
  return Transaction(this, depth, outer);
}

Db::Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), depth_(other.depth_), outer_(other.outer_), done_(other.done_) {}

AppStatus Db::Transaction::commit() {
  if (!db_ || done_) return err_of(AppError::db("transaction already finished"));
  // A failed commit leaves it open: the destructor rolls it back.
  TRY(outer_ ? db_->exec("COMMIT") : db_->exec(fmt::format("RELEASE zuvod_sp_{}", depth_)));
  done_ = true;
  db_->tx_depth_ = depth_ - 1;
  return {};
}

void Db::Transaction::rollback() {
  if (!db_ || done_) return;
  done_ = true;
  db_->tx_depth_ = depth_ - 1;
  // A failed statement may already have ended the whole transaction
  // (SQLite rolls back by itself on some errors); then there is nothing left
  // to undo and the outer scope's COMMIT reports the loss.
  if (!db_->conn_.in_transaction()) return;
  if (outer_) {
    (void)db_->exec("ROLLBACK");
  } else {
    (void)db_->exec(fmt::format("ROLLBACK TO zuvod_sp_{0}; RELEASE zuvod_sp_{0}", depth_));
  }
}

Db::Transaction::~Transaction() { rollback(); }

void Db::side_step(std::string_view what, const std::function<AppStatus()>& step) {
  auto savepoint = transaction();
  AppStatus done = savepoint ? step() : AppStatus(err_of(std::move(savepoint).error()));
  if (done && savepoint) done = savepoint->commit();
  if (!done) fmt::print(stderr, "{}: {}\n", what, done.error().display());
}

// ---- settings ----

AppResult<std::optional<std::string>> Db::get_setting(std::string_view key) const {
  auto st = TRY(prepare("SELECT value FROM settings WHERE key=?1"));
  st.bind(1, key);
  auto row = TRY(st.step());
  if (!row) return std::optional<std::string>{};
  auto value = TRY(st.text(0));
  return std::optional<std::string>{std::move(value)};
}

AppStatus Db::put_setting(std::string_view key, std::string_view value) {
  auto st = TRY(prepare(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  st.bind_all(key, value);
  return st.run();
}

AppStatus Db::delete_setting(std::string_view key) {
  auto st = TRY(prepare("DELETE FROM settings WHERE key=?1"));
  st.bind(1, key);
  return st.run();
}

}  // namespace zuvod
