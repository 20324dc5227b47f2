// What the settings page and the other pages need to know about this
// installation, in one reply.
#pragma once

#include <optional>
#include <string>

#include "app/secrets/secrets.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/store/calibration.h"
#include "platform/error.h"
#include "app/devices/machine.h"
#include "core/calibration.h"
#include "core/json.h"

namespace zuvod::commands {

inline constexpr std::string_view kAppVersion = "0.1.0";
using calibration::kMachineOffsetsKey;
using calibration::machine_offsets;

struct AppInfo {
  std::string version;
  std::string data_dir;
  bool has_api_key = false;  // false exactly when the key is missing
  KeyStatus key;
  AiSettings ai;
  MachineProfile machine;
  CalMap machine_offsets;  // written in kind order
  Prefs prefs;
  std::string staging_url;
  std::string prod_url;
};

// Fails with the first stored value ("ai", "machine", "machine_offsets")
// that cannot be read; unreadable preferences read as the defaults.
AppResult<AppInfo> app_info(AppState& state);

}  // namespace zuvod::commands

ZUVOD_JSON_CODEC(zuvod::commands::AppInfo);
