// The commands of log import, roast export, backup and restore. Each shows a
// file dialog first (waiting without a lock or a pool thread), then does its
// work; a cancelled dialog replies null and changes nothing.
#pragma once

#include <span>
#include <string>

#include "app/app.h"
#include "app/dispatch.h"
#include "app/state.h"
#include "app/store/restore_check.h"

namespace zuvod::data {

// True only when the stored preferences' language is exactly "en"; takes
// the store lock for the read.
bool in_english(commands::AppState& state);

}  // namespace zuvod::data

namespace zuvod::commands {

// "folder" picks one folder and imports its logs; anything else picks files.
// Replies with the import report.
void import_artisan(App& app, AppState& state, std::string what, dispatch::Reply reply);
// Writes one roast as JSON ("json") or CSV (anything else); replies with the path.
void export_roast(App& app, AppState& state, std::string id, std::string format, dispatch::Reply reply);
// The green stock as a CSV file the user picks; the path, or null when cancelled.
void export_stock(App& app, AppState& state, dispatch::Reply reply);
// Replies with the backup's path.
void backup_database(App& app, AppState& state, dispatch::Reply reply);
// Replies with the safety copy's path.
void restore_database(App& app, AppState& state, dispatch::Reply reply);

// The settings whose reading fails a command when their value does not
// read (the machine profile, the gateway settings, the machine offsets, the
// advisor's preferences), each with that reading: a backup holding one
// that does not read is refused. A setting read that way is named here.
std::span<const restore_check::Setting> strict_settings();

}  // namespace zuvod::commands
