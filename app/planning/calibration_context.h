// What the AI calibration task tells the model about one finished roast:
// the whole context object, and the part that reports the bean's last
// adopted calibration so the model can judge whether it worked. Both are
// dynamic JSON values (keys in byte order, non-finite numbers as null) built
// from records the task has already read; neither reads nor fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::planning {

struct CalibrationInput {
  std::optional<double> batch_g;
  std::vector<json::Value> history;    // bean_history of the bean, at most 5
  std::string controls_text;           // MachineProfile::controls_text
  json::Value after_roast;             // after_roast of the roast
  json::Value previous_calibration;    // previous_calibration, or null
  BeanInfo bean;
  Plan plan;                           // the plan the roast followed
  json::Value summary;                 // the roast's stored summary
  json::Value controls;                // the roast's stored control changes
  std::optional<json::Value> cupping;
  CalibrationState state;  // the bean's, with the machine offsets of the setting
  std::optional<FlavorTarget> flavor;
};

json::Value calibration_context(const CalibrationInput& input);

// {changes_adopted, roast "#N", that_cupping, that_roast} of an earlier roast
// whose proposal was adopted; disabled changes left out.
json::Value previous_calibration(std::int64_t number, const std::vector<CalChange>& changes,
                                 const json::Value& summary, const std::optional<json::Value>& cupping);

}  // namespace zuvod::planning
