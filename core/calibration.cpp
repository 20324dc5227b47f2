/*
 * Bounds the changes a roaster accepts, gathers them into stored targets and offsets, and rewrites
 * roast plans by those. A change should pass clamp_for before adopt merges it into a
 * CalibrationState; for_flavor can then strip targets that belong to another style, and apply
 * works on a copy of the plan. Within apply, targets move the phase boundaries and steps first,
 * and offsets follow, because the phase that picks a step's offset is judged by its new time. The
 * notes collected on the way decide whether the plan is marked as calibrated.
 */
#include "core/calibration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"

namespace zuvod {

namespace {

constexpr double kOffsetSaturation = 30;

// Bounds are always ordered here; unlike std::clamp this states which bound
// wins and never sees bounds from outside unchecked.
double bounded(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Halves away from zero, scaled so that the result is the nearest decimal.
double round_to_half(double x) { return std::round(x * 2) / 2; }
// Clears binary residue: 3 × 0.1 is stored as 0.3, not 0.30000000000000004.
double round_to_thousandth(double x) { return std::round(x * 1000) / 1000; }

bool is_target(CalKind kind) { return kind <= CalKind::drop_temp; }

// A stored machine profile is checked before it gets here, but a range that
// is not positive would turn the bounds below upside down.
bool usable(const DrumRange& range) {
  return std::isfinite(range.max) && std::isfinite(range.step) && range.max > 0 && range.step > 0;
}


// The highest value the kind's control takes.
double ceiling_of(CalKind kind, const DrumRange* drum) {
  // Without a drum range the top is unknown, so only the step limit holds a drum change back from
  // above.
  if (kind == CalKind::drum) return drum ? drum->max : std::numeric_limits<double>::infinity();
  return 100;
}

double rounded_delta(CalKind kind, double delta, const DrumRange* drum) {
  switch (kind) {
    case CalKind::charge_temp:
    case CalKind::drop_temp:
      return round_to_half(delta);
    case CalKind::drum:
      if (drum) {
        // Whole steps toward zero; the nudge keeps 3 × 0.1 from counting as 2 steps.
        const double steps = std::trunc(delta / drum->step + std::copysign(1e-9, delta));
        // With a step of 5, a change of -12 is -2.4 steps, cut to -2, so the result is -10.
        return round_to_thousandth(steps * drum->step);
      }
      return round_to_tenth(delta);
    default:
      return std::round(delta);
  }
}

std::optional<double> find(const CalMap& map, CalKind kind) {
  auto it = map.find(kind);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// An absent offset counts as 0, and the two scopes can cancel: +5 for the bean and -5 for the
// machine leave the steps as they are.
double sum_of(const CalibrationState& state, CalKind kind) {
  return find(state.bean_offsets, kind).value_or(0) + find(state.machine_offsets, kind).value_or(0);
}

// The last step (in list order) already in force at moment m, else the first.
const PlanOp* step_in_force(const std::vector<PlanOp>& ops, double m) {
  if (ops.empty()) return nullptr;
  // Starting from the first step covers moments before any step begins: with steps at 30 and 90,
  // both moment 0 and moment 60 give the step at 30.
  const PlanOp* found = &ops.front();
  for (const auto& op : ops)
    if (op.t <= m + 1e-9) found = &op;
  return found;
}

// A stored temperature in a note: one decimal, exact ties to the even digit.
std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// ---- apply --------------------------------------------------------------

// Old and new phase boundaries; the turning point never moves.
struct Phases {
  double tp = 0;
  double yellow = 0, first_crack = 0, drop = 0;
  double new_yellow = 0, new_first_crack = 0, new_drop = 0;

  bool unchanged() const { return new_yellow == yellow && new_first_crack == first_crack && new_drop == drop; }

  // Maps [lo, hi] onto [new_lo, new_hi]; a span without length goes to its start.
  static double stretch(double t, double lo, double hi, double new_lo, double new_hi) {
    // Written as a negation so that a NaN length also takes this branch instead of reaching the
    // division.
    if (!(hi - lo > 0)) return new_lo;
    return new_lo + (new_hi - new_lo) * (t - lo) / (hi - lo);
  }

  // Stretches the time inside its own phase, so a step keeps its relative place there. With the
  // turning point at 60 and yellow moved from 300 to 330, a step at 180 goes to 60 + 270 × 120 /
  // 240 = 195.
  double moved(double t) const {
    if (t <= 0 || t <= tp) return t;
    if (t <= yellow) return stretch(t, tp, yellow, tp, new_yellow);
    if (t <= first_crack) return stretch(t, yellow, first_crack, new_yellow, new_first_crack);
    if (t <= drop) return stretch(t, first_crack, drop, new_first_crack, new_drop);
    return t + (new_drop - drop);
  }
};

Phases phases_for(const Plan& plan, const CalMap& targets) {
  Phases p;
  p.tp = plan.tp.t;
  p.yellow = plan.yellow.t;
  p.first_crack = plan.first_crack.t;
  p.drop = plan.drop.t;
  const auto drying = find(targets, CalKind::drying_time);
  const auto maillard = find(targets, CalKind::maillard_time);
  const auto dev = find(targets, CalKind::dev_time);
  // Each phase keeps a minimum length however short its target.
  p.new_yellow = drying ? std::max(*drying, p.tp + 30) : p.yellow;
  // A phase without a target keeps its old length, so a later yellow pushes the next boundary
  // back: yellow moving from 300 to 330 takes first crack from 480 to 510.
  p.new_first_crack = p.new_yellow + (maillard ? std::max(*maillard, 60.0) : p.first_crack - p.yellow);
  p.new_drop = p.new_first_crack + (dev ? std::max(*dev, 30.0) : p.drop - p.first_crack);
  return p;
}

void retime(Plan& out, const Phases& phases, const CalMap& targets, std::vector<std::string>& notes) {
  // Targets equal to the present phase lengths end here, so they leave no note either.
  if (phases.unchanged()) return;
  for (auto& op : out.ops) op.t = std::round(phases.moved(op.t));
  out.yellow.t = phases.new_yellow;
  out.first_crack.t = phases.new_first_crack;
  out.drop.t = phases.new_drop;
  // The note shows the target as adopted, even where a minimum length won.
  for (CalKind kind : {CalKind::drying_time, CalKind::maillard_time, CalKind::dev_time})
    if (auto v = find(targets, kind))
      notes.push_back(fmt::format("{} {}（本豆校准）", calibration::label(kind), fmt_time(*v)));
}

struct PhaseKinds {
  CalKind power;
  CalKind airflow;
};

PhaseKinds phase_of(double t, const Phases& phases) {
  if (t < phases.new_yellow) return {CalKind::power_drying, CalKind::airflow_drying};
  // The last phase's offsets begin 45 before first crack: with first crack at 480, a step at 435
  // already takes the development values.
  if (t < phases.new_first_crack - 45) return {CalKind::power_maillard, CalKind::airflow_maillard};
  return {CalKind::power_dev, CalKind::airflow_dev};
}

// Steps with the heater off stay off and keep their other controls too.
void offset_step(PlanOp& op, const Phases& phases, const CalibrationState& state) {
  if (!(op.power > 0)) return;
  const PhaseKinds kinds = phase_of(op.t, phases);
  if (double sum = sum_of(state, kinds.power); sum != 0) {
    const double old = op.power;
    // The floor of 5 keeps a negative offset from turning the heater off. A step at 12 with a sum
    // of -10 ends at 5, and power_adjust records the real change of -7.
    op.power = bounded(old + sum, 5, 100);
    op.power_adjust = op.power - old;
  }
  if (double sum = sum_of(state, kinds.airflow); sum != 0) {
    const double old = op.airflow;
    op.airflow = bounded(old + sum, 0, 100);
    op.airflow_adjust = op.airflow - old;
  }
  // Steps without a drum speed stay without one. No drum range is at hand here, so only zero
  // bounds the speed.
  if (double sum = sum_of(state, CalKind::drum); sum != 0 && op.drum && std::isfinite(*op.drum)) {
    const double old = *op.drum;
    op.drum = round_to_thousandth(std::max(0.0, old + sum));
    op.drum_adjust = *op.drum - old;
  }
}

std::string offset_text(CalKind kind, double v) {
  if (kind == CalKind::drum) return (v > 0 ? "+" : "") + fmt_num(v);
  return fmt::format("{:+.0f}%", v);
}

// Reports the stored offsets per scope, not what reached the steps, so offsets that cancel each
// other still give two notes.
void offset_notes(const Plan& out, const CalibrationState& state, std::vector<std::string>& notes) {
  const bool has_drum = std::any_of(out.ops.begin(), out.ops.end(), [](const PlanOp& op) { return op.drum.has_value(); });
  const struct {
    const CalMap& map;
    std::string_view word;
  } scopes[] = {{state.bean_offsets, "本豆校准"}, {state.machine_offsets, "本机校正"}};
  for (CalKind kind : {CalKind::power_drying, CalKind::power_maillard, CalKind::power_dev, CalKind::airflow_drying,
                       CalKind::airflow_maillard, CalKind::airflow_dev, CalKind::drum}) {
    if (kind == CalKind::drum && !has_drum) continue;
    for (const auto& scope : scopes) {
      auto v = find(scope.map, kind);
      if (v && *v != 0)
        notes.push_back(fmt::format("{} {}（{}）", calibration::label(kind), offset_text(kind, *v), scope.word));
    }
  }
}

}  // namespace

void CalChange::clamp_for(const std::optional<DrumRange>& drum) {
  // Runs before the early return, so a target change that is reduced to nothing is filed under the
  // bean too.
  if (is_target(kind)) scope = CalScope::bean;
  const DrumRange* range = kind == CalKind::drum && drum ? &*drum : nullptr;
  // A change that cannot be measured, or whose control has no sane range,
  // must not reach a stored state: it becomes no change. An infinite delta
  // is still a direction and is bounded like any other.
  if (std::isnan(delta) || !std::isfinite(from) || (range && !usable(*range))) {
    delta = 0;
    return;
  }
  const double limit = calibration::max_step(kind, range ? std::optional<DrumRange>(*range) : std::nullopt);
  double d = bounded(delta, -limit, limit);
  // Keeps from + delta inside the control's range: power at 92 with +12 passes the limit of 15 but
  // is cut to +8, giving 100.
  if (!is_target(kind)) d = bounded(d, 0 - from, ceiling_of(kind, range) - from);
  delta = rounded_delta(kind, d, range);
}

void CalibrationState::adopt(const std::vector<CalChange>& changes, FlavorStyle style) {
  for (const auto& change : changes) {
    if (!change.enabled || change.delta == 0) continue;
    if (is_target(change.kind)) {
      // With several changes of one target kind the last one wins, since each is counted from its
      // own from and not from the stored target.
      const double value = change.from + change.delta;
      if (!std::isfinite(value)) continue;
      targets[change.kind] = value;
      // Only targets set the style; offsets hold for every style, so adopting them leaves it
      // alone.
      flavor = style;
      continue;
    }
    CalMap& offsets = change.scope == CalScope::machine ? machine_offsets : bean_offsets;
    const double value = find(offsets, change.kind).value_or(0) + change.delta;
    if (std::isnan(value)) continue;
    // An offset of 25 with a further +10 would be 35 and is stored as 30.
    offsets[change.kind] = bounded(value, -kOffsetSaturation, kOffsetSaturation);
  }
}

FlavorPrepared CalibrationState::for_flavor(FlavorStyle style) const {
  FlavorPrepared out{*this, {}};
  if (!flavor || *flavor == style) return out;
  // The copy keeps its flavor value, and set_aside lists just the kinds that really had a target.
  for (CalKind kind : {CalKind::dev_time, CalKind::drop_temp})
    if (out.state.targets.erase(kind) > 0) out.set_aside.push_back(kind);
  return out;
}

}  // namespace zuvod

namespace zuvod::calibration {

double max_step(CalKind kind, const std::optional<DrumRange>& drum) {
  switch (kind) {
    case CalKind::charge_temp:
      return 8;
    case CalKind::drying_time:
      return 40;
    case CalKind::maillard_time:
    case CalKind::dev_time:
      return 45;
    case CalKind::drop_temp:
      return 4;
    case CalKind::power_drying:
    case CalKind::power_maillard:
    case CalKind::power_dev:
      return 15;
    case CalKind::airflow_drying:
    case CalKind::airflow_maillard:
    case CalKind::airflow_dev:
      return 20;
    case CalKind::drum:
      if (!drum) return 2;
      // A step of 5 and a maximum of 60 allow 20; with a maximum of 12 the maximum wins.
      return usable(*drum) ? std::min(4 * drum->step, drum->max) : 0;
  }
  return 0;
}

std::optional<CalKind> parse_kind(std::string_view name) { return json::enum_from_name<CalKind>(name); }

std::string_view label(CalKind kind) {
  // Indexed by the enum's value, so the order must follow CalKind.
  static constexpr std::array<std::string_view, 12> labels{
      "入豆温",     "脱水时间",   "梅纳阶段",     "发展时间",   "出豆温",     "脱水段火力",
      "转黄后火力", "一爆前后火力", "脱水段风门", "转黄后风门", "发展段风门", "滚筒转速"};
  return labels[static_cast<std::size_t>(kind)];
}

double current(CalKind kind, const Plan& plan) {
  // The pointer to member lets one lookup serve both power and airflow; a plan without steps reads
  // as 0.
  auto control_at = [&](double moment, double PlanOp::*control) {
    const PlanOp* op = step_in_force(plan.ops, moment);
    return op ? op->*control : 0.0;
  };
  switch (kind) {
    case CalKind::charge_temp:
      return plan.charge_temp;
    case CalKind::drying_time:
      return plan.yellow.t;
    case CalKind::maillard_time:
      return plan.first_crack.t - plan.yellow.t;
    case CalKind::dev_time:
      return plan.drop.t - plan.first_crack.t;
    case CalKind::drop_temp:
      return plan.drop.bt;
    case CalKind::power_drying:
      return control_at(0, &PlanOp::power);
    case CalKind::power_maillard:
      return control_at(plan.yellow.t, &PlanOp::power);
    case CalKind::power_dev:
      return control_at(plan.first_crack.t, &PlanOp::power);
    case CalKind::airflow_drying:
      return control_at(0, &PlanOp::airflow);
    case CalKind::airflow_maillard:
      return control_at(plan.yellow.t, &PlanOp::airflow);
    case CalKind::airflow_dev:
      return control_at(plan.first_crack.t, &PlanOp::airflow);
    case CalKind::drum: {
      const PlanOp* op = step_in_force(plan.ops, 0);
      return op ? op->drum.value_or(0) : 0.0;
    }
  }
  return 0;
}

Plan apply(const Plan& plan, const CalibrationState& state) {
  Plan out = plan;
  out.applied.clear();
  std::vector<std::string> notes;

  if (auto v = find(state.targets, CalKind::charge_temp)) {
    out.charge_temp = *v;
    notes.push_back(fmt::format("入豆温 {}°C（本豆校准）", one_decimal(*v)));
  }
  if (auto v = find(state.targets, CalKind::drop_temp)) {
    // The drop stays above first crack whatever the target says.
    out.drop.bt = std::max(*v, out.first_crack.bt + 1);
    // Unlike the time notes, this one shows the value after the floor: with first crack at 196, a
    // target of 195 is noted as 197.0.
    notes.push_back(fmt::format("出豆温 {}°C（本豆校准）", one_decimal(out.drop.bt)));
  }

  const Phases phases = phases_for(plan, state.targets);
  retime(out, phases, state.targets, notes);
  for (auto& op : out.ops) offset_step(op, phases, state);
  offset_notes(out, state, notes);

  out.normalize();
  // Has to be checked before the notes are moved out below; a plan that gathered no notes keeps
  // its source.
  if (!notes.empty()) out.source = "calibrated";
  out.applied = std::move(notes);
  return out;
}

}  // namespace zuvod::calibration

namespace zuvod::json {

template <>
struct Record<CalChange> {
  static constexpr std::string_view name = "CalChange";
  // The strings are the keys in stored JSON, so renaming one would lose that value from earlier
  // data, while a member can be renamed freely.
  static constexpr auto fields = std::make_tuple(
      field("id", &CalChange::id), field("kind", &CalChange::kind), field("scope", &CalChange::scope, Need::Default),
      field("delta", &CalChange::delta), field("ai_delta", &CalChange::ai_delta, Need::Default),
      field("from", &CalChange::from, Need::Default), field("reason", &CalChange::reason, Need::Default),
      field("expected", &CalChange::expected, Need::Default), field("origin", &CalChange::origin, Need::Default),
      field("enabled", &CalChange::enabled, Need::Default));
};

template <>
struct Record<CalibrationState> {
  static constexpr std::string_view name = "CalibrationState";
  static constexpr auto fields = std::make_tuple(field("flavor", &CalibrationState::flavor, Need::Default),
                                                 field("targets", &CalibrationState::targets, Need::Default),
                                                 field("bean_offsets", &CalibrationState::bean_offsets, Need::Default),
                                                 field("machine_offsets", &CalibrationState::machine_offsets, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::CalChange)
ZUVOD_JSON_RECORD(zuvod::CalibrationState)
