// Copies of the whole store chosen by the user, and restoring one after a
// safety copy of the current contents in the folder "backups".
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "app/state.h"

namespace zuvod::data {

inline constexpr std::string_view kBackupFolder = "backups";

// Whether `path` names the live database file of the folder or one of its
// side files, by the files themselves (links followed) or, where nothing
// exists yet, by name.
bool is_live_db(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// "zuvod备份 2025-03-01.db" with today's local date.
std::string backup_name(bool english);
std::string backup_label(bool english);

// Writes a compact copy of the store to `path`.
AppStatus backup_to(commands::AppState& state, const std::filesystem::path& path);

// Replaces the store's contents with the backup at `path` and returns the
// safety copy made first. Refused while a roast runs. The backup is checked
// and staged (set up, without its "checkpoint") before the store lock is
// taken; under it come only the safety copy and the one copy that replaces
// the contents. The safety copy's name
// is claimed inside the store lock, so two restores never share one. Once the
// backup is in, a profile that cannot be read leaves the engine on the
// default one; a roast started meanwhile is never reset.
AppResult<std::filesystem::path> restore_from(commands::AppState& state, const std::filesystem::path& path);

// Opens the store of the data folder for start-up. When its contents cannot
// be set up (a broken file, tables the program cannot use), the start does
// not end while a safety copy exists: the file is kept aside in "backups"
// (as "无法打开-<time>.db", with its side files), the newest safety copy
// that restores is restored, and a line on `log` names both. Other failures
// (a locked or unreadable file) are returned as they are.
AppResult<Db> open_store(const std::filesystem::path& data_dir, std::ostream& log);

}  // namespace zuvod::data
