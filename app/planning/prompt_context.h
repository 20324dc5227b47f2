// What the AI is told about a roast to be planned, and the one vocabulary in
// which every AI context of the workbench names calibration kinds and
// flavour styles.
//
// Nested objects are dynamic JSON values (keys in byte order, non-finite
// numbers as null); the top level of PlanContext keeps its field order.
#pragma once

#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/machine.h"
#include "app/store/bean_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"

namespace zuvod::planning {

// ---- vocabulary ----

// "入豆温", "脱水时间", … as the calibration screens and the AI name a kind.
std::string_view kind_label(CalKind kind);
// "°C", "s", "%", or "drum" (the drum's real unit is a machine setting).
std::string_view kind_unit(CalKind kind);
// "明亮", "平衡", "甜感".
std::string_view style_word(FlavorStyle style);

// The shortest decimal text that reads back as the same number, never with
// an exponent nor a trailing ".0": 205, 0.5, -12.25. Non-finite: "NaN",
// "inf", "-inf".
std::string number_text(double x);

// A number for a dynamic JSON object: null when it is not finite.
json::Value number_or_null(double x);

// A target as the AI reads it: "4:30（270 秒）" for the kinds counted in
// seconds, "205°C" for the others.
std::string target_text(CalKind kind, double value);

// ---- the plan request's context ----

struct PlanContext {
  json::Value machine;              // {capacity_g, controls, name, notes}
  double batch_g = 0;
  json::Value bean;                 // the BeanInfo object, null when it cannot be written
  json::Value flavor_goal;          // {notes, style}
  json::Value calibration_targets;  // "charge_temp 入豆温" -> "198°C", …
  std::vector<json::Value> history;
  std::optional<json::Value> lot;     // left out when absent
  std::optional<json::Value> revise;  // left out when absent
};

// The context with lot and revise absent. Never fails.
PlanContext plan_context(const MachineProfile& machine, const BeanInfo& bean, const FlavorTarget& flavor,
                         const CalibrationState& state, std::vector<json::Value> history, double batch_g);

// {label, received_on, age_days} of the bean's current lot, age counted to
// `today`; nothing when the bean has no current lot.
std::optional<json::Value> lot_context(const Bean& bean, date::year_month_day today);
// The same, counted to today's local date.
std::optional<json::Value> lot_context(const Bean& bean);

// {notes, style} of a flavour goal; nothing without one.
std::optional<json::Value> flavor_goal_json(const std::optional<FlavorTarget>& flavor);

}  // namespace zuvod::planning

// Top-level keys in field order; lot and revise left out when absent.
ZUVOD_JSON_CODEC(zuvod::planning::PlanContext);
