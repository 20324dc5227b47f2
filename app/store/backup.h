// Copies of the whole store: writing one, restoring from one.
#pragma once

#include <filesystem>

#include "app/error.h"
#include "app/store/db.h"

namespace zuvod::backup {

// Writes a compact copy of the live store to `path` (absolute, UTF-8): the
// copy goes to a temporary file beside it that is renamed over the target
// only when complete, so a failure leaves any earlier file there intact.
AppStatus backup_to(Db& db, const std::filesystem::path& path);

// Replaces the store's contents with an accepted backup, drops any
// triggers it brought, and runs the set-up again.
AppStatus restore_from(Db& db, const std::filesystem::path& path);

// True when `path` is the live database file or its -wal/-shm file.
bool is_live_file(const Db& db, const std::filesystem::path& path);

}  // namespace zuvod::backup
