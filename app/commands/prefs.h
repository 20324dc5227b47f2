// The user's preferences and the roaster profile as the settings page stores
// them, and how every other area reads them back.
#pragma once

#include <string>

#include "app/store/db.h"
#include "platform/error.h"
#include "app/devices/machine.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod {

// Settings key "prefs". Every key may be missing when read and then takes
// its default; reading applies no range checks (saving cleans the values).
struct Prefs {
  bool sound = true;         // tone cues during a live roast
  double sound_volume = 0.6;  // 0..1 once saved
  std::string language = "zh";  // "zh" or "en"
  std::string temp_unit = "C";  // display only: "C" or "F"
  std::string currency = "¥";   // at most 4 characters once saved
  bool ai_autocomplete = false;
  bool local_complete = true;

  bool operator==(const Prefs&) const = default;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::Prefs);

namespace zuvod::commands {

inline constexpr std::string_view kPrefsKey = "prefs";
inline constexpr std::string_view kMachineKey = "machine";

// The stored preferences; the whole default record when the row is missing,
// cannot be read or does not parse. Never fails.
Prefs prefs(const Db& db);

// The stored roaster profile, or the default one when there is none; a
// profile that does not read is AppError::Json. No checks, no clamping.
AppResult<MachineProfile> machine(const Db& db);

// The preferences repaired field by field so that they can be stored:
// volume within 0..1 (0.6 when not a number), language "en" or "zh", unit
// "F" or "C", currency trimmed and at most 4 characters ("¥" when empty).
Prefs clean_prefs(Prefs prefs);

// Stores the cleaned preferences and replies with them.
AppResult<Prefs> save_prefs(AppState& state, Prefs prefs);

// The profile as save_machine stores it: checked (name and sizes, controls,
// device settings), with the simulator bias and the rate-of-rise window held
// to their ranges; Invalid with the first problem.
AppResult<MachineProfile> checked_machine(MachineProfile machine);

// Nothing when the stored profile reads and is one save_machine would store
// as it is; how a restored backup's profile is read. Else its error
// (Json when it does not read, Invalid when it would be refused or changed).
AppStatus machine_as_saved(const Db& db);

// Stores the profile checked_machine makes of it, then hands it to the
// engine. A refused profile changes nothing.
AppStatus save_machine(AppState& state, MachineProfile machine);

}  // namespace zuvod::commands
