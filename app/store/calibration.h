// A roast's calibration proposal as the AI task makes it, the page edits it
// and the calibration commands store and adopt it, and the reply of an
// adoption; and the machine-wide offsets as stored.
//
// Reading: state, diagnosis, effects, changes, deferred and notes are
// required; model, ms, adopted_at and next_plan_id may be missing. Writing:
// every key, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/db.h"
#include "core/calibration.h"
#include "core/json.h"

namespace zuvod {

// The AI's verdict on one change of the bean's last adopted calibration.
struct Effect {
  std::string kind;  // the kind name as the AI wrote it
  std::string label;
  std::string verdict;  // "worked", "partial", "no_effect" or "unclear"
  std::string note;

  bool operator==(const Effect&) const = default;
};

}  // namespace zuvod

namespace zuvod {

// The two states of a stored proposal.
inline constexpr std::string_view kProposed = "proposed";
inline constexpr std::string_view kAdopted = "adopted";

struct CalProposal {
  std::string state;  // "proposed" until adopted, then "adopted"
  std::string diagnosis;
  std::vector<Effect> effects;
  std::vector<CalChange> changes;   // to make now
  std::vector<CalChange> deferred;  // put off
  std::vector<std::string> notes;
  std::optional<std::string> model;
  std::optional<std::int64_t> ms;
  std::optional<std::string> adopted_at;    // set by the adoption
  std::optional<std::string> next_plan_id;  // the plan version the adoption made

  bool operator==(const CalProposal&) const = default;
};

// What adopt_calibration replies.
struct CalResult {
  CalProposal proposal;
  PlanRecord next_plan;

  bool operator==(const CalResult&) const = default;
};

namespace calibration {

inline constexpr std::string_view kMachineOffsetsKey = "machine_offsets";

// The machine-wide calibration offsets; empty when none are stored, and
// AppError::Json when the stored value is not an object of kind names to
// numbers.
AppResult<CalMap> machine_offsets(const Db& db);

// True when a stored calibration value is an object whose "state" is the
// text "adopted"; anything else (none, another shape) is not adopted.
bool is_adopted(const std::optional<json::Value>& stored);

// Writes the proposal as the roast's stored calibration, whatever is stored
// there; the caller checks for an adoption first.
AppStatus store_proposal(Db& db, std::string_view roast_id, const CalProposal& proposal);

}  // namespace calibration

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::Effect);
ZUVOD_JSON_CODEC(zuvod::CalProposal);
ZUVOD_JSON_CODEC(zuvod::CalResult);
