/*
 * Builds the context object sent with a plan request, and holds the words, units and number
 * formats that other prompt code reuses. plan_context assembles the blocks from machine, bean,
 * flavour and calibration state, and leaves lot and revise for the caller to fill in. The Record
 * specialization at the end decides which members are written as JSON and in what order.
 */
#include "app/planning/prompt_context.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/store/local_date.h"
#include "app/store/db.h"
#include "app/store/stock_records.h"
#include "core/format.h"

namespace zuvod::planning {

std::string_view kind_label(CalKind kind) { return calibration::label(kind); }

std::string_view kind_unit(CalKind kind) {
  // Indexed by the enum's numeric value, so the order must match the declaration of CalKind and
  // each kind needs an entry; a value above 11 would read past the end.
  static constexpr std::array<std::string_view, 12> units{"°C", "s", "s", "s", "°C", "%",
                                                          "%",  "%", "%", "%", "%",  "drum"};
  return units[static_cast<std::size_t>(kind)];
}

std::string_view style_word(FlavorStyle style) {
  // Also indexed by enum value, so the words must stay in the order of FlavorStyle.
  static constexpr std::array<std::string_view, 3> words{"明亮", "平衡", "甜感"};
  return words[static_cast<std::size_t>(style)];
}

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Fixed notation in its shortest round-trip form: no exponent, and a
  // whole number carries no decimal point at all.
  std::array<char, 400> buf{};
  // Fixed notation can be long: the largest double has 309 digits before the point, and tiny ones
  // have more than 300 zeros after it. The 400 characters hold either with its sign.
  auto done = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  if (done.ec != std::errc{}) return fmt::format("{}", x);
  return std::string(buf.data(), done.ptr);
}

json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

std::string target_text(CalKind kind, double value) {
  const std::string_view unit = kind_unit(kind);
  // The unit decides the form, not the kind, so a kind whose unit is changed to "s" in the table
  // gets the minutes form by itself. Other units follow the number directly: 70 with "%" gives
  // "70%".
  if (unit == "s") return fmt::format("{}（{} 秒）", fmt_time(value), number_text(value));
  return fmt::format("{}{}", number_text(value), unit);
}

namespace {

json::Value machine_block(const MachineProfile& machine) {
  json::Value out = json::Value::object();
  out["name"] = machine.name;
  out["capacity_g"] = number_or_null(machine.capacity_g);
  out["notes"] = machine.notes;
  out["controls"] = machine.controls_text();
  return out;
}

json::Value bean_block(const BeanInfo& bean) {
  // A bean that cannot be converted becomes null, which is why plan_context needs no error path.
  return db::json_value(bean).value_or(nullptr);
}

// Only kinds that have a target appear. The values are text, so a non-finite target shows as "NaN"
// or "inf" instead of null.
json::Value targets_block(const CalibrationState& state) {
  json::Value out = json::Value::object();
  // The map iterates in kind order; the object keeps its keys sorted anyway.
  for (const auto& [kind, value] : state.targets)
    out[fmt::format("{} {}", json::enum_name(kind), kind_label(kind))] = target_text(kind, value);
  return out;
}

json::Value flavor_block(const FlavorTarget& flavor) {
  json::Value out = json::Value::object();
  out["style"] = std::string(style_word(flavor.style));
  out["notes"] = flavor.notes;
  return out;
}

}  // namespace

PlanContext plan_context(const MachineProfile& machine, const BeanInfo& bean, const FlavorTarget& flavor,
                         const CalibrationState& state, std::vector<json::Value> history, double batch_g) {
  PlanContext out;
  out.machine = machine_block(machine);
  out.batch_g = batch_g;
  out.bean = bean_block(bean);
  out.flavor_goal = flavor_block(flavor);
  out.calibration_targets = targets_block(state);
  // The entries are taken over by moving, in the order given; nothing is sorted or cut here.
  out.history = std::move(history);
  return out;
}

std::optional<json::Value> lot_context(const Bean& bean, date::year_month_day today) {
  if (!bean.lot) return std::nullopt;
  json::Value out = json::Value::object();
  out["label"] = bean.lot->label;
  out["received_on"] = bean.lot->received_on;
  // A received_on that does not parse gives a null age, but the lot is still reported. Both dates
  // are turned into day counts first, so the difference is right across months: ten days after
  // arrival gives 10, and an arrival later than `today` gives a negative number.
  if (auto received = stock::parse_day(bean.lot->received_on))
    out["age_days"] = (date::sys_days(today) - date::sys_days(*received)).count();
  else
    out["age_days"] = nullptr;
  return out;
}

// The clock is read only here; the other overload depends on its arguments alone.
std::optional<json::Value> lot_context(const Bean& bean) { return lot_context(bean, local_date::today()); }

std::optional<json::Value> flavor_goal_json(const std::optional<FlavorTarget>& flavor) {
  if (!flavor) return std::nullopt;
  return flavor_block(*flavor);
}

}  // namespace zuvod::planning

namespace zuvod::json {

template <>
struct Record<planning::PlanContext> {
  static constexpr std::string_view name = "PlanContext";
  // A new member of PlanContext reaches the AI only once it is listed here, and its place in the
  // tuple is its place in the output.
  static constexpr auto fields = std::make_tuple(
      field("machine", &planning::PlanContext::machine), field("batch_g", &planning::PlanContext::batch_g),
      field("bean", &planning::PlanContext::bean), field("flavor_goal", &planning::PlanContext::flavor_goal),
      field("calibration_targets", &planning::PlanContext::calibration_targets),
      field("history", &planning::PlanContext::history),
      field("lot", &planning::PlanContext::lot, Need::Optional, Emit::OmitAbsent),
      field("revise", &planning::PlanContext::revise, Need::Optional, Emit::OmitAbsent));
};

}  // namespace zuvod::json

// Stands after the Record specialization, since a specialization has to be declared before the
// first use that would instantiate it.
ZUVOD_JSON_RECORD(zuvod::planning::PlanContext);
