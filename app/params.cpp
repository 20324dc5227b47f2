/*
 * Turns the optional members of a content pack into live thresholds, rule numbers and a rule-based
 * plan, falling back to the built-in values when a member is absent or does not read. rules_plan
 * builds on rules and adds a second stage: numbers that read well can still give a plan that fails
 * its checks, and then the built-in plan replaces it. Both kinds of fallback leave a line in the
 * log.
 */
#include "app/params.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace zuvod::json {

template <>
struct Record<AlertParams> {
  static constexpr std::string_view name = "AlertParams";
  // The order matters as well as the names, because a group may arrive as a bare array: [12, 20]
  // sets op_lead to 12 and op_late to 20 and leaves the other three at their built-in values.
  static constexpr auto fields = std::make_tuple(
      field("op_lead", &AlertParams::op_lead, Need::Default), field("op_late", &AlertParams::op_late, Need::Default),
      field("fc_near", &AlertParams::fc_near, Need::Default),
      field("drop_near_bt", &AlertParams::drop_near_bt, Need::Default),
      field("drop_near_t", &AlertParams::drop_near_t, Need::Default));
};

template <>
struct Record<HintParams> {
  static constexpr std::string_view name = "HintParams";
  static constexpr auto fields = std::make_tuple(
      field("band", &HintParams::band, Need::Default), field("ror_gap", &HintParams::ror_gap, Need::Default),
      field("plan_ror_after_tp", &HintParams::plan_ror_after_tp, Need::Default),
      field("ahead_after_tp", &HintParams::ahead_after_tp, Need::Default),
      field("dev_after_fc", &HintParams::dev_after_fc, Need::Default),
      field("flick_window", &HintParams::flick_window, Need::Default),
      field("flick_samples", &HintParams::flick_samples, Need::Default),
      field("flick_rise", &HintParams::flick_rise, Need::Default), field("low_ror", &HintParams::low_ror, Need::Default));
};

template <>
struct Record<LiveParams> {
  static constexpr std::string_view name = "LiveParams";
  // A missing group keeps all its built-in values, so a pack may carry alerts without hints.
  static constexpr auto fields = std::make_tuple(field("alerts", &LiveParams::alerts, Need::Default),
                                                 field("hints", &LiveParams::hints, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::AlertParams)
ZUVOD_JSON_RECORD(zuvod::HintParams)
ZUVOD_JSON_RECORD(zuvod::LiveParams)

namespace zuvod::params {

namespace {

void unreadable(std::ostream& log, std::string_view what, std::string_view why) {
  log << fmt::format("content pack: {} cannot be read, using the built-in ones: {}\n", what, why);
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

}  // namespace

LiveParams live_params(const std::optional<json::Value>& pack_live, std::ostream& log) {
  // Having no thresholds in the pack is an ordinary case, so it is not logged, unlike a member
  // that fails to read.
  if (!pack_live || pack_live->is_null()) return LiveParams{};
  auto read = json::from_value<LiveParams>(*pack_live);
  if (read) return *read;
  unreadable(log, "live thresholds", read.error());
  return LiveParams{};
}

RuleParams rules(const std::optional<json::Value>& pack_rules, std::ostream& log) {
  if (!pack_rules || pack_rules->is_null()) return RuleParams::defaults();
  auto read = planner::read_rules(*pack_rules);
  if (read) return std::move(read).value();
  unreadable(log, "rule numbers", read.error());
  return RuleParams::defaults();
}

Plan rules_plan(const BeanInfo& bean, const FlavorTarget& target, double batch_g,
                const std::optional<json::Value>& pack_rules, std::ostream& log) {
  const RuleParams numbers = rules(pack_rules, log);
  Plan plan = planner::rules_plan_with(numbers, bean, target, batch_g);
  // Compared as numbers, so a value that is not a number never matches.
  if (numbers == RuleParams::defaults()) return plan;
  // Reached when at least one number differs from the built-in set. Reading checks the numbers as
  // input; this checks what they produce together. A single problem is enough to discard the plan,
  // and the log names them all.
  const auto problems = plan.validate();
  if (problems.empty()) return plan;
  log << fmt::format("content pack: the rule numbers give a plan that fails its checks ({}), using the built-in ones\n",
                     joined(problems));
  return planner::rules_plan(bean, target, batch_g);
}

}  // namespace zuvod::params
