#include "app/data/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>
#include <iostream>
#include <system_error>

#include "app/ai/settings.h"
#include "app/engine.h"
#include "app/store/local_date.h"
#include "app/devices/machine.h"
#include "platform/files.h"
#include "app/store/backup.h"

namespace zuvod::data {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupOverLive = "不能把备份存到 App 正在用的数据库文件上，换一个位置。";
constexpr std::string_view kRestoreFromLive = "这是 App 正在用的数据库，不是备份。";
constexpr std::string_view kRoastRunning = "正在烘焙，出豆以后再恢复备份。";

bool same_file(const fs::path& a, const fs::path& b) {
  if (files::same_existing(a, b)) return true;
  // By name as well, for a side file that does not exist at this moment.
  std::error_code ec;
  const auto absolute_a = fs::absolute(a, ec);
  const auto ca = ec ? std::nullopt : files::resolved(absolute_a);
  if (!ca) return a.lexically_normal() == b.lexically_normal();
  const auto absolute_b = fs::absolute(b, ec);
  const auto cb = ec ? std::nullopt : files::resolved(absolute_b);
  return cb && *ca == *cb;
}

// The local time of now as "%Y%m%d-%H%M%S".
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Claims the first free safety-copy name by creating it empty: the store
// lock is held, and the name is never shared with another restore.
AppResult<fs::path> claim_safety_name(const fs::path& folder) {
  const std::string stamp = local_stamp();
  for (int n = 0;; ++n) {
    const fs::path candidate =
        folder / (n == 0 ? fmt::format("恢复前-{}.db", stamp) : fmt::format("恢复前-{}-{}.db", stamp, n));
    if (files::kind_of(candidate, false) != files::Kind::missing) continue;
    auto made = files::create_private_new(candidate);
    if (made) return candidate;
    if (files::kind_of(candidate, false) != files::Kind::missing) continue;  // taken meanwhile
    return err_of(AppError::invalid(fmt::format("写不了备份文件：{}", made.error())));
  }
}

MachineProfile restored_profile(const Db& db) {
  auto text = db.get_setting("machine");
  if (!text) {
    std::cerr << fmt::format("restore: machine profile not read, using the default: {}\n", text.error().display());
    return MachineProfile{};
  }
  if (!*text) return MachineProfile{};
  auto read = MachineProfile::from_json(**text);
  return read ? std::move(read).value() : MachineProfile{};
}

// The safety copies in `folder`, newest first.
std::vector<fs::path> safety_copies(const fs::path& folder) {
  std::vector<std::pair<std::int64_t, fs::path>> found;
  for (const auto& entry : files::list_folder(folder).entries) {
    const std::string name = entry.path.filename().string();
    if (name.starts_with("恢复前-") && name.ends_with(".db"))
      found.emplace_back(files::modified_ns(entry.path).value_or(0), entry.path);
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<fs::path> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

}  // namespace

void keep_newest_safety_copies(const fs::path& folder) {
  const auto copies = safety_copies(folder);
  for (std::size_t i = kKeptSafetyCopies; i < copies.size(); ++i) files::remove(copies[i]);
}

namespace {

// True when the store's file is at fault, not the system: the same checks
// and set-up a backup passes, tried on a staged copy, fail as the file's.
// Its values are not asked about: a store that opens is used as it is, so
// one that does not is not set aside for them.
bool contents_at_fault(const fs::path& live) {
  auto staged = backup::stage(live, live, {false, {}});
  return !staged && staged.error().kind() == AppError::Kind::Invalid;
}

// Renames the file and its side files to `aside`; a rename that fails
// leaves that file where it was.
Status move_aside(const fs::path& live, const fs::path& aside) {
  TRY(files::rename(live, aside));
  for (const char* suffix : {"-wal", "-shm"}) {
    if (files::kind_of(live.string() + suffix, false) != files::Kind::missing)
      (void)files::rename(live.string() + suffix, aside.string() + suffix);
  }
  return {};
}

// A fresh store at `live` with the first of `copies` that restores.
std::optional<std::pair<Db, fs::path>> restore_first(const fs::path& live, const std::vector<fs::path>& copies,
                                                     std::ostream& log) {
  auto db = Db::open(live);
  if (!db) return std::nullopt;
  for (const auto& copy : copies) {
    if (auto restored = backup::restore_from(*db, copy); restored) return std::make_pair(std::move(db).value(), copy);
    else
      log << fmt::format("safety copy {} not restored: {}\n", copy.string(), restored.error().display());
  }
  return std::nullopt;
}

}  // namespace

AppResult<Db> open_store(const fs::path& data_dir, std::ostream& log) {
  const fs::path live = data_dir / db::kFileName;
  auto opened = Db::open(live);
  if (opened || !contents_at_fault(live)) return opened;
  const auto copies = safety_copies(data_dir / kBackupFolder);
  if (copies.empty()) return opened;

  const fs::path aside = data_dir / kBackupFolder / fmt::format("无法打开-{}.db", local_stamp());
  if (auto moved = move_aside(live, aside); !moved) {
    log << fmt::format("the store cannot be opened and cannot be moved aside: {}\n", moved.error());
    return opened;
  }
  auto restored = restore_first(live, copies, log);
  if (!restored) {
    // Nothing better to offer: the file goes back where it was.
    for (const char* suffix : {"", "-wal", "-shm"}) files::remove(live.string() + suffix);
    (void)move_aside(aside, live);
    return opened;
  }
  log << fmt::format(
             "the store could not be opened ({}); it is kept as {}, and the safety copy {} was restored\n",
             opened.error().display(), aside.string(), restored->second.string())
      << std::flush;
  return std::move(restored->first);
}

Result<hold::Held> hold_data_folder(const fs::path& data_dir) {
  auto held = TRY(hold::take(data_dir));
  if (!held.alone()) return held;
  const std::string staging = std::string(db::kFileName) + ".restore-";
  for (const auto& entry : files::list_folder(data_dir).entries) {
    if (entry.kind == files::Kind::regular && entry.path.filename().string().starts_with(staging))
      files::remove(entry.path);
  }
  return held;
}

bool is_live_db(const fs::path& data_dir, const fs::path& path) {
  const fs::path live = data_dir / "roast.db";
  for (const char* suffix : {"", "-wal", "-shm"})
    if (same_file(path, fs::path(live.native() + suffix))) return true;
  return false;
}

std::string backup_label(bool english) { return english ? "Vazed Aradizude backup" : "zuvod备份"; }

std::string backup_name(bool english) {
  return fmt::format("{} {}.db", backup_label(english), local_date::format(local_date::today()));
}

AppStatus backup_to(commands::AppState& state, const fs::path& path) {
  if (is_live_db(state.data_dir, path)) return err_of(AppError::invalid(std::string(kBackupOverLive)));
  auto db = state.db.lock();
  return backup::backup_to(*db, path);
}

AppResult<fs::path> restore_from(commands::AppState& state, const fs::path& path,
                                 std::span<const restore_check::Setting> strict_settings) {
  {
    auto engine = state.engine.lock();
    if (engine->session.phase == SessionPhase::roasting) return err_of(AppError::invalid(std::string(kRoastRunning)));
  }
  if (is_live_db(state.data_dir, path)) return err_of(AppError::invalid(std::string(kRestoreFromLive)));
  // Checked and made ready without the store lock: reading a large backup
  // whole takes seconds, and the live roast's checkpoints need the store.
  auto staged = TRY(backup::stage(fs::path(state.data_dir) / db::kFileName, path, {true, strict_settings}));
  // An interrupted roast kept in the backup is not resumed.
  TRY(staged.db->delete_setting("checkpoint"));

  const fs::path folder = fs::path(state.data_dir) / kBackupFolder;
  if (auto made = files::create_folders(folder); !made)
    return err_of(AppError::invalid(fmt::format("建不了备份文件夹：{}", made.error())));

  fs::path safety;
  MachineProfile profile;
  {
    auto db = state.db.lock();
    safety = TRY(claim_safety_name(folder));
    if (auto copied = backup::backup_to(*db, safety); !copied) {
      files::remove(safety);
      return err_of(std::move(copied).error());
    }
    // Read under the lock that the copy is made under, so a gateway saved
    // meanwhile is the one kept.
    TRY(ai::keep_own_gateway(TRY(db->get_setting(ai::kSettingsKey)), *staged.db));
    TRY(backup::restore_staged(*db, std::move(staged)));
    profile = restored_profile(*db);
  }
  keep_newest_safety_copies(folder);
  {
    auto engine = state.engine.lock();
    // A roast started since the check above goes on untouched.
    if (engine->session.phase != SessionPhase::roasting) engine->abort();
    engine->set_machine(std::move(profile));
  }
  return safety;
}

}  // namespace zuvod::data
