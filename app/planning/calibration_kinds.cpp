/*
 * Holds the calibration rules shared by the screen, the edited proposals and plan generation.
 * Changes pass through clamp_changes, which fits them to the plan and the machine and settles who
 * made them. Stored offsets pass through bounded_offsets on their way into working_state, and
 * calibrated_plan applies that state to a base plan. The drum range from drum_limits runs through
 * several of these steps, and having none means the machine offers no drum control.
 */
#include "app/planning/calibration_kinds.h"

#include <algorithm>
#include <cmath>

#include "app/store/calibration.h"
#include "app/planning/prompt_context.h"

namespace zuvod::planning {

namespace {

// Ordered bounds only: the callers' bounds are constants, never outside data.
double bounded(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The end value is worked out here: from 200 with delta -3 gives to 197. If either number is not
// finite, to becomes null as well.
json::Value earlier_entry(const CalChange& change) {
  json::Value entry = json::Value::object();
  entry["kind"] = std::string(json::enum_name(change.kind));
  entry["label"] = std::string(kind_label(change.kind));
  entry["unit"] = std::string(kind_unit(change.kind));
  entry["delta"] = number_or_null(change.delta);
  entry["from"] = number_or_null(change.from);
  entry["to"] = number_or_null(change.from + change.delta);
  entry["scope"] = std::string(json::enum_name(change.scope));
  entry["origin"] = std::string(json::enum_name(change.origin));
  return entry;
}

}  // namespace

// Relies on the declaration order of CalKind: the target kinds come first and drop_temp is the
// last of them. A kind inserted before drop_temp would become a target.
bool is_target_kind(CalKind kind) { return kind <= CalKind::drop_temp; }

std::optional<DrumRange> drum_limits(const DrumSetting& drum) {
  if (!drum.enabled) return std::nullopt;
  return DrumRange{drum.max, drum.step};
}


std::vector<CalKind> screen_kinds(bool drum_enabled) {
  // Written out by hand because the screen order differs from the enum order; a new kind does not
  // appear until it is added here.
  std::vector<CalKind> kinds{CalKind::dev_time,       CalKind::drop_temp,       CalKind::maillard_time,
                             CalKind::drying_time,    CalKind::charge_temp,     CalKind::power_drying,
                             CalKind::power_maillard, CalKind::power_dev,       CalKind::airflow_drying,
                             CalKind::airflow_maillard, CalKind::airflow_dev};
  if (drum_enabled) kinds.push_back(CalKind::drum);
  return kinds;
}

std::vector<CalKindInfo> kind_rows(const std::vector<CalKind>& kinds, const Plan& plan,
                                   const std::optional<DrumRange>& drum) {
  std::vector<CalKindInfo> rows;
  rows.reserve(kinds.size());
  for (CalKind kind : kinds) {
    const bool target = is_target_kind(kind);
    rows.push_back(CalKindInfo{kind, std::string(kind_label(kind)), std::string(kind_unit(kind)),
                               calibration::current(kind, plan), max_step(kind, drum), target,
                               target ? CalScope::bean : CalScope::machine});
  }
  return rows;
}

void clamp_changes(std::vector<CalChange>& changes, const Plan* plan, const std::optional<DrumRange>& drum) {
  if (!drum) std::erase_if(changes, [](const CalChange& c) { return c.kind == CalKind::drum; });
  for (auto& change : changes) {
    if (plan) change.from = calibration::current(change.kind, *plan);
    // Must run before the origin is settled, so that the bounded delta is compared. If the limit
    // is 5 and the AI proposed 5, a user's 8 comes back to 5 and still counts as the AI's.
    change.clamp_for(drum);
    if (change.origin == CalOrigin::human_added) continue;
    // The tolerance absorbs floating-point noise. The negated test makes a NaN difference count as
    // edited, and a change without ai_delta counts as not edited.
    const bool edited = change.ai_delta && !(std::abs(change.delta - *change.ai_delta) <= 1e-9);
    change.origin = edited ? CalOrigin::human_edited : CalOrigin::ai;
  }
}

json::Value earlier_calibration(const std::vector<CalChange>& changes) {
  json::Value list = json::Value::array();
  for (const auto& change : changes)
    if (change.enabled) list.push_back(earlier_entry(change));
  return list;
}

AppError missing_plan() { return AppError::invalid("这一锅没有方案"); }

CalMap bounded_offsets(const CalMap& offsets) {
  CalMap out;
  // NaN has to be dropped first, because both comparisons in bounded are false for it and it would
  // pass through. Infinities are kept at the limit: 45 and +infinity both become 30.
  for (const auto& [kind, value] : offsets)
    if (!std::isnan(value)) out[kind] = bounded(value, -kOffsetLimit, kOffsetLimit);
  return out;
}

AppResult<CalMap> bounded_machine_offsets(const Db& db) {
  auto stored = TRY(calibration::machine_offsets(db));
  return bounded_offsets(stored);
}

// Writes the map as given; the ±30 limit is applied when bounded_machine_offsets reads it back.
AppStatus put_machine_offsets(Db& db, const CalMap& offsets) {
  return db.put_json(calibration::kMachineOffsetsKey, offsets);
}

CalibrationState working_state(const CalibrationState& bean, const CalMap& machine) {
  CalibrationState state;
  state.flavor = bean.flavor;
  // Targets are absolute values, so the offset limit does not apply to them; those that are not
  // finite are left out.
  for (const auto& [kind, value] : bean.targets)
    if (std::isfinite(value)) state.targets[kind] = value;
  state.bean_offsets = bounded_offsets(bean.bean_offsets);
  state.machine_offsets = bounded_offsets(machine);
  return state;
}

CalibratedPlan calibrated_plan(const Plan& base, const CalibrationState& state, FlavorStyle style,
                               const MachineProfile& machine) {
  FlavorPrepared prepared = state.for_flavor(style);
  CalibratedPlan out{calibration::apply(base, prepared.state), std::move(prepared.set_aside)};
  // Comes after apply, so the drum steps are fitted to the machine with the calibration already in
  // them.
  machine.fill_drum(out.plan.ops);
  return out;
}

}  // namespace zuvod::planning

namespace zuvod::json {

template <>
struct Record<planning::CalKindInfo> {
  static constexpr std::string_view name = "CalKindInfo";
  static constexpr auto fields = std::make_tuple(
      field("kind", &planning::CalKindInfo::kind), field("label", &planning::CalKindInfo::label),
      field("unit", &planning::CalKindInfo::unit), field("current", &planning::CalKindInfo::current),
      field("max_step", &planning::CalKindInfo::max_step), field("is_target", &planning::CalKindInfo::is_target),
      field("default_scope", &planning::CalKindInfo::default_scope));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::planning::CalKindInfo)
