/*
 * Turns a set of rule numbers, a bean, a flavour target and a batch weight into a complete roast
 * plan. decide() works out the figures that depend on the input, and lay_out_steps() and explain()
 * both draw on that one Decision, so the steps and their reasons agree. rules_plan_with() puts the
 * parts together and normalises the plan last. The rule numbers are either the built-in ones or
 * read from JSON laid over them, with the batch limits checked on the way in.
 */
#include "core/planner.h"

#include <cmath>
#include <fmt/format.h>

#include "core/format.h"

namespace zuvod {

// Each row gives anchor, offset, natural_shift, power, airflow and note, in the member order of
// RuleOp. With the built-in milestones the steps fall at 0, 150, 270, 390, 470 and 540 s. For a
// natural bean, with 15 s extra, the last three move to 399, 485 and 555 s.
std::vector<RuleOp> RuleParams::builtin_ops() {
  return {
      {RuleAnchor::charge, 0, 0, 75, 30, "入豆，前段给足能量"},
      {RuleAnchor::charge, 150, 0, 70, 40, "脱水后段，稳住 RoR"},
      {RuleAnchor::yellow, 0, 0, 60, 50, "转黄，进入梅纳阶段"},
      {RuleAnchor::charge, 390, 0.6, 50, 60, "让 RoR 平稳下降"},
      {RuleAnchor::first_crack, -30, 0, 45, 70, "一爆前降火，防止冲温"},
      {RuleAnchor::first_crack, 40, 0, 40, 80, "发展阶段，避免 RoR 回升"},
  };
}

// Plain text: the 30 seconds repeat the -30 offset in builtin_ops() and don't follow it when that
// changes.
std::vector<std::string> RuleParams::builtin_watch() { return {"一爆前 30 秒降火，防止 RoR 回升"}; }

// Returns a reference into this object, so the RuleParams must outlive its use.
const StyleRule& RuleParams::style_rule(FlavorStyle style) const {
  switch (style) {
    case FlavorStyle::bright:
      return bright;
    case FlavorStyle::sweet:
      return sweet;
    case FlavorStyle::balanced:
      // Leaves the switch, so balanced also serves for a value outside the enumeration.
      break;
  }
  return balanced;
}

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<StyleRule> {
  static constexpr std::string_view name = "StyleRule";
  static constexpr auto fields = std::make_tuple(field("dev", &StyleRule::dev), field("drop_bt", &StyleRule::drop_bt));
};

template <>
struct Record<RuleOp> {
  static constexpr std::string_view name = "RuleOp";
  static constexpr auto fields = std::make_tuple(
      field("from", &RuleOp::from, Need::Default), field("t", &RuleOp::t, Need::Default),
      field("natural_shift", &RuleOp::natural_shift, Need::Default), field("power", &RuleOp::power, Need::Default),
      field("airflow", &RuleOp::airflow, Need::Default), field("note", &RuleOp::note, Need::Default));
};

// All keys are Need::Default, which lets a content pack name just the numbers it changes.
template <>
struct Record<RuleParams> {
  static constexpr std::string_view name = "RuleParams";
  static constexpr auto fields = std::make_tuple(
      field("bright", &RuleParams::bright, Need::Default), field("balanced", &RuleParams::balanced, Need::Default),
      field("sweet", &RuleParams::sweet, Need::Default),
      field("density_unknown", &RuleParams::density_unknown, Need::Default),
      field("dense_from", &RuleParams::dense_from, Need::Default),
      field("charge_dense", &RuleParams::charge_dense, Need::Default),
      field("charge_medium", &RuleParams::charge_medium, Need::Default),
      field("batch_ref_g", &RuleParams::batch_ref_g, Need::Default),
      field("charge_per_100g", &RuleParams::charge_per_100g, Need::Default),
      field("charge_batch_min", &RuleParams::charge_batch_min, Need::Default),
      field("charge_batch_max", &RuleParams::charge_batch_max, Need::Default),
      field("natural_maillard_extra", &RuleParams::natural_maillard_extra, Need::Default),
      field("natural_drop_lower", &RuleParams::natural_drop_lower, Need::Default),
      field("tp", &RuleParams::tp, Need::Default), field("yellow", &RuleParams::yellow, Need::Default),
      field("first_crack", &RuleParams::first_crack, Need::Default), field("ops", &RuleParams::ops, Need::Default),
      field("watch", &RuleParams::watch, Need::Default));
};

void Codec<RuleParams>::read(const Value& v, RuleParams& out, const Reader& r) {
  // Start from the built-in numbers so that every key left out keeps its value.
  RuleParams read = RuleParams::defaults();
  // Fills the local copy; out is assigned after the range check, so numbers that fail it don't
  // reach the caller's object.
  read_record(v, read, r);
  // The planner clamps the batch correction between these two; a range that
  // is empty or not a number has no sensible meaning.
  if (!(read.charge_batch_min <= read.charge_batch_max))
    fail(fmt::format("invalid value: charge_batch_min {} must be a number not above charge_batch_max {}",
                     read.charge_batch_min, read.charge_batch_max));
  out = std::move(read);
}

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::StyleRule)
ZUVOD_JSON_RECORD(zuvod::RuleOp)

namespace zuvod::planner {

namespace {

std::string_view style_label(FlavorStyle style) {
  switch (style) {
    case FlavorStyle::bright:
      return "明亮";
    case FlavorStyle::sweet:
      return "甜感";
    case FlavorStyle::balanced:
      break;
  }
  return "平衡";
}

// Explicit, because the bounds come from the rule numbers and may be bad.
double clamp_between(double x, double lo, double hi) {
  // A bound that is NaN compares false and so sets no limit. With the bounds crossed, lo is tested
  // first: for lo 8 and hi -6, an x of 0 gives 8 and an x of 10 gives -6.
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Whole numbers in the rationale: nearest, an exact half to the even neighbour.
std::string whole_text(double x) { return fmt::format("{:.0f}", x); }

// What the rules decide before the steps are laid out.
struct Decision {
  bool natural = false;
  bool dense = false;
  double density = 0;
  double extra = 0;  // natural-process extra Maillard time, s
  double charge_temp = 0;
  // After the natural-process lowering, unlike StyleRule::drop_bt.
  double drop_bt = 0;
  // The times of first_crack and drop already include extra.
  Point first_crack;
  Point drop;
};

// Worked through with the built-in numbers: a natural bean of 740 g/L, 800 g, sweet. The batch
// adds 3 °C, so charge is 204 + 3 = 207. First crack moves from 500 to 515 s, and the drop comes
// at 515 + 115 = 630 s and 208 - 1 = 207 °C.
Decision decide(const RuleParams& rules, const BeanInfo& bean, const StyleRule& style, double batch_g) {
  Decision d;
  d.natural = bean.is_natural();
  // An unknown density takes the assumed figure, which explain() then prints like a measured one.
  // The built-in 720 is below 735 and selects the medium charge.
  d.density = bean.density.value_or(rules.density_unknown);
  d.extra = d.natural ? rules.natural_maillard_extra : 0;
  d.dense = d.density >= rules.dense_from;
  // The limits cap the correction, not the charge temperature. With the built-in numbers 1200 g
  // would add 9 and is held at 8, and 100 g would take off 7.5 and is held at -6.
  const double batch_correction = clamp_between((batch_g - rules.batch_ref_g) / 100 * rules.charge_per_100g,
                                                rules.charge_batch_min, rules.charge_batch_max);
  d.charge_temp = (d.dense ? rules.charge_dense : rules.charge_medium) + batch_correction;
  d.drop_bt = style.drop_bt - (d.natural ? rules.natural_drop_lower : 0);
  d.first_crack = {rules.first_crack.t + d.extra, rules.first_crack.bt};
  // The drop moves together with first crack, so the extra time lengthens the roast but leaves the
  // development time at style.dev.
  d.drop = {rules.first_crack.t + d.extra + style.dev, d.drop_bt};
  return d;
}

double anchor_time(RuleAnchor anchor, const RuleParams& rules, const Decision& d) {
  switch (anchor) {
    case RuleAnchor::yellow:
      return rules.yellow.t;  // yellowing never moves with the process
    case RuleAnchor::first_crack:
      // Already moved by the natural-process extra. A step anchored here with a natural_shift of
      // its own would move by that share on top, which is why the built-in ones have 0.
      return d.first_crack.t;
    case RuleAnchor::charge:
      break;
  }
  return 0;
}

// Keeps the order of the rules and may give negative or equal times; normalize() sorts, clamps and
// merges them afterwards.
std::vector<PlanOp> lay_out_steps(const RuleParams& rules, const Decision& d) {
  std::vector<PlanOp> ops;
  ops.reserve(rules.ops.size());
  for (const RuleOp& rule : rules.ops) {
    PlanOp op;
    // Only the shift is rounded here: 15 s with a share of 0.6 gives 9, with 0.5 it gives 8.
    op.t = anchor_time(rule.from, rules, d) + rule.t + std::round(d.extra * rule.natural_shift);
    op.power = rule.power;
    op.airflow = rule.airflow;
    op.note = rule.note;
    ops.push_back(std::move(op));
  }
  return ops;
}

std::vector<std::string> explain(const RuleParams& rules, const FlavorTarget& target, const StyleRule& style,
                                 const Decision& d, double batch_g) {
  std::vector<std::string> lines;
  // Shows the Decision's figures before normalising and as whole numbers. A medium bean at 900 g
  // gets 198 + 4.5 = 202.5 °C, which reads "202" here while the plan keeps 202.5.
  lines.push_back(fmt::format("{}：入豆温 {}°C（密度 {} g/L，批量 {} g）", d.dense ? "高密度规则" : "中密度规则",
                              whole_text(d.charge_temp), whole_text(d.density), whole_text(batch_g)));
  lines.push_back(fmt::format("目标风味「{}」：发展 {}，出豆 {:.1f}°C", style_label(target.style),
                              fmt_time(style.dev), d.drop_bt));
  if (d.natural)
    lines.push_back(fmt::format("日晒/厌氧处理：梅纳阶段多留 {} 秒，出豆温低 {}°C", fmt_num(rules.natural_maillard_extra),
                                fmt_num(rules.natural_drop_lower)));
  return lines;
}

}  // namespace

// A wrong value, or a batch range refused by the codec above, comes back as an error result.
Result<RuleParams> read_rules(const json::Value& rules) { return json::from_value<RuleParams>(rules); }

Plan rules_plan(const BeanInfo& bean, const FlavorTarget& target, double batch_g) {
  return rules_plan_with(RuleParams::defaults(), bean, target, batch_g);
}

Plan rules_plan_with(const RuleParams& rules, const BeanInfo& bean, const FlavorTarget& target, double batch_g) {
  // Refers into rules and is used until explain() has run.
  const StyleRule& style = rules.style_rule(target.style);
  const Decision d = decide(rules, bean, style, batch_g);

  Plan plan;
  plan.charge_temp = d.charge_temp;
  plan.tp = rules.tp;
  // Copied unshifted, in line with anchor_time(), which counts yellow steps from the same
  // rules.yellow.t.
  plan.yellow = rules.yellow;
  plan.first_crack = d.first_crack;
  plan.drop = d.drop;
  plan.ops = lay_out_steps(rules, d);
  plan.rationale = explain(rules, target, style, d, batch_g);
  plan.watch = rules.watch;
  plan.source = "rules";
  // Must come after the steps are set: rules counted from different anchors can land out of order
  // or on the same second.
  plan.normalize();
  return plan;
}

}  // namespace zuvod::planner
