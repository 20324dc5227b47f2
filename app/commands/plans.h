// The plan commands. Making a bean's next plan version: by the rule-based
// planner or by the AI, calibrated by the bean's and the machine's offsets,
// drum steps explicit, stored with the plan it was made from and a short
// note. Reading one version and storing a hand edit of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/app.h"
#include "app/store/bean_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::commands {

// The one argument of generate_plan (members in snake_case).
struct GeneratePlanReq {
  std::string bean_id;
  FlavorTarget flavor;
  double batch_g = 0;
  std::string mode;  // exactly "rules" for the planner; anything else asks the AI
  std::string request_id;
  std::optional<std::string> revise;  // the plan version this one revises

  bool operator==(const GeneratePlanReq&) const = default;
};

// The plan note: the revision text (when revising and the lot changed), then
// the flavour-change text for the targets set aside, joined by "；".
std::string plan_note(const std::optional<std::string>& revision, const std::vector<CalKind>& set_aside);

// Makes and stores the bean's next plan version and sends the final
// "ai://progress" stage. Fails before anything is read on a batch outside
// 50 g … 30 kg; stores nothing on any failure.
AppResult<PlanRecord> generate_plan(App& app, AppState& state, const GeneratePlanReq& req);

AppResult<PlanRecord> get_plan(AppState& state, const std::string& id);
// Stores a hand-edited plan into its version (normalised, checked, drum
// steps fitted to the machine); the version's note becomes "人工修改".
AppResult<PlanRecord> save_plan(AppState& state, const std::string& id, Plan plan);

}  // namespace zuvod::commands

ZUVOD_JSON_CODEC(zuvod::commands::GeneratePlanReq);
