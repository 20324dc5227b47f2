/*
 * Runs the import, export, backup and restore commands as chains of callbacks. A command prepares
 * what the dialog needs, opens it and returns; the callback then separates failure, cancellation
 * and a chosen path before doing the work. Import, backup and restore hand that work to
 * run_blocking, while the two exports write inside the dialog callback. Callbacks hold the app or
 * the state by reference, so these must outlive an open dialog; the other values are captured by
 * copy or move.
 */
#include "app/commands/data.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/advisor/prefs.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/data/backup.h"
#include "app/data/blocking.h"
#include "app/data/dialogs.h"
#include "app/data/export.h"
#include "app/data/import.h"
#include "app/store/calibration.h"

namespace zuvod::data {

// The lock is a temporary that ends with the return, so callers hold nothing when they open a
// dialog or load data next.
bool in_english(commands::AppState& state) { return commands::prefs(*state.db.lock()).language == "en"; }

}  // namespace zuvod::data

namespace zuvod::commands {

namespace fs = std::filesystem;

namespace {

// A path as the display text of a reply.
std::optional<std::string> shown(const fs::path& path) { return path.string(); }

// Turns a typed reader into a plain pass-or-fail check: the value is dropped and an error is
// passed on. The reader is a template argument, so each use is an ordinary function that fits the
// table below.
template <auto read>
AppStatus reads(const Db& db) {
  TRY(read(db));
  return {};
}

// Pairs each stored key with the reader that must accept its value. A new setting whose failed
// read makes a command fail needs an entry here, or a backup with a bad value for it would not be
// refused on its account.
const restore_check::Setting kStrictSettings[] = {
    {kMachineKey, machine_as_saved},
    {kAiKey, reads<ai_settings>},
    {calibration::kMachineOffsetsKey, reads<calibration::machine_offsets>},
    {advisor::kPrefsKey, reads<advisor::read_prefs>},
};

}  // namespace

// The span points at a static table, so it stays valid for the whole run.
std::span<const restore_check::Setting> strict_settings() { return kStrictSettings; }

void import_artisan(App& app, AppState& state, std::string what, dispatch::Reply reply) {
  // Only the dialog gets this reduced kind; the import task below receives the caller's own word.
  const std::string kind = what == "folder" ? "folder" : "files";
  data::pick(app, kind, data::in_english(state),
             [&app, what = std::move(what), reply](AppResult<std::optional<data::Paths>> picked) mutable {
               // Two layers: the outer result fails when the dialog itself fails, and the inner
               // optional is empty when the user cancels. The first is an error, the second a
               // normal null reply.
               if (!picked) return reply.error(picked.error());
               if (!*picked) return reply.ok("null");
               data::run_blocking<data::ImportReport>(
                   app, [what, paths = std::move(**picked)](AppState& s) { return data::import_task(s, what, paths); },
                   [reply](AppResult<data::ImportReport> report) mutable { reply.send(report); });
             });
}

void export_roast(App& app, AppState& state, std::string id, std::string format, dispatch::Reply reply) {
  // Checked before the dialog opens, so the user is not asked for a place to save a format that
  // will be refused.
  if (auto known = data::check_export_format(format); !known) return reply.error(known.error());
  const bool english = data::in_english(state);
  const bool as_json = format == "json";
  const std::string extension = as_json ? "json" : "csv";
  const std::string filter = as_json ? "JSON" : (english ? "CSV table" : "CSV 表格");
  // Loaded up front for the suggested file name, which also reports an unreadable roast before the
  // dialog. Only the id goes on into the callback, not the loaded record.
  auto loaded = data::load(state, id);
  if (!loaded) return reply.error(loaded.error());
  std::string name = data::export_name(loaded->first.record, loaded->second, extension, english);
  data::pick_save(app, std::move(name), filter, {extension},
                  [&state, id = std::move(id), extension, reply](AppResult<std::optional<fs::path>> picked) mutable {
                    if (!picked) return reply.error(picked.error());
                    if (!*picked) return reply.ok("null");
                    // Read again because the language may have changed while the dialog was open;
                    // the suggested name keeps the earlier one.
                    const bool english_now = data::in_english(state);
                    if (auto written = data::export_roast_to(state, id, extension, **picked, english_now); !written)
                      return reply.error(written.error());
                    reply.send(shown(**picked));
                  });
}

void export_stock(App& app, AppState& state, dispatch::Reply reply) {
  const bool english = data::in_english(state);
  data::pick_save(app, data::stock_export_name(english), english ? "CSV table" : "CSV 表格", {"csv"},
                  [&state, reply](AppResult<std::optional<fs::path>> picked) mutable {
                    if (!picked) return reply.error(picked.error());
                    if (!*picked) return reply.ok("null");
                    // The headers follow the language at the moment of writing.
                    if (auto written = data::export_stock_to(state, **picked, data::in_english(state)); !written)
                      return reply.error(written.error());
                    reply.send(shown(**picked));
                  });
}

void backup_database(App& app, AppState& state, dispatch::Reply reply) {
  const bool english = data::in_english(state);
  data::pick_save(app, data::backup_name(english), data::backup_label(english), {"db"},
                  [&app, reply](AppResult<std::optional<fs::path>> picked) mutable {
                    if (!picked) return reply.error(picked.error());
                    if (!*picked) return reply.ok("null");
                    // Copied out so that the task owns its path; the callback's own result may be
                    // gone by the time the task runs.
                    const fs::path path = **picked;
                    data::run_blocking<std::optional<std::string>>(
                        app,
                        [path](AppState& s) -> AppResult<std::optional<std::string>> {
                          // Leaves the task early with the error when the backup fails, so a path
                          // is replied only after a successful one.
                          TRY(data::backup_to(s, path));
                          return shown(path);
                        },
                        [reply](AppResult<std::optional<std::string>> done) mutable { reply.send(done); });
                  });
}

void restore_database(App& app, AppState& state, dispatch::Reply reply) {
  data::pick(app, "backup", data::in_english(state),
             [&app, reply](AppResult<std::optional<data::Paths>> picked) mutable {
               if (!picked) return reply.error(picked.error());
               // No usable path is as good as a cancelled dialog.
               if (!*picked || (*picked)->empty()) return reply.ok("null");
               // Only the first path counts. The emptiness check above must stay ahead of this,
               // since front() on an empty list is undefined.
               const fs::path path = (*picked)->front();
               data::run_blocking<std::optional<std::string>>(
                   app,
                   [path](AppState& s) -> AppResult<std::optional<std::string>> {
                     // Replies with the path that restore_from returns, not with the one the user
                     // picked.
                     return shown(TRY(data::restore_from(s, path, strict_settings())));
                   },
                   [reply](AppResult<std::optional<std::string>> done) mutable { reply.send(done); });
             });
}

}  // namespace zuvod::commands
