/*
 * Checks, words and applies a roaster's control settings, and maps the profile to and from JSON.
 * Plans carry power and airflow as percentages, which the scales translate into dial readings for
 * prompt texts, while drum speeds stay in the machine's own units. Since reading a profile applies
 * no range checks, the methods that use a balance or drum bounds test them again and drop unusable
 * ones instead of failing. The Record tables at the end decide which keys may be absent.
 */
#include "app/devices/machine.h"

#include "core/format.h"
#include "core/unitext.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace zuvod {

namespace {

constexpr double kSameNumber = 1e-9;
constexpr double kLargestFullScale = 100000;
constexpr std::size_t kLongestUnit = 8;

// Explicit, because the bounds may come from a hand-edited profile.
double clamp_between(double x, double lo, double hi) {
  // A NaN fails both comparisons and comes back unchanged, so DrumSetting::clamp turns it away
  // beforehand.
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace

namespace machine {

// Gives "50" for 49.9999999999 and "7.5" for 7.5, so tiny floating-point residue does not show up
// as a decimal.
std::string short_number(double x) {
  const double whole = std::round(x);
  // Adding 0 turns a negative zero into a plain one.
  if (std::fabs(x - whole) < kSameNumber) return fmt::format("{:.0f}", whole + 0.0);
  return fmt::format("{:.1f}", round_to_tenth(x) + 0.0);
}

}  // namespace machine

// ---- ControlScale ----

bool ControlScale::is_percent() const {
  return unitext::trim(unit) == "%" && std::fabs(max - 100) < kSameNumber;
}

// Both ends are excluded: a balance of 0 would make center_airflow scale every airflow to 0. The
// comparison with max also fails when max is NaN.
std::optional<double> ControlScale::usable_balance() const {
  if (balance && std::isfinite(*balance) && *balance > 0 && *balance < max) return balance;
  return std::nullopt;
}

Status ControlScale::check(std::string_view label) const {
  const std::size_t chars = unitext::char_count(unitext::trim(unit));
  // Written as negations so that a max that is not a number fails too.
  if (chars == 0 || chars > kLongestUnit || !(max > 0) || !(max <= kLargestFullScale))
    return err(fmt::format("{}的单位要填（最多 8 个字），满刻度要大于 0", label));
  // A balance left out is fine; one that is given but unusable is an error here, although describe
  // and center_airflow would merely ignore it.
  if (balance && !usable_balance()) return err(fmt::format("平衡{}要在 0 和满刻度之间", label));
  return {};
}

std::string ControlScale::describe(std::string_view label, std::string_view plan_key) const {
  const std::string_view u = unitext::trim(unit);
  std::string text;
  if (is_percent()) {
    text = fmt::format("{} 0-100%", label);
  } else {
    // Half of full scale serves as the worked example in the text: with a max of 10, a plan value
    // of 50 is shown as a reading of 5.
    text = fmt::format("{}用 {} 读，满刻度 {}；方案里的 {} 写满刻度的百分比（例如 50 就是 {} {}），说明文字里提到{}时用 {}",
                       label, u, machine::short_number(max), plan_key, machine::short_number(max / 2), u, label, u);
  }
  // On a scale that is not a percentage, the balance is given both as a reading and as the plan's
  // percentage, kept to one decimal: 4 on a max of 10 gives round(0.4 * 1000) / 10 = 40.
  if (const auto b = usable_balance()) {
    const std::string balance_text =
        is_percent() ? fmt::format("{}%", machine::short_number(*b))
                     : fmt::format("{} {}（{} {}）", machine::short_number(*b), u, plan_key,
                                   machine::short_number(std::round(*b / max * 1000) / 10));
    text += fmt::format("；这台机器的平衡{}约 {}，{}围绕它调，没有理由不要离它太远", label, balance_text, label);
  }
  return text;
}

// ---- DrumSetting ----

bool DrumSetting::usable_bounds() const {
  return std::isfinite(max) && max >= 0 && std::isfinite(step) && step > 0;
}

std::optional<double> DrumSetting::clamp(double value) const {
  if (!usable_bounds() || std::isnan(value)) return std::nullopt;
  return clamp_between(value, 0, max);
}

// ---- MachineProfile ----

Result<MachineProfile> MachineProfile::from_json(std::string_view text) {
  return json::from_text<MachineProfile>(text);
}

Result<MachineProfile> MachineProfile::from_value(const json::Value& value) {
  return json::from_value<MachineProfile>(value);
}

std::string MachineProfile::to_json() const {
  // Texts read from JSON are valid UTF-8; replacing keeps a hand-built
  // profile from throwing here.
  return json::to_ordered(*this).dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
}

// Stops at the first problem, with power before airflow before drum. A drum that is switched off
// is not checked, so its numbers may be anything.
Status MachineProfile::check_controls() const {
  TRY(power_scale.check("火力"));
  TRY(airflow_scale.check("风门"));
  if (drum.enabled) {
    // Stricter than usable_bounds, which would accept a max of 0 or a step larger than max. A NaN
    // in any of the numbers makes its comparison false and so fails the check.
    const bool fine = unitext::char_count(unitext::trim(drum.unit)) <= kLongestUnit && drum.max > 0 &&
                      drum.step > 0 && drum.step <= drum.max && drum.usual >= 0 && drum.usual <= drum.max;
    if (!fine)
      return err("滚筒转速的最大值和每档都要大于 0，每档不能比最大值大，常用转速要在范围内，单位最多 8 个字");
  }
  return {};
}

std::string MachineProfile::controls_text() const {
  std::string text = fmt::format("{}、{}，烘焙师手动调节", power_scale.describe("火力", "power"),
                                 airflow_scale.describe("风门", "airflow"));
  // A drum whose numbers cannot be used gives no drum values (fill_drum), so
  // the AI is not asked for them either.
  if (drum.in_use()) {
    const std::string_view u = unitext::trim(drum.unit);
    const std::string unit_part = u.empty() ? std::string() : fmt::format("，单位 {}", u);
    text += fmt::format(
        "；滚筒转速也是手动调的变量{}，范围 0-{}，每档 {}。ops 的每一步都要写 drum（这一步的滚筒转速，直接写机器上的读数）",
        unit_part, machine::short_number(drum.max), machine::short_number(drum.step));
  }
  return text;
}

// Scales the plan in place, so it must run once per plan; a second call would scale the shifted
// values again. Without a usable balance the plan stays as it is.
void MachineProfile::center_airflow(Plan& plan) const {
  const auto balance = airflow_scale.usable_balance();
  if (!balance) return;
  // The balance as a percentage over the neutral 50: 4 on a max of 10 is 40%, a factor of 0.8, so
  // 50 becomes 40 and 70 becomes 56. With a balance of 7 the factor is 1.4, and 80 would reach 112
  // but is held to 100.
  const double factor = (*balance / airflow_scale.max * 100) / 50;
  for (PlanOp& op : plan.ops) op.airflow = std::round(clamp_between(op.airflow * factor, 0, 100));
}

void MachineProfile::fill_drum(std::vector<PlanOp>& ops) const {
  if (!drum.in_use()) {
    // Clears speeds already in the plan too, so none survives for a machine whose drum is not in
    // use.
    for (PlanOp& op : ops) op.drum.reset();
    return;
  }
  // Steps without a speed inherit the last one stated, and those before the first stated speed get
  // the usual one. The value is carried as given, before snapping.
  double carry = drum.usual;
  for (PlanOp& op : ops) {
    if (op.drum && std::isfinite(*op.drum)) carry = *op.drum;
    // Snaps first and clamps second: with a step of 0.5, 7.3 becomes 7.5. The limit wins over the
    // grid, so with a max of 10 and a step of 4, 10 snaps to 12 and is held to 10, which is no
    // multiple of 4.
    const auto value = drum.clamp(std::round(carry / drum.step) * drum.step);
    // Two decimals remove the residue of the multiplication, such as 0.30000000000000004 for three
    // steps of 0.1.
    if (value && std::isfinite(*value))
      op.drum = std::round(*value * 100) / 100;
    else
      op.drum.reset();
  }
}

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<ControlScale> {
  static constexpr std::string_view name = "ControlScale";
  static constexpr auto fields =
      std::make_tuple(field("unit", &ControlScale::unit, Need::Default), field("max", &ControlScale::max, Need::Default),
                      field("balance", &ControlScale::balance, Need::Default));
};

template <>
struct Record<DrumSetting> {
  static constexpr std::string_view name = "DrumSetting";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &DrumSetting::enabled, Need::Default), field("unit", &DrumSetting::unit, Need::Default),
      field("max", &DrumSetting::max, Need::Default), field("step", &DrumSetting::step, Need::Default),
      field("usual", &DrumSetting::usual, Need::Default));
};

template <>
struct Record<MachineProfile> {
  static constexpr std::string_view name = "MachineProfile";
  // Fields without Need::Default must be present in the text or reading fails; the others keep
  // their defaults, so profiles stored without them still load. The order here is also the order
  // of the keys written.
  static constexpr auto fields = std::make_tuple(
      field("name", &MachineProfile::name), field("capacity_g", &MachineProfile::capacity_g),
      field("default_batch_g", &MachineProfile::default_batch_g),
      field("notes", &MachineProfile::notes, Need::Default), field("device", &MachineProfile::device),
      field("hb", &MachineProfile::hb, Need::Default), field("power_scale", &MachineProfile::power_scale, Need::Default),
      field("airflow_scale", &MachineProfile::airflow_scale, Need::Default),
      field("drum", &MachineProfile::drum, Need::Default), field("modbus", &MachineProfile::modbus, Need::Default),
      field("sim_heat_bias", &MachineProfile::sim_heat_bias), field("ror_window", &MachineProfile::ror_window));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::ControlScale)
ZUVOD_JSON_RECORD(zuvod::DrumSetting)
ZUVOD_JSON_RECORD(zuvod::MachineProfile)
