// Copies of the whole store: writing one, restoring from one.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/restore_check.h"

namespace zuvod::backup {

// Writes a compact copy of the live store to `path` (absolute, UTF-8): the
// copy goes to a temporary file beside it that is renamed over the target
// only when complete, so a failure leaves any earlier file there intact.
AppStatus backup_to(Db& db, const std::filesystem::path& path);

// A backup made ready beside the live store: a new file made by our own
// set-up, into whose tables the backup's rows are copied (only the columns
// and tables we know; its own tables, indexes, triggers, views and
// constraints stay behind), then set up once more for its old stock. Nothing of the live store is touched or locked, so
// the caller stages without the store lock and may still change `db` (the
// restore command deletes its "checkpoint") before restore_staged.
struct Staged {
  std::filesystem::path file;
  std::optional<Db> db;

  Staged() = default;
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&&) = delete;
  ~Staged();  // removes the staging file and its side files
};

// What a staged backup is held to beyond the set-up.
struct Checks {
  // Every value of its rows is of the kind our program writes in that
  // column (restore_check). Off only to ask whether the set-up can use the
  // store's own file at all.
  bool values = true;
  // The settings the program reads strictly, read as it reads them.
  std::span<const restore_check::Setting> settings;
};

// Checks the candidate (db::open_backup) and stages it beside `live_file`.
// A backup that the set-up cannot bring to the current schema is refused
// with the set-up's error; one holding a value our program never writes,
// with restore_check's.
AppResult<Staged> stage(const std::filesystem::path& live_file, const std::filesystem::path& path,
                        Checks checks = {});

// Replaces the store's contents with the staged copy in one transaction: a
// process killed during the copy leaves the store as it was, and a copy
// that completes leaves a store already set up, its WAL emptied.
AppStatus restore_staged(Db& db, Staged staged);

// stage and restore_staged in one, for a caller that already holds the store.
AppStatus restore_from(Db& db, const std::filesystem::path& path, Checks checks = {});

// True when `path` is the live database file or its -wal/-shm file.
bool is_live_file(const Db& db, const std::filesystem::path& path);

}  // namespace zuvod::backup
