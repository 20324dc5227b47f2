// The user's roaster as the system knows it: name and batch sizes, which
// temperature device to open with its settings, how the manual controls
// read on the machine (power and airflow dials, drum speed), the
// simulator's heat bias and the rate-of-rise window.
//
// Stored as JSON text under settings key "machine". Reading applies no range
// checks; check_controls runs when a profile is saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/thermo_box_config.h"
#include "app/devices/modbus_config.h"
#include "core/json.h"
#include "core/plan.h"
#include "core/result.h"

namespace zuvod {

// How the roaster's dial for power or airflow reads. Plans and the engine
// always carry percentages of full scale; the scale only says what a
// percentage means on the machine.
struct ControlScale {
  std::string unit = "%";
  double max = 100;               // the dial reading at full scale
  std::optional<double> balance;  // the dial reading the machine is balanced at

  // Unit "%" (blanks around it ignored) with a full scale of 100.
  bool is_percent() const;
  // A balance that is a finite number strictly between 0 and max.
  std::optional<double> usable_balance() const;

  // label is "火力" or "风门"; the first problem as the user reads it.
  Status check(std::string_view label) const;
  // One clause of the controls paragraph, e.g. "火力 0-100%".
  std::string describe(std::string_view label, std::string_view plan_key) const;

  bool operator==(const ControlScale&) const = default;
};

// The drum speed: a third manual control, recorded as the machine reads it.
struct DrumSetting {
  bool enabled = false;
  std::string unit;
  double max = 10;
  double step = 0.5;  // plan values snap to multiples of it
  double usual = 7.5;

  // Bounds a value can be clamped and snapped with: max a finite number of
  // at least 0 and step a finite number above 0. A hand-edited setting may
  // break this; such a setting then gives no drum value at all.
  bool usable_bounds() const;
  // Enabled, and its bounds usable.
  bool in_use() const { return enabled && usable_bounds(); }
  // value held to 0..max; none when the bounds are unusable or value is not a number.
  std::optional<double> clamp(double value) const;

  bool operator==(const DrumSetting&) const = default;
};

struct MachineProfile {
  std::string name = "RE zed";
  double capacity_g = 1000;
  double default_batch_g = 600;
  std::string notes;
  std::string device = "sim";  // "sim", "hb", anything else opens a Modbus source
  HbConfig hb{};
  ControlScale power_scale{};
  ControlScale airflow_scale{};
  DrumSetting drum{};
  ModbusConfig modbus{};
  double sim_heat_bias = 1.0;
  double ror_window = 30;

  // The stored text; fails with the reader's message ("missing field `x`",
  // "duplicate field `x`", ...). Nothing partial is ever returned.
  static Result<MachineProfile> from_json(std::string_view text);
  // A profile given as an already parsed command argument.
  static Result<MachineProfile> from_value(const json::Value& value);
  // Compact JSON, every key in field order, non-finite numbers as null.
  std::string to_json() const;

  // The first problem of the power, airflow and drum settings.
  Status check_controls() const;
  // The paragraph that tells the AI how the controls read on this machine.
  std::string controls_text() const;
  // Moves the plans' neutral airflow (50) onto the machine's balance point.
  void center_airflow(Plan& plan) const;
  // Gives every step the drum speed it runs at, or none when the drum is
  // not in use.
  void fill_drum(std::vector<PlanOp>& ops) const;

  bool operator==(const MachineProfile&) const = default;
};

namespace machine {

// The short number form of prompt texts: a whole number without a decimal
// point when x is within 1e-9 of one, else one decimal (halves away from zero).
std::string short_number(double x);

}  // namespace machine

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::ControlScale);
ZUVOD_JSON_CODEC(zuvod::DrumSetting);
ZUVOD_JSON_CODEC(zuvod::MachineProfile);
