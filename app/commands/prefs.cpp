/*
 * Loads and stores two settings rows, the preferences and the roaster profile, and treats bad data
 * in each differently: preferences are repaired or replaced by defaults, while a profile is
 * refused or reported as an error. Both saves clean or check the value before they take the
 * database lock, so a refusal touches nothing. A saved profile goes on to the engine once its row
 * is written. machine_as_saved puts the stored row through the same checks as a save.
 */
#include "app/commands/prefs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/engine.h"
#include "app/state.h"
#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<Prefs> {
  static constexpr std::string_view name = "Prefs";
  static constexpr auto fields = std::make_tuple(
      field("sound", &Prefs::sound, Need::Default), field("sound_volume", &Prefs::sound_volume, Need::Default),
      field("language", &Prefs::language, Need::Default), field("temp_unit", &Prefs::temp_unit, Need::Default),
      field("currency", &Prefs::currency, Need::Default),
      field("ai_autocomplete", &Prefs::ai_autocomplete, Need::Default),
      field("local_complete", &Prefs::local_complete, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Prefs)

namespace zuvod::commands {

namespace {

constexpr double kDefaultVolume = 0.6;
constexpr std::size_t kLongestCurrency = 4;
constexpr std::string_view kDefaultCurrency = "¥";

// Values outside these ranges are pulled to the nearest end, not refused: a bias of 1.3 is kept as
// 1.15, a window of 5 as 15.
constexpr double kLowestHeatBias = 0.85;
constexpr double kHighestHeatBias = 1.15;
constexpr double kShortestRorWindow = 15;
constexpr double kLongestRorWindow = 60;

// The first `count` code points of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the bits 10xxxxxx, so a byte without them starts a code point.
    // With count 4 the cut falls where the fifth one starts, never inside a character.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
    if (starts_char && seen++ == count) return text.substr(0, i);
  }
  return text;
}

std::string clean_currency(std::string_view text) {
  const std::string_view trimmed = unitext::trim(text);
  if (trimmed.empty()) return std::string(kDefaultCurrency);
  // The second trim is needed because the cut can leave a space at the end: "CHF 元" is cut to "CHF
  // " and stored as "CHF".
  return std::string(unitext::trim(first_chars(trimmed, kLongestCurrency)));
}

AppStatus invalid(std::string message) { return err_of(AppError::invalid(std::move(message))); }

AppStatus check_machine(const MachineProfile& m) {
  // Written as !(x > 0) because NaN fails every comparison and is refused this way too.
  if (unitext::trim(m.name).empty() || !(m.capacity_g > 0) || !(m.default_batch_g > 0))
    return invalid("机器名称、容量和默认批量都要填");
  if (auto s = m.check_controls(); !s) return invalid(s.error());
  // Only the settings of the chosen device are checked; "sim" leaves this untouched, as a success.
  Status device;
  if (m.device == "hb") device = m.hb.check();
  else if (m.device == "modbus") device = m.modbus.check();
  else if (m.device != "sim") return invalid(fmt::format("不认识的设备类型：{}", m.device));
  if (!device) return invalid(device.error());
  return {};
}

}  // namespace

Prefs prefs(const Db& db) {
  auto text = db.get_setting(kPrefsKey);
  // The first test is a failed read, the second a missing row.
  if (!text || !*text) return Prefs{};
  auto read = json::from_text<Prefs>(**text);
  if (!read) return Prefs{};
  return std::move(read).value();
}

AppResult<MachineProfile> machine(const Db& db) {
  // TRY passes a failed read on to the caller, so below an empty text can only mean that there is
  // no row.
  auto text = TRY(db.get_setting(kMachineKey));
  if (!text) return MachineProfile{};
  auto read = MachineProfile::from_json(*text);
  if (!read) return err_of(AppError::json(std::move(read).error()));
  return std::move(read).value();
}

Prefs clean_prefs(Prefs p) {
  // The finite test has to come first, since std::clamp hands NaN back unchanged. NaN and the
  // infinities become 0.6, while 1.7 becomes 1.
  p.sound_volume = std::isfinite(p.sound_volume) ? std::clamp(p.sound_volume, 0.0, 1.0) : kDefaultVolume;
  if (p.language != "en") p.language = "zh";
  if (p.temp_unit != "F") p.temp_unit = "C";
  p.currency = clean_currency(p.currency);
  return p;
}

AppResult<Prefs> save_prefs(AppState& state, Prefs p) {
  p = clean_prefs(std::move(p));
  auto db = state.db.lock();
  TRY(db->put_json(kPrefsKey, p));
  return p;
}

AppResult<MachineProfile> checked_machine(MachineProfile m) {
  TRY(check_machine(m));
  m.sim_heat_bias = std::clamp(m.sim_heat_bias, kLowestHeatBias, kHighestHeatBias);
  m.ror_window = std::clamp(m.ror_window, kShortestRorWindow, kLongestRorWindow);
  return m;
}

AppStatus machine_as_saved(const Db& db) {
  const MachineProfile stored = TRY(machine(db));
  // A changed copy means that a value was clamped: a stored window of 5 comes back as 15 and is
  // reported. With no row, the default profile is what gets compared.
  if (TRY(checked_machine(stored)) != stored)
    return invalid("烘焙机设置里的模拟器偏差或 RoR 窗口超出了范围");
  return {};
}

AppStatus save_machine(AppState& state, MachineProfile m) {
  m = TRY(checked_machine(std::move(m)));
  {
    auto db = state.db.lock();
    TRY(db->put_json(kMachineKey, m));
  }
  // The block above has released the database lock, so the two locks are not held together here. A
  // failed write has already returned, so the engine does not get a profile that was not stored.
  state.engine.lock()->set_machine(std::move(m));
  return {};
}

}  // namespace zuvod::commands
