// Backups are plain SQLite files: written with VACUUM INTO, checked by their
// four core tables, restored with the online backup interface.
#include "app/store/backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/platform/files.h"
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
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  // Also by name, for a side file that does not exist at this moment.
  const auto ca = std::filesystem::weakly_canonical(a, ec);
  if (ec) return false;
  const auto cb = std::filesystem::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

}  // namespace

namespace db {

AppResult<sqlite::Connection> open_backup(const std::filesystem::path& path) {
  if (path_problem(path)) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto conn = sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto st = conn->prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('beans','plans','roasts','settings')");
  if (!st) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto row = st->step();
  if (!row || !*row) return err_of(AppError::invalid(std::string(kNotABackup)));
  auto count = st->int64(0);
  if (!count || *count != 4) return err_of(AppError::invalid(std::string(kNotABackup)));
  st = sqlite::Statement();  // finalized before the connection is handed on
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

  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
    return err_of(cannot_write_backup(std::make_error_code(std::errc::is_a_directory).message()));

  // Written beside the target and renamed over it only when complete: a
  // failed copy never costs the user the backup they already had.
  const std::filesystem::path folder = path.parent_path();
  const std::filesystem::path temp = folder / fmt::format(".{}.{}.tmp", path.filename().string(), db::new_id());
  // Owner-only, like the store itself; VACUUM INTO accepts an empty file.
  (void)files::create_private_new(temp);

  auto st = db.prepare("VACUUM INTO ?1");
  if (!st) {
    std::filesystem::remove(temp, ec);
    return err_of(std::move(st).error());
  }
  st->bind(1, temp.string());
  if (auto s = st->run(); !s) {
    std::filesystem::remove(temp, ec);
    return s;
  }
  st = sqlite::Statement();
  ::chmod(temp.c_str(), 0600);
  // The copy's data and its directory entry are made durable before it
  // replaces an earlier backup.
  files::sync_file(temp);
  if (auto moved = files::replace(temp, path); !moved) return err_of(cannot_write_backup(moved.error()));
  files::sync_folder(folder);
  return {};
}

AppStatus backup::restore_from(Db& db, const std::filesystem::path& path) {
  if (!path_problem(path) && backup::is_live_file(db, path)) return err_of(AppError::invalid(std::string(kRestoreFromLive)));
  auto source = db::open_backup(path);
  if (!source) return err_of(std::move(source).error());

  sqlite3_backup* copy = sqlite3_backup_init(db.conn().handle(), "main", source->handle(), "main");
  if (!copy) return err_of(db.conn().last_error());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(copy, 256);
  } while (rc == SQLITE_OK);
  const int finish = sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE || finish != SQLITE_OK) {
    // finish leaves the failure's message on the live connection.
    if (sqlite3_errcode(db.conn().handle()) != SQLITE_OK) return err_of(db.conn().last_error());
    return err_of(AppError::db(sqlite3_errstr(rc != SQLITE_DONE ? rc : finish)));
  }

  if (auto s = schema::drop_triggers(db); !s) return s;
  if (auto s = schema::drop_fingerprint_inputs(db); !s) return s;
  return db.migrate();
}

}  // namespace zuvod
