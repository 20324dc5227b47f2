// Stored roasts: writing a new one, reading it whole, and replacing the
// parts that change after the roast (cupping, outcome, calibration).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "core/json.h"

namespace zuvod::roasts {

// Stores a new roast; the caller takes its number from next_roast_number
// under the same hold of the database lock.
AppStatus insert_roast(Db& db, const RoastRecord& record);

// A roast's samples, events and control changes as the text their columns
// hold (JSON, keys in byte order: what db::write_value writes of them).
struct ListTexts {
  std::string samples, events, controls;
};

// The same for a roast whose lists the caller wrote as text (a long imported
// roast, whose samples as a generic value would cost ten times their text);
// the record's own lists are not read.
AppStatus insert_roast(Db& db, const RoastRecord& record, const ListTexts& lists);

// The whole roast, every JSON column decoded; NotFound "炉次" when missing.
// An imported roast's doubts are recomputed from its summary.
AppResult<RoastRecord> get_roast(const Db& db, std::string_view id);

// The roast without its samples, events and controls, which are neither
// read nor checked and stay empty in the record: what a command needs that
// works on a roast's small columns (a long imported roast's lists are most
// of its row, and many times that once decoded). Otherwise the same
// refusals as get_roast.
AppResult<RoastRecord> get_roast_head(const Db& db, std::string_view id);

// The roast's control changes alone, decoded; NotFound "炉次" when missing.
AppResult<json::Value> get_roast_controls(const Db& db, std::string_view id);

// The whole roast as the text of its JSON reply (what json::to_text writes of
// get_roast's record), with the same refusals; its samples, events and
// controls checked and written as they are stored, never decoded.
AppResult<json::Text> get_roast_text(const Db& db, std::string_view id);

// The record's JSON text as a reply writes it (json::to_text), with its
// samples, events and controls written as the texts given, which the caller
// has checked; the record's own lists are not read. Defined beside the
// record's field list (roast_records.cpp). Made in one piece of its
// final size, so a long roast's lists are copied once, where writing them
// through a value took several copies, each many times their text.
std::string reply_text(const RoastRecord& record, std::string_view samples, std::string_view events,
                       std::string_view controls);

// A roast whose samples, events and controls stay the texts they are stored
// as, for a reader that writes them out again (the exports): the record's
// own lists are left empty.
struct StoredRoast {
  RoastRecord record;
  std::string samples, events, controls;
};

// The same refusals as get_roast; the lists are checked, not decoded.
AppResult<StoredRoast> get_stored_roast(const Db& db, std::string_view id);

// The highest number a roast is given. A restore takes none above it, so
// every backup the program writes restores; no roaster counts this far one
// roast at a time, and the page holds it exactly.
inline constexpr std::int64_t kLargestNumber = std::numeric_limits<std::int32_t>::max();

// The highest roast number plus 1; 1 for an empty store. Invalid once the
// highest is kLargestNumber: no roast is numbered past it.
AppResult<std::int64_t> next_roast_number(const Db& db);

// Replace one JSON column whole; NotFound "炉次" when no roast has the id.
AppStatus set_cupping(Db& db, std::string_view id, const json::Value& cupping);
AppStatus set_outcome(Db& db, std::string_view id, const Outcome& outcome);
AppStatus set_roast_calibration(Db& db, std::string_view id, const json::Value& calibration);

// Moves the roast to another bean (none unlinks it); NotFound "炉次" when no
// roast has the id.
AppStatus set_roast_bean(Db& db, std::string_view id, const std::optional<std::string>& bean_id);
// Deletes the roast row alone; a missing roast is no error.
AppStatus delete_roast(Db& db, std::string_view id);

// Gives every sample and control change of a roast without any drum speed
// the speed `drum` (null when not finite). False when the roast already
// has one or has no samples. A missing roast is AppError::Db.
AppResult<bool> fill_drum(Db& db, std::string_view id, double drum);

}  // namespace zuvod::roasts
