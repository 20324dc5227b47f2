/*
 * Gathers the installation's facts into one reply and defines the JSON names it is sent under. The
 * version, directory, key status and addresses are filled in first, without the store lock; the
 * stored settings follow under a single lock. A new member needs a line in the record table as
 * well as in the struct, or it is not sent.
 */
#include "app/commands/info.h"

#include <utility>

#include "app/state.h"

namespace zuvod::json {

template <>
struct Record<commands::AppInfo> {
  using I = commands::AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::make_tuple(
      field("version", &I::version), field("data_dir", &I::data_dir), field("has_api_key", &I::has_api_key),
      field("key", &I::key), field("ai", &I::ai), field("machine", &I::machine),
      field("machine_offsets", &I::machine_offsets), field("prefs", &I::prefs),
      field("staging_url", &I::staging_url), field("prod_url", &I::prod_url));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::commands::AppInfo)

namespace zuvod::commands {

AppResult<AppInfo> app_info(AppState& state) {
  AppInfo info;
  info.version = std::string(kAppVersion);
  info.data_dir = state.data_dir;
  info.key = secrets::status();
  info.has_api_key = info.key.state != "missing";
  info.staging_url = std::string(ai::staging_url());
  info.prod_url = std::string(ai::prod_url());

  // One lock spans all the stored reads, so the settings belong to the same moment. The
  // preferences come without an error check because unreadable ones fall back to defaults.
  auto db = state.db.lock();
  info.ai = TRY(ai_settings(*db));
  info.machine = TRY(machine(*db));
  info.machine_offsets = TRY(machine_offsets(*db));
  info.prefs = prefs(*db);
  return info;
}

}  // namespace zuvod::commands
