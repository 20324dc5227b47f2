// Tuning numbers a signed content pack may replace without a release: the
// thresholds of the live alerts and curve hints the front end applies, and
// the numbers of the rule-based planner.
//
// Every call works on the pack member it is given (none when no pack is
// accepted or the member is absent or null); nothing is cached, so a newly
// accepted pack counts from the next call. A pack problem never fails a
// call: the built-in values are used and one English line goes to `log`.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>

#include "core/bean.h"
#include "core/json.h"
#include "core/plan.h"
#include "core/planner.h"

namespace zuvod {

// Live alerts against the plan while roasting; the built-in values.
struct AlertParams {
  double op_lead = 10;       // s before a plan step its alert shows
  double op_late = 15;       // s after a plan step the "change now" alert stays
  double fc_near = 3;        // °C below the plan's first-crack BT
  double drop_near_bt = 2;   // °C below the plan's drop BT
  double drop_near_t = 15;   // s before the plan's drop time

  bool operator==(const AlertParams&) const = default;
};

// Curve hints; the built-in values.
struct HintParams {
  double band = 3;                 // °C around the plan curve that count as on plan
  double ror_gap = 1.5;            // °C/min off the plan's rate of rise
  double plan_ror_after_tp = 15;   // s after the plan's turning point
  double ahead_after_tp = 20;      // s after the turning point
  double dev_after_fc = 20;        // s after first crack
  double flick_window = 20;        // s of samples looked at for a flick
  std::uint32_t flick_samples = 5; // the window must hold more samples than this
  double flick_rise = 1;           // °C/min rise that counts as a flick
  double low_ror = 2.5;            // °C/min too low in development

  bool operator==(const HintParams&) const = default;
};

struct LiveParams {
  AlertParams alerts{};
  HintParams hints{};

  bool operator==(const LiveParams&) const = default;
};

}  // namespace zuvod

// Every key may be missing at both levels and keeps its built-in value; a
// group may also be an array of its values, stopping early.
ZUVOD_JSON_CODEC(zuvod::AlertParams);
ZUVOD_JSON_CODEC(zuvod::HintParams);
ZUVOD_JSON_CODEC(zuvod::LiveParams);

namespace zuvod::params {

// The pack's live thresholds, or the built-in ones when there are none or
// they do not read (all or nothing).
LiveParams live_params(const std::optional<json::Value>& pack_live, std::ostream& log = std::cerr);

// The pack's rule numbers (each missing key at its built-in value), or the
// built-in numbers when there are none or they do not read.
RuleParams rules(const std::optional<json::Value>& pack_rules, std::ostream& log = std::cerr);

// The rule-based plan from rules(pack_rules). A plan from numbers other
// than the built-in ones must pass the plan checks; otherwise the plan from
// the built-in numbers is returned.
Plan rules_plan(const BeanInfo& bean, const FlavorTarget& target, double batch_g,
                const std::optional<json::Value>& pack_rules, std::ostream& log = std::cerr);

}  // namespace zuvod::params
