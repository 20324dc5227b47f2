/*
 * Reads the machine-wide offsets, tells whether a stored calibration was adopted, and writes
 * proposals to their roasts. Proposals pass through the Record tables below on their way to JSON,
 * while the adoption check looks at the raw value. store_proposal does not call is_adopted itself.
 */
#include "app/store/calibration.h"

#include <utility>

#include "app/store/roasts.h"

namespace zuvod::calibration {

AppResult<CalMap> machine_offsets(const Db& db) {
  // TRY returns a read failure first, so the empty map stands only for a missing setting, never
  // for an unreadable one.
  auto stored = TRY(db.get_json<CalMap>(kMachineOffsetsKey));
  return std::move(stored).value_or(CalMap{});
}

// Needs no complete proposal: {"state":"adopted"} alone counts, though it lacks the keys a
// CalProposal requires.
bool is_adopted(const std::optional<json::Value>& stored) {
  if (!stored || !stored->is_object()) return false;
  auto it = stored->find("state");
  // The type is tested before get, so a state such as 1 gives false.
  return it != stored->end() && it->is_string() && it->get<std::string>() == kAdopted;
}

// The conversion comes first: if it fails, the roast's stored value is left alone.
AppStatus store_proposal(Db& db, std::string_view roast_id, const CalProposal& proposal) {
  return roasts::set_roast_calibration(db, roast_id, TRY(db::json_value(proposal)));
}

}  // namespace zuvod::calibration

namespace zuvod::json {

template <>
struct Record<Effect> {
  static constexpr std::string_view name = "Effect";
  static constexpr auto fields = std::make_tuple(field("kind", &Effect::kind), field("label", &Effect::label),
                                                 field("verdict", &Effect::verdict),
                                                 field("note", &Effect::note));
};

template <>
struct Record<CalProposal> {
  static constexpr std::string_view name = "CalProposal";
  // A further key without Need::Default would make proposals stored without it unreadable.
  static constexpr auto fields = std::make_tuple(
      field("state", &CalProposal::state), field("diagnosis", &CalProposal::diagnosis),
      field("effects", &CalProposal::effects), field("changes", &CalProposal::changes),
      field("deferred", &CalProposal::deferred), field("notes", &CalProposal::notes),
      field("model", &CalProposal::model, Need::Default), field("ms", &CalProposal::ms, Need::Default),
      field("adopted_at", &CalProposal::adopted_at, Need::Default),
      field("next_plan_id", &CalProposal::next_plan_id, Need::Default));
};

template <>
struct Record<CalResult> {
  static constexpr std::string_view name = "CalResult";
  static constexpr auto fields =
      std::make_tuple(field("proposal", &CalResult::proposal), field("next_plan", &CalResult::next_plan));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Effect)
ZUVOD_JSON_RECORD(zuvod::CalProposal)
ZUVOD_JSON_RECORD(zuvod::CalResult)
