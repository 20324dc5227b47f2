/*
 * Assembles the JSON context for calibrating one finished roast from records that are already
 * loaded. calibration_context lays out the whole object, while previous_calibration builds the
 * part about an earlier roast, which the caller passes back in through CalibrationInput. Missing
 * or unconvertible records become null instead of stopping the build.
 */
#include "app/planning/calibration_context.h"

#include <cmath>

#include "app/planning/calibration_kinds.h"
#include "app/planning/history.h"
#include "app/planning/plan_keys.h"
#include "app/planning/prompt_context.h"
#include "app/store/db.h"

namespace zuvod::planning {

namespace {

// Controls that are not an array give an empty list, so control_log is an array in either case.
json::Value control_log(const json::Value& controls) {
  json::Value lines = json::Value::array();
  if (!controls.is_array()) return lines;
  for (auto& line : calibration_controls_text(controls)) lines.push_back(std::move(line));
  return lines;
}

// A record as a dynamic value; a text that is not UTF-8 makes it null
// rather than failing the whole context.
template <class T>
json::Value value_of(const T& record) {
  return db::json_value(record).value_or(nullptr);
}

json::Value strings(const std::vector<std::string>& texts) {
  json::Value out = json::Value::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

json::Value calibration_context(const CalibrationInput& input) {
  // All keys are set whatever the input holds, so a missing batch weight, cupping or flavour goal
  // shows as null and not as an absent key.
  json::Value out = json::Value::object();
  out["after_roast"] = input.after_roast;
  out["batch_g"] = input.batch_g ? number_or_null(*input.batch_g) : json::Value(nullptr);
  out["bean"] = value_of(input.bean);
  out["control_log"] = control_log(input.controls);
  out["cupping"] = input.cupping.value_or(nullptr);
  out["current_calibration_state"] = value_of(input.state);
  out["flavor_goal"] = flavor_goal_json(input.flavor).value_or(nullptr);
  json::Value history = json::Value::array();
  for (const auto& entry : input.history) history.push_back(entry);
  out["history"] = std::move(history);
  out["machine"] = json::Value{{"controls", input.controls_text}};
  out["plan_calibrations_applied"] = strings(input.plan.applied);
  out["plan_followed"] = plan_keys(input.plan);
  out["previous_calibration"] = input.previous_calibration;
  out["this_roast"] = summary_core(input.summary);
  return out;
}

json::Value previous_calibration(std::int64_t number, const std::vector<CalChange>& changes,
                                 const json::Value& summary, const std::optional<json::Value>& cupping) {
  json::Value out = json::Value::object();
  out["changes_adopted"] = earlier_calibration(changes);
  out["roast"] = "#" + std::to_string(number);
  out["that_cupping"] = cupping.value_or(nullptr);
  // Goes through the same summary_core as this_roast above, so the two roasts can be compared
  // figure by figure.
  out["that_roast"] = summary_core(summary);
  return out;
}

}  // namespace zuvod::planning
