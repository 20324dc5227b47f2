// Backups are plain SQLite files: written with VACUUM INTO; checked whole
// (size, integrity, tables) on a read-only connection of their own; staged
// beside the store as their rows in tables of our own set-up, where every
// value must be of a kind our program writes (restore_check); and copied in
// with the online backup interface in one transaction.
#include "app/store/backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "app/store/schema.h"

namespace zuvod {

namespace {

constexpr std::string_view kNotABackup = "这个文件不是zuvod的备份";
constexpr std::string_view kBackupOverLive = "不能把备份存到 App 正在用的数据库文件上，换一个位置。";
constexpr std::string_view kRestoreFromLive = "这是 App 正在用的数据库，不是备份。";

AppError cannot_write_backup(std::string_view why) { return AppError::invalid(fmt::format("写不了备份文件：{}", why)); }

// Paths reach SQLite as text: only absolute UTF-8 paths without NUL are
// taken as they are. Anything else would have to be rewritten into another
// name, or could be read as a "file:" URI.
std::optional<std::string_view> path_problem(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (s.find('\0') != std::string::npos) return "path contains a NUL byte";
  if (!p.is_absolute()) return "path is not absolute";
  if (!utf8::is_valid(s.begin(), s.end())) return "path is not valid UTF-8";
  return std::nullopt;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (files::same_existing(a, b)) return true;
  // Also by name, for a side file that does not exist at this moment.
  const auto ca = files::resolved(a);
  if (!ca) return false;
  const auto cb = files::resolved(b);
  return cb && *ca == *cb;
}

// Far above any real store (a roast keeps ~150 KB, so 20,000 roasts are
// ~3 GB), low enough that a file claiming more is never read whole.
constexpr std::uintmax_t kMaxBackupBytes = std::uintmax_t{8} << 30;

AppError cannot_restore(std::string_view why) { return AppError::invalid(fmt::format("这个备份不能恢复：{}", why)); }

AppStatus check_size(const std::filesystem::path& path) {
  const auto size = files::size_of(path);
  if (!size) return err_of(AppError::invalid(std::string(kNotABackup)));
  if (*size > kMaxBackupBytes)
    return err_of(cannot_restore(fmt::format("文件有 {:.1f} GB，超过 {} GB，不是zuvod的数据库",
                                             static_cast<double>(*size) / (1 << 30), kMaxBackupBytes >> 30)));
  return {};
}

AppStatus check_integrity(const sqlite::Connection& conn) {
  auto st = conn.prepare("PRAGMA integrity_check(1)");
  if (!st) return err_of(cannot_restore(fmt::format("文件已损坏（{}）", st.error().display())));
  auto row = st->step();
  if (!row) return err_of(cannot_restore(fmt::format("文件已损坏（{}）", row.error().display())));
  auto verdict = *row ? st->text(0) : AppResult<std::string>(std::string("no answer"));
  if (!verdict) return err_of(cannot_restore(fmt::format("文件已损坏（{}）", verdict.error().display())));
  if (*verdict != "ok") return err_of(cannot_restore(fmt::format("文件已损坏（{}）", *verdict)));
  return {};
}

// Each of our tables the file holds must be a table, with every column its
// CREATE statement has; tables it lacks are made by the set-up.
AppStatus check_tables(const sqlite::Connection& conn) {
  const auto tables = TRY(schema::base_tables());
  for (const auto& table : tables) {
    auto kind = TRY(conn.prepare("SELECT type FROM sqlite_master WHERE name = ?1"));
    kind.bind(1, table.name);
    if (!TRY(kind.step())) continue;
    if (TRY(kind.text(0)) != "table") return err_of(cannot_restore(fmt::format("{} 不是一张表", table.name)));
    for (const auto& column : table.columns) {
      auto has = TRY(conn.prepare("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2"));
      has.bind_all(table.name, column);
      if (!TRY(has.step()) || TRY(has.int64(0)) == 0)
        return err_of(cannot_restore(fmt::format("表 {} 缺少列 {}", table.name, column)));
    }
  }
  return {};
}

AppStatus check_core_tables(const sqlite::Connection& conn) {
  auto st = conn.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('beans','plans','roasts','settings')");
  if (!st) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto row = st->step();
  if (!row || !*row) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto count = st->int64(0);
  if (!count || *count != 4) return err_of(AppError::invalid(std::string(kNotABackup)));
  return {};
}

std::string sql_name(std::string_view name) { return fmt::format("\"{}\"", name); }

// The columns of `table` as `conn` has them, in table order.
AppResult<std::vector<std::string>> columns_of(const sqlite::Connection& conn, std::string_view table) {
  auto st = TRY(conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  st.bind(1, table);
  std::vector<std::string> names;
  while (TRY(st.step())) names.push_back(TRY(st.text(0)));
  return names;
}

// The read row's value bound where it lies (it stays until the next step,
// after the write): a long text is not copied once more for the insert.
int bind_in_place(const sqlite::Statement& write, int slot, const sqlite::Statement& read, int column) {
  sqlite3_stmt* from = read.handle();
  switch (sqlite3_column_type(from, column)) {
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(from, column));
      return sqlite3_bind_text64(write.handle(), slot, text, static_cast<sqlite3_uint64>(sqlite3_column_bytes(from, column)),
                                 SQLITE_STATIC, SQLITE_UTF8);
    }
    case SQLITE_BLOB:
      return sqlite3_bind_blob64(write.handle(), slot, sqlite3_column_blob(from, column),
                                 static_cast<sqlite3_uint64>(sqlite3_column_bytes(from, column)), SQLITE_STATIC);
    default: return sqlite3_bind_value(write.handle(), slot, sqlite3_column_value(from, column));
  }
}

// Every row of one of our tables, the columns both files have, rowid and
// all (some lists keep the order rows were made in). Columns the backup
// lacks take their defaults, as an old store's do after the set-up.
AppStatus copy_table(const sqlite::Connection& from, Db& into, std::string_view table) {
  const auto theirs = TRY(columns_of(from, table));
  const auto ours = TRY(columns_of(into.conn(), table));
  std::vector<std::string> shared;
  for (const auto& column : ours)
    if (std::find(theirs.begin(), theirs.end(), column) != theirs.end()) shared.push_back(sql_name(column));
  const std::string list = fmt::format("{}", fmt::join(shared, ","));
  auto read = from.prepare(fmt::format("SELECT rowid,{} FROM {}", list, sql_name(table)));
  if (!read) return err_of(cannot_restore(fmt::format("表 {} 读不出来（{}）", table, read.error().display())));
  std::vector<std::string> slots;
  for (std::size_t i = 0; i <= shared.size(); ++i) slots.push_back(fmt::format("?{}", i + 1));
  auto write = TRY(into.prepare(
      fmt::format("INSERT INTO {}(rowid,{}) VALUES({})", sql_name(table), list, fmt::join(slots, ","))));
  const int count = static_cast<int>(shared.size()) + 1;
  for (;;) {
    auto row = read->step();
    if (!row) return err_of(cannot_restore(fmt::format("表 {} 读不出来（{}）", table, row.error().display())));
    if (!*row) return {};
    for (int i = 0; i < count; ++i)
      if (bind_in_place(write, i + 1, *read, i) != SQLITE_OK) return err_of(into.conn().last_error());
    if (auto put = write.run(); !put)
      return err_of(cannot_restore(fmt::format("表 {} 的数据放不进来（{}）", table, put.error().display())));
    write.reset();
  }
}

// The rows of each of our tables the backup holds, in one transaction.
AppStatus copy_rows(const sqlite::Connection& from, Db& into) {
  const auto tables = TRY(schema::base_tables());
  auto tx = TRY(into.transaction());
  for (const auto& table : tables) {
    auto has = TRY(from.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    has.bind(1, table.name);
    if (TRY(has.step())) TRY(copy_table(from, into, table.name));
  }
  return tx.commit();
}

void remove_with_side_files(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files::remove(file.string() + suffix);
}

}  // namespace

namespace db {

AppResult<sqlite::Connection> open_backup(const std::filesystem::path& path) {
  if (path_problem(path)) return err_of(AppError::invalid(std::string(kNotABackup)));
  TRY(check_size(path));
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn) return err_of(AppError::invalid(std::string(kNotABackup)));
  TRY(check_core_tables(*conn));
  TRY(check_integrity(*conn));
  TRY(check_tables(*conn));
  return std::move(conn).value();
}

}  // namespace db

bool backup::is_live_file(const Db& db, const std::filesystem::path& path) {
  const std::string live = db.file().string();
  if (live.empty()) return false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (same_file(path, live + suffix)) return true;
  return false;
}

AppStatus backup::backup_to(Db& db, const std::filesystem::path& path) {
  if (auto why = path_problem(path)) return err_of(cannot_write_backup(*why));
  if (backup::is_live_file(db, path)) return err_of(AppError::invalid(std::string(kBackupOverLive)));

  if (files::kind_of(path, false) == files::Kind::folder)
    return err_of(cannot_write_backup(std::make_error_code(std::errc::is_a_directory).message()));

  // Written beside the target and renamed over it only when complete: a
  // failed copy never costs the user the backup they already had.
  const std::filesystem::path folder = path.parent_path();
  const std::filesystem::path temp = folder / fmt::format(".{}.{}.tmp", path.filename().string(), db::new_id());
  // Owner-only, like the store itself; VACUUM INTO accepts an empty file.
  (void)files::create_private_new(temp);

  auto st = db.prepare("VACUUM INTO ?1");
  if (!st) {
    files::remove(temp);
    return err_of(std::move(st).error());
  }
  st->bind(1, temp.string());
  if (auto s = st->run(); !s) {
    files::remove(temp);
    return s;
  }
  st = sqlite::Statement();
  (void)files::set_mode(temp, 0600);
  // The copy's data and its directory entry are made durable before it
  // replaces an earlier backup.
  files::sync_file(temp);
  if (auto moved = files::replace(temp, path); !moved) return err_of(cannot_write_backup(moved.error()));
  files::sync_folder(folder);
  return {};
}

backup::Staged::~Staged() {
  db.reset();
  if (!file.empty()) remove_with_side_files(file);
}

backup::Staged::Staged(Staged&& other) noexcept : file(std::exchange(other.file, {})), db(std::move(other.db)) {
  other.db.reset();
}

AppResult<backup::Staged> backup::stage(const std::filesystem::path& live_file, const std::filesystem::path& path,
                                        Checks checks) {
  auto source = TRY(db::open_backup(path));
  Staged staged;
  staged.file = live_file.parent_path() / fmt::format("{}.restore-{}", live_file.filename().string(), db::new_id());
  if (auto made = files::create_private_new(staged.file); !made) {
    staged.file.clear();
    return err_of(cannot_write_backup(made.error()));
  }
  // Our own set-up makes every table, index and trigger; the backup gives
  // only its rows, so no constraint, index or trigger of its own comes in.
  auto db = Db::open(staged.file);
  if (!db) return err_of(cannot_restore(fmt::format("升级不到当前的数据结构（{}）", db.error().display())));
  // A scratch file: a rollback journal costs nothing for pages that were
  // never written before, where a WAL would hold the whole copy once more.
  // Its page cache small: the copy writes each page once, and a long value
  // would otherwise sit whole in the cache beside its own copies.
  TRY(db->exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=-16384"));
  TRY(copy_rows(source, *db));
  source = sqlite::Connection();
  // Before the set-up reads them: an old store's stock figure must be a number.
  if (checks.values) TRY(restore_check::check(*db, checks.settings));
  // Old stock figures become lots, now that the rows are in.
  if (auto upgraded = db->migrate(); !upgraded)
    return err_of(cannot_restore(fmt::format("升级不到当前的数据结构（{}）", upgraded.error().display())));
  staged.db = std::move(db).value();
  return staged;
}

AppStatus backup::restore_staged(Db& db, Staged staged) {
  if (!staged.db) return err_of(AppError::db("nothing staged"));
  if (!db.conn()) return err_of(AppError::db("the store is closed"));
  // The destination's write transaction lasts from the first step to the
  // last: until then, the live file's readers and a later start see the old
  // contents.
  sqlite3_backup* copy = sqlite3_backup_init(db.conn().handle(), "main", staged.db->conn().handle(), "main");
  if (!copy) return err_of(db.conn().last_error());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(copy, 256);
  } while (rc == SQLITE_OK);
  const int finish = sqlite3_backup_finish(copy);
  // Even a failed copy may have changed pages; no trigger saw any of it.
  db.roasts_replaced();
  if (rc != SQLITE_DONE || finish != SQLITE_OK) {
    // finish leaves the failure's message on the live connection.
    if (sqlite3_errcode(db.conn().handle()) != SQLITE_OK) return err_of(db.conn().last_error());
    return err_of(AppError::db(sqlite3_errstr(rc != SQLITE_DONE ? rc : finish)));
  }
  // The staged copy was set up already; this only looks.
  TRY(schema::set_up(db));
  // Every page of the copy went through the WAL: left there, it would sit
  // beside the store as large as the store itself.
  if (auto emptied = db.truncate_wal(); !emptied || !*emptied)
    fmt::print(stderr, "restore: the WAL was not emptied: {}\n",
               emptied ? std::string("a reader held it") : emptied.error().display());
  return {};
}

AppStatus backup::restore_from(Db& db, const std::filesystem::path& path, Checks checks) {
  if (!path_problem(path) && backup::is_live_file(db, path)) return err_of(AppError::invalid(std::string(kRestoreFromLive)));
  auto staged = TRY(backup::stage(db.file(), path, checks));
  return backup::restore_staged(db, std::move(staged));
}

}  // namespace zuvod
