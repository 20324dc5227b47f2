/*
 * Tidies a roast plan, judges whether it is plausible and maps it to and from JSON. normalize()
 * makes the steps usable, ordered and rounded, and validate() then reads the result, relying on
 * that order when it looks at the first step. Neither calls the other, so callers run normalize()
 * first. The JSON half describes each record by a table of fields; PlanOp is read through its
 * table but written by hand, so that unchanged adjust values stay out of the text.
 */
#include "core/plan.h"

#include "core/format.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <fmt/format.h>

namespace zuvod {

namespace {

// Halves away from zero, as every stored figure is rounded.

bool outside(double x, double lo, double hi) { return !(x >= lo && x <= hi); }

// Temperatures in problem texts carry exactly one decimal ("270.0").
std::string temp_text(double celsius) { return fmt::format("{:.1f}", celsius); }

// Seconds in problem texts use the shortest form that reads back ("25", "12.5").
std::string seconds_text(double seconds) { return fmt::format("{}", seconds); }

// Looks at the milestones and the charge reading, not at the steps.
bool milestones_finite(const Plan& p) {
  for (double x : {p.charge_temp, p.tp.t, p.tp.bt, p.yellow.t, p.yellow.bt, p.first_crack.t, p.first_crack.bt,
                   p.drop.t, p.drop.bt})
    if (!std::isfinite(x)) return false;
  return true;
}

// Adds to problems rather than returning, so its sentences follow those about the milestones.
// However many steps are out of range, they share one sentence.
void check_steps(const std::vector<PlanOp>& ops, std::vector<std::string>& problems) {
  if (ops.empty()) {
    problems.emplace_back("缺少火力/风门操作");
    return;
  }
  // Looks at the front step alone, so the steps must already be in time order. A start of up to
  // one second is accepted.
  if (ops.front().t > 1) problems.emplace_back("第一条操作必须在 0 秒（入豆时）");
  const bool out_of_range = std::any_of(ops.begin(), ops.end(), [](const PlanOp& op) {
    return outside(op.power, 0, 100) || outside(op.airflow, 0, 100);
  });
  if (out_of_range) problems.emplace_back("火力和风门必须在 0–100% 之间");
}

// The drum is left out on purpose: a bad drum value costs the step its drum setting in
// tidy_step(), not the whole step.
bool step_usable(const PlanOp& op) {
  return std::isfinite(op.t) && std::isfinite(op.power) && std::isfinite(op.airflow);
}

// Clamps without std::clamp so that the order of the bounds never matters.
double clamp_percent(double x) { return x < 0 ? 0.0 : (x > 100 ? 100.0 : x); }

// Expects a step that passed step_usable(). Negative times become 0, so a step at -3 s with power
// 101.6 ends up at 0 s with 100.
void tidy_step(PlanOp& op) {
  op.t = op.t > 0 ? std::round(op.t) : 0.0;
  op.power = std::round(clamp_percent(op.power));
  op.airflow = std::round(clamp_percent(op.airflow));
  // A drum value that is negative or not finite becomes absent, which means that the plan leaves
  // the drum alone.
  if (op.drum && std::isfinite(*op.drum) && *op.drum >= 0)
    op.drum = round_to_tenth(*op.drum);
  else
    op.drum.reset();
}

// Of several steps on one second the last in time order wins, whole.
std::vector<PlanOp> collapse_same_second(std::vector<PlanOp> ops) {
  std::vector<PlanOp> kept;
  kept.reserve(ops.size());
  for (auto& op : ops) {
    // Times are whole seconds by now, so a difference below 0.5 means equal. Comparing with the
    // last kept step is enough because the input is sorted. Steps from 29.6 and 30.4 both stand at
    // 30, and the one from 30.4 remains.
    if (!kept.empty() && std::fabs(op.t - kept.back().t) < 0.5)
      kept.back() = std::move(op);
    else
      kept.push_back(std::move(op));
  }
  return kept;
}

// Seconds become whole and temperatures keep one decimal, the same precision that temp_text()
// shows.
void round_milestone(Point& p) {
  p.t = std::round(p.t);
  p.bt = round_to_tenth(p.bt);
}

}  // namespace

std::vector<std::string> Plan::validate() const {
  // Returns at once, because a comparison with NaN is false and the spacing check below would let
  // such a value pass unnoticed.
  if (!milestones_finite(*this)) return {"关键点里有非数字的值"};

  std::vector<std::string> problems;
  if (outside(charge_temp, 150, 260))
    problems.push_back(fmt::format("入豆温 {}°C 超出合理范围 150–260°C", temp_text(charge_temp)));
  if (outside(tp.t, 30, 150))
    problems.push_back(fmt::format("回温点时间 {}s 超出合理范围 30–150s", seconds_text(tp.t)));
  if (outside(tp.bt, 60, 130))
    problems.push_back(fmt::format("回温点温度 {}°C 超出合理范围 60–130°C", temp_text(tp.bt)));
  // Written as a negated "less than", so equal temperatures are refused too.
  if (!(tp.bt < charge_temp)) problems.emplace_back("回温点温度必须低于入豆温");
  // One shared sentence for the three gaps. It doesn't stop the later checks: with first crack at
  // 500 and drop at 515, the development time of 15 s is reported as well.
  if (yellow.t - tp.t <= 20 || first_crack.t - yellow.t <= 20 || drop.t - first_crack.t <= 20)
    problems.emplace_back("时间顺序必须是 回温点 < 转黄 < 一爆 < 出豆，且相邻至少间隔 20 秒");
  if (!(tp.bt < yellow.bt && yellow.bt < first_crack.bt && first_crack.bt < drop.bt))
    problems.emplace_back("温度必须逐点升高：回温点 < 转黄 < 一爆 < 出豆");
  if (outside(yellow.bt, 140, 175))
    problems.push_back(fmt::format("转黄温度 {}°C 超出合理范围 140–175°C", temp_text(yellow.bt)));
  if (outside(first_crack.bt, 180, 210))
    problems.push_back(fmt::format("一爆温度 {}°C 超出合理范围 180–210°C", temp_text(first_crack.bt)));
  if (outside(drop.bt, 185, 240))
    problems.push_back(fmt::format("出豆温度 {}°C 超出合理范围 185–240°C", temp_text(drop.bt)));
  if (outside(total_time(), 300, 1200))
    problems.push_back(fmt::format("总时长 {}s 超出合理范围 5–20 分钟", seconds_text(total_time())));
  if (outside(development_time(), 30, 300))
    problems.push_back(fmt::format("发展时间 {}s 超出合理范围 30–300s", seconds_text(development_time())));
  check_steps(ops, problems);
  return problems;
}

// The order of the steps matters. Non-finite values go first, since they can be neither sorted nor
// rounded sensibly. Sorting uses the raw times, so that among steps rounding to one second the
// truly later one comes last and wins. Rounding keeps the sorted order, which the merge then
// depends on.
void Plan::normalize() {
  std::erase_if(ops, [](const PlanOp& op) { return !step_usable(op); });
  // Total order so that -0 sorts before +0; equal times keep their input order.
  std::stable_sort(ops.begin(), ops.end(),
                   [](const PlanOp& x, const PlanOp& y) { return std::strong_order(x.t, y.t) < 0; });
  for (auto& op : ops) tidy_step(op);
  ops = collapse_same_second(std::move(ops));

  charge_temp = round_to_tenth(charge_temp);
  // Milestones are only rounded; their order and ranges are left for validate() to report.
  for (Point* p : {&tp, &yellow, &first_crack, &drop}) round_milestone(*p);
}

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("t", &Point::t), field("bt", &Point::bt));
};

// Used for reading. Writing goes through write_plan_op(), so a new field has to be added in both
// places.
template <>
struct Record<PlanOp> {
  static constexpr std::string_view name = "PlanOp";
  static constexpr auto fields = std::make_tuple(
      field("t", &PlanOp::t), field("power", &PlanOp::power), field("airflow", &PlanOp::airflow),
      field("drum", &PlanOp::drum, Need::Default, Emit::OmitAbsent), field("note", &PlanOp::note, Need::Default),
      field("power_adjust", &PlanOp::power_adjust, Need::Default),
      field("airflow_adjust", &PlanOp::airflow_adjust, Need::Default),
      field("drum_adjust", &PlanOp::drum_adjust, Need::Default));
};

template <>
struct Record<Plan> {
  static constexpr std::string_view name = "Plan";
  static constexpr auto fields = std::make_tuple(
      field("charge_temp", &Plan::charge_temp), field("tp", &Plan::tp), field("yellow", &Plan::yellow),
      field("first_crack", &Plan::first_crack), field("drop", &Plan::drop), field("ops", &Plan::ops),
      field("rationale", &Plan::rationale, Need::Default), field("watch", &Plan::watch, Need::Default),
      field("source", &Plan::source, Need::Default), field("model", &Plan::model, Need::Default, Emit::OmitAbsent),
      field("applied", &Plan::applied, Need::Default));
};

namespace {

// An adjust field is written only when calibration changed the value.
template <class J>
void write_plan_op(const PlanOp& op, J& out) {
  // Starts from a fresh object, so nothing that out held before survives. The template lets Value
  // and Ordered share one body.
  out = J::object();
  // The order of the put() calls below is the key order wherever J keeps insertion order.
  auto put = [&out](std::string_view key, const auto& value) {
    J item;
    write_into(value, item);
    out[std::string(key)] = std::move(item);
  };
  put("t", op.t);
  put("power", op.power);
  put("airflow", op.airflow);
  // Tests presence, not the number, so a drum value of 0 is still written.
  if (op.drum) put("drum", *op.drum);
  put("note", op.note);
  // A power lowered from 60 to 57 is written as power 57 with power_adjust -3. A zero is left out,
  // and the field table gives the key Need::Default so that such text can be read again.
  if (op.power_adjust != 0) put("power_adjust", op.power_adjust);
  if (op.airflow_adjust != 0) put("airflow_adjust", op.airflow_adjust);
  if (op.drum_adjust != 0) put("drum_adjust", op.drum_adjust);
}

}  // namespace

void Codec<PlanOp>::read(const Value& v, PlanOp& out, const Reader& r) { read_record(v, out, r); }
void Codec<PlanOp>::write(const PlanOp& value, Value& out) { write_plan_op(value, out); }
void Codec<PlanOp>::write(const PlanOp& value, Ordered& out) { write_plan_op(value, out); }

}  // namespace zuvod::json

// PlanOp isn't listed here because its read and write functions are spelled out above.
ZUVOD_JSON_RECORD(zuvod::Point)
ZUVOD_JSON_RECORD(zuvod::Plan)
