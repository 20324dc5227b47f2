// The calibration commands: the adjustable kinds of a plan, storing and
// adopting a roast's proposal, and clearing a bean's calibration or the
// machine-wide offsets. All but cal_kinds hold the store for their whole
// run; none touches the engine.
#pragma once

#include <string>
#include <vector>

#include "app/planning/calibration_kinds.h"
#include "app/store/calibration.h"
#include "platform/error.h"
#include "app/state.h"
#include "core/plan.h"

namespace zuvod::commands {

// The rows of the calibration screen for `plan` on the stored machine.
AppResult<std::vector<planning::CalKindInfo>> cal_kinds(AppState& state, const Plan& plan);

// Stores an edited proposal on its roast, normalised for the roast's plan
// and the machine. An adopted proposal (the one sent or the one stored) is
// refused.
AppResult<CalProposal> save_calibration(AppState& state, const std::string& roast_id, CalProposal proposal);

// Adopts the proposal: the bean's calibration, the machine offsets, the
// bean's next plan version (the corrections applied afresh to the
// uncalibrated base plan) and the proposal marked adopted, all or nothing.
AppResult<CalResult> adopt_calibration(AppState& state, const std::string& roast_id, CalProposal proposal);

// Empties one bean's calibration; an unknown bean changes nothing.
AppStatus reset_bean_calibration(AppState& state, const std::string& bean_id);

// Stores "{}" as the machine-wide offsets.
AppStatus reset_machine_offsets(AppState& state);

}  // namespace zuvod::commands
