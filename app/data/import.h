// Bringing roast logs of the outside roasting program (".alog" files) into
// the store as roasts. Each log is read and replayed by core/alog, so an
// imported roast is computed like a live one, and stored with a source record
// that makes a second import of the same log a no-op. Logs are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/state.h"
#include "core/json.h"

namespace zuvod::data {

// A log named by its display name: folder text, "/", file name (or the file
// name alone when the folder text is empty).
struct ImportFailure {
  std::string file;
  std::string reason;

  bool operator==(const ImportFailure&) const = default;
};

struct ImportReport {
  std::uint64_t imported = 0;
  // Logs not inserted: repeated roast ids within the import, and logs whose
  // source is stored already.
  std::uint64_t duplicates = 0;
  std::uint64_t linked = 0;  // inserted roasts that got a bean
  std::vector<ImportFailure> failed;
  std::vector<ImportFailure> adjusted;  // new logs whose reading changed something
  std::vector<ImportFailure> doubtful;  // new logs whose event marks look wrong
  std::uint64_t drum_filled = 0;        // skipped logs whose stored roast got drum speeds
  std::optional<std::string> from;      // earliest day inserted, "%Y-%m-%d" on this computer's clock
  std::optional<std::string> to;

  bool operator==(const ImportReport&) const = default;
};

inline constexpr std::string_view kNoLogsInFolder = "这个文件夹里没有 .alog 文件";

// The failure of a log that the memory left could not hold (reading it or
// storing it); the others are imported all the same.
inline constexpr std::string_view kOutOfMemory = "内存不够处理这个记录，没有导入";

// Every ".alog" file under the folder (any case of the extension), sorted
// component by component. Names starting with "." are skipped, files or
// folders. Only regular files are listed and nothing is opened but folders:
// a FIFO is never waited on, and a link to a folder is not followed, so a
// link back up cannot make the walk loop. What cannot be read is left out.
std::vector<std::filesystem::path> find_logs(const std::filesystem::path& folder);

// Reads the logs (no lock held; a file over 32 MB is a failed file), then
// stores the new ones in small groups (by count and by bytes), each under one
// short hold of the store lock and one commit, never across the whole import
// and never while a log is parsed or summarized, so a live roast keeps its
// checkpoints during a long import. Memory stays near one group whatever the
// folder holds: the first reading keeps whole only the first few megabytes
// of logs, and of the rest only what orders them, reading each again (and
// checking it is unchanged) when its group is stored. A log the memory left
// cannot hold, read or stored, is a failed file (kOutOfMemory) and the
// import goes on; on any other failure the import ends, and the logs stored
// before it stay stored. `folder` is the chosen folder in folder mode; it
// shapes each source's folder text.
AppResult<ImportReport> import_logs(commands::AppState& state, const std::optional<std::filesystem::path>& folder,
                                    const std::vector<std::filesystem::path>& files);

// The blocking body of the command: "folder" imports what find_logs finds
// under the first path; anything else imports the paths as given.
AppResult<ImportReport> import_task(commands::AppState& state, std::string_view what,
                                    const std::vector<std::filesystem::path>& paths);

// The name an imported roast shows while no bean is linked.
std::string roast_label(std::string_view beans, std::string_view file_name, std::string_view folder_text);

// created_at of an imported roast: the epoch when it is a date of years 0
// to 9999, else the log's date when it names a real day, else `now`.
std::string imported_created_at(std::optional<std::int64_t> epoch, const std::optional<std::string>& iso_date,
                                const std::string& now);

}  // namespace zuvod::data

ZUVOD_JSON_CODEC(zuvod::data::ImportFailure);
ZUVOD_JSON_CODEC(zuvod::data::ImportReport);
