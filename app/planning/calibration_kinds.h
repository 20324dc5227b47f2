// The shared pieces of calibration that the calibration commands and plan
// generation build on: the adjustable kinds as the calibration screen lists
// them, the normalisation every edited proposal goes through, the machine-wide
// offsets setting, the calibrated plan of a base plan, and the list of a
// bean's earlier changes that the AI is shown.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/store/db.h"
#include "platform/error.h"
#include "app/devices/machine.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::planning {

// Offsets (per bean or machine-wide) never go beyond this either way.
inline constexpr double kOffsetLimit = 30;

// One adjustable kind as the calibration screen shows it.
struct CalKindInfo {
  CalKind kind = CalKind::charge_temp;
  std::string label;
  std::string unit;
  double current = 0;   // the kind's value in the plan under review
  double max_step = 0;  // the largest change one calibration may make
  bool is_target = false;
  CalScope default_scope = CalScope::bean;

  bool operator==(const CalKindInfo&) const = default;
};
using CalKindRow = CalKindInfo;

// Charge temperature, the three phase lengths and the drop temperature are
// targets of the bean; power, airflow and drum are offsets.
bool is_target_kind(CalKind kind);

// The drum range the normalisation and the rows work with: the setting's max
// and step when the drum is enabled, none otherwise.
std::optional<DrumRange> drum_limits(const DrumSetting& drum);

// The largest change of `kind` one calibration may make.
using calibration::max_step;

// The kinds the calibration screen lists, in its order; drum last and only
// when the machine's drum is enabled.
std::vector<CalKind> screen_kinds(bool drum_enabled);

// One row per kind, in the given order; labels and units are the shared
// vocabulary of app/commands/prompt_context.h.
std::vector<CalKindInfo> kind_rows(const std::vector<CalKind>& kinds, const Plan& plan,
                                   const std::optional<DrumRange>& drum);

// Brings an edited list of changes within what the machine allows: drum
// changes go when there is no drum range; each change's `from` is taken from
// the plan when one is given; delta is bounded and rounded by clamp_for; the
// origin is recomputed unless the user added the change.
void clamp_changes(std::vector<CalChange>& changes, const Plan* plan, const std::optional<DrumRange>& drum);

// The JSON list of the enabled changes, in order, each an object {delta,
// from, kind, label, origin, scope, to, unit}; non-finite numbers as null.
json::Value earlier_calibration(const std::vector<CalChange>& changes);

// Invalid "这一锅没有方案": a roast that has no plan to recalculate.
AppError missing_plan();

// Offsets as read from outside: kept within ±30, NaN ones dropped.
CalMap bounded_offsets(const CalMap& offsets);

// The setting "machine_offsets" as calibration works with it: empty when the
// row is missing, Json when the text does not read, every offset kept within
// ±30 whatever was stored.
AppResult<CalMap> bounded_machine_offsets(const Db& db);
// Stores the offsets under "machine_offsets" (upsert).
AppStatus put_machine_offsets(Db& db, const CalMap& offsets);

// The state a plan of the bean is calibrated with: the bean's flavour,
// targets and own offsets (bounded), and the machine-wide offsets of the
// setting in place of whatever the bean's record holds under machine_offsets.
CalibrationState working_state(const CalibrationState& bean, const CalMap& machine);

struct CalibratedPlan {
  Plan plan;
  std::vector<CalKind> set_aside;  // targets learned for another style, left out
};

// The base plan with the state applied for a plan of `style` (targets learned
// for another style set aside), its drum steps fitted to the machine.
CalibratedPlan calibrated_plan(const Plan& base, const CalibrationState& state, FlavorStyle style,
                               const MachineProfile& machine);

}  // namespace zuvod::planning

ZUVOD_JSON_CODEC(zuvod::planning::CalKindInfo);
