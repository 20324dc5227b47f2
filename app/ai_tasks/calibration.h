// The calibration task's messages and its reply check: the AI's proposal
// read into a CalProposal, with the rules the prompt states enforced here
// (one change per knob, at most two, bounded and rounded steps, bean scope
// for time and temperature, drum only on a machine that records it) and
// changes that would chase a fault of execution put off.
#pragma once

#include <optional>
#include <vector>

#include "app/ai/settings.h"
#include "app/store/calibration.h"
#include "platform/error.h"
#include "app/devices/machine.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::ai {

// The built-in system text "calibration".
std::string_view calibration_prompt();

// [system, user] for the context object (written indented, keys sorted).
std::vector<ChatMessage> calib_messages(const json::Value& context);

// One item of "changes" or "deferred" as a clamped AI change; none when it
// is not usable or clamps to nothing.
std::optional<CalChange> calibration_change(const json::Value& item, const Plan& plan, const DrumSetting& drum);

// Fails only when the reply holds no readable JSON object.
AppResult<CalProposal> parse_calibration(std::string_view text, const Plan& plan, std::optional<double> dev_t,
                                         std::optional<double> drop_bt, const DrumSetting& drum);

}  // namespace zuvod::ai
