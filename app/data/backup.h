// Copies of the whole store chosen by the user, and restoring one after a
// safety copy of the current contents in the folder "backups".
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/hold.h"
#include "app/state.h"
#include "app/store/restore_check.h"

namespace zuvod::data {

inline constexpr std::string_view kBackupFolder = "backups";

// Safety copies kept in "backups": each is a whole store (up to gigabytes).
// A wrong restore is seen at once, but a user may try two or three backups
// in a row before finding the right one, and a store that cannot be opened
// falls back on the newest copy that restores: three cover both at three
// times the store's size on disk.
inline constexpr std::size_t kKeptSafetyCopies = 3;

// Removes all but the newest kKeptSafetyCopies safety copies in `folder`
// ("恢复前-….db"; nothing else there is touched).
void keep_newest_safety_copies(const std::filesystem::path& folder);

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
// (its values among them, and `strict_settings` read as the program reads
// them) and staged (set up, without its "checkpoint") before the store lock is
// taken; under it come only the safety copy and the one copy that replaces
// the contents. The safety copy's name
// is claimed inside the store lock, so two restores never share one; only
// the newest kKeptSafetyCopies copies stay. The restored settings keep this
// computer's gateway address (ai::keep_own_gateway). Once the
// backup is in, a profile that cannot be read leaves the engine on the
// default one; a roast started meanwhile is never reset.
AppResult<std::filesystem::path> restore_from(commands::AppState& state, const std::filesystem::path& path,
                                              std::span<const restore_check::Setting> strict_settings);

// This instance's hold on the data folder, kept for the life of the
// process. When no other instance holds it, the staging files of restores
// killed half way ("roast.db.restore-…" and their side files) are removed.
Result<hold::Held> hold_data_folder(const std::filesystem::path& data_dir);

// Opens the store of the data folder for start-up. When its contents cannot
// be set up (a broken file, tables the program cannot use), the start does
// not end while a safety copy exists: the file is kept aside in "backups"
// (as "无法打开-<time>.db", with its side files), the newest safety copy
// that restores is restored, and a line on `log` names both. Other failures
// (a locked or unreadable file) are returned as they are.
AppResult<Db> open_store(const std::filesystem::path& data_dir, std::ostream& log);

}  // namespace zuvod::data
