// Calibration: what the roaster decided to change after cupping a roast, the
// targets and offsets those decisions add up to for a bean and for the whole
// machine, and the rewrite of a plan by them.
//
// JSON: CalChange, CalibrationState and CalMap (the form of a bean's offsets
// and of the machine-wide offsets setting) go through the json layer's entry
// points (json::to_text, json::from_text, json::to_value, json::from_value);
// a list of changes is a std::vector<CalChange>.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bean.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod {

// The order is part of the format: maps iterate and are written in it.
// Kinds up to drop_temp are targets of the bean, the rest are offsets.
enum class CalKind {
  charge_temp,
  drying_time,
  maillard_time,
  dev_time,
  drop_temp,
  power_drying,
  power_maillard,
  power_dev,
  airflow_drying,
  airflow_maillard,
  airflow_dev,
  drum,
};

enum class CalScope { bean, machine };

// ai: proposed by the AI unchanged; human_edited: proposed by the AI and
// edited by the user; human_added: added by the user.
enum class CalOrigin { ai, human_edited, human_added };

// Kind -> value: absolute targets, or accumulated offsets in the kind's unit.
using CalMap = std::map<CalKind, double>;

// The machine's drum control, given only when the machine records drum speed.
struct DrumRange {
  double max = 0;
  double step = 0;
};

struct CalChange {
  std::string id;
  CalKind kind = CalKind::charge_temp;
  CalScope scope = CalScope::bean;
  double delta = 0;  // in the kind's unit
  std::optional<double> ai_delta;  // what the AI proposed; absent for a change the user added
  double from = 0;  // the kind's value in the plan the reviewed roast followed
  std::string reason;
  std::string expected;
  CalOrigin origin = CalOrigin::ai;
  bool enabled = true;

  // Bounds and rounds delta by the kind's limit and the range its control
  // allows, and files target kinds under the bean. Pass the drum range when
  // the machine records drum speed, nothing otherwise.
  void clamp_for(const std::optional<DrumRange>& drum);

  bool operator==(const CalChange&) const = default;
};

// A state prepared for a plan of one flavour style, and the targets it set aside.
struct FlavorPrepared;

struct CalibrationState {
  std::optional<FlavorStyle> flavor;  // the style the targets were adopted for
  CalMap targets;
  CalMap bean_offsets;
  CalMap machine_offsets;

  // Takes the enabled, non-zero changes in list order: targets replace,
  // offsets add up (and saturate at ±30). Changes must have been clamped.
  void adopt(const std::vector<CalChange>& changes, FlavorStyle style);

  // A copy for a plan of the given style; development time and drop
  // temperature adopted for another style do not carry over.
  FlavorPrepared for_flavor(FlavorStyle style) const;

  bool operator==(const CalibrationState&) const = default;
};

struct FlavorPrepared {
  CalibrationState state;
  std::vector<CalKind> set_aside;  // in kind order
};

}  // namespace zuvod

namespace zuvod::calibration {

// The kind whose name is exactly this text.
std::optional<CalKind> parse_kind(std::string_view name);

// The kind's fixed Chinese label, as shown in notes.
std::string_view label(CalKind kind);

// The kind's value in a plan: a milestone figure, a phase length, or the
// control of the step in force when the phase starts.
double current(CalKind kind, const Plan& plan);

// The largest change of `kind` one calibration may make, the bound
// CalChange::clamp_for applies. Without a drum range a drum change may move
// 2; a range that is not a usable pair of positive numbers allows none.
double max_step(CalKind kind, const std::optional<DrumRange>& drum);

// A new plan with the state's targets and offsets applied and one note per
// change in its applied list; earlier notes are replaced. Reads only the maps.
Plan apply(const Plan& plan, const CalibrationState& state);

}  // namespace zuvod::calibration

template <>
struct zuvod::json::EnumNames<zuvod::CalKind> {
  static constexpr std::string_view type = "CalKind";
  static constexpr std::array<std::string_view, 12> names{
      "charge_temp",    "drying_time",    "maillard_time",  "dev_time",
      "drop_temp",      "power_drying",   "power_maillard", "power_dev",
      "airflow_drying", "airflow_maillard", "airflow_dev",  "drum"};
};
template <>
struct zuvod::json::EnumNames<zuvod::CalScope> {
  static constexpr std::string_view type = "CalScope";
  static constexpr std::array<std::string_view, 2> names{"bean", "machine"};
};
template <>
struct zuvod::json::EnumNames<zuvod::CalOrigin> {
  static constexpr std::string_view type = "CalOrigin";
  static constexpr std::array<std::string_view, 3> names{"ai", "human_edited", "human_added"};
};
ZUVOD_JSON_CODEC(zuvod::CalChange);
ZUVOD_JSON_CODEC(zuvod::CalibrationState);
