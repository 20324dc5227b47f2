#include "app/data/backup.h"

#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <system_error>

#include "app/engine.h"
#include "app/local_date.h"
#include "app/machine.h"
#include "app/platform/files.h"
#include "app/store/backup.h"

namespace zuvod::data {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupOverLive = "不能把备份存到 App 正在用的数据库文件上，换一个位置。";
constexpr std::string_view kRestoreFromLive = "这是 App 正在用的数据库，不是备份。";
constexpr std::string_view kRoastRunning = "正在烘焙，出豆以后再恢复备份。";

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  // By name as well, for a side file that does not exist at this moment.
  const auto ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return a.lexically_normal() == b.lexically_normal();
  const auto cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ec && ca == cb;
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
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    auto made = files::create_private_new(candidate);
    if (made) return candidate;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;  // taken meanwhile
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

}  // namespace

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

AppResult<fs::path> restore_from(commands::AppState& state, const fs::path& path) {
  {
    auto engine = state.engine.lock();
    if (engine->session.phase == SessionPhase::roasting) return err_of(AppError::invalid(std::string(kRoastRunning)));
  }
  if (is_live_db(state.data_dir, path)) return err_of(AppError::invalid(std::string(kRestoreFromLive)));
  TRY(db::open_backup(path));  // checked, and closed again at once

  const fs::path folder = fs::path(state.data_dir) / kBackupFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err_of(AppError::invalid(fmt::format("建不了备份文件夹：{}", ec.message())));

  fs::path safety;
  MachineProfile profile;
  {
    auto db = state.db.lock();
    safety = TRY(claim_safety_name(folder));
    if (auto copied = backup::backup_to(*db, safety); !copied) {
      fs::remove(safety, ec);
      return err_of(std::move(copied).error());
    }
    TRY(backup::restore_from(*db, path));
    TRY(db->delete_setting("checkpoint"));
    profile = restored_profile(*db);
  }
  {
    auto engine = state.engine.lock();
    // A roast started since the check above goes on untouched.
    if (engine->session.phase != SessionPhase::roasting) engine->abort();
    engine->set_machine(std::move(profile));
  }
  return safety;
}

}  // namespace zuvod::data
