// The roast history and the user's recent notes, read through the indexes
// that cover the small columns so the large sample columns stay unread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "core/summary.h"

namespace zuvod::history {

// The roast history, newest first, of one bean or (none) of all roasts.
// A roast whose columns do not read (a JSON column the codec refuses, a
// column of another type, a text that is not UTF-8) does not fail the list:
// it is listed with its plain columns only (summary "{}") and one doubt
// naming the failure, and a line on standard error names it.
AppResult<std::vector<RoastRow>> list_roasts(const Db& db, const std::optional<std::string>& bean_id,
                                             std::int64_t limit);

// The doubt a damaged row carries for the failure that damaged it.
std::string damage_doubt(const AppError& why);

// The same list as the reply text json::to_text would write of it, each
// row written as it is read rather than kept.
AppResult<json::Text> list_roasts_text(const Db& db, const std::optional<std::string>& bean_id, std::int64_t limit);

// How many roasts the store holds, to size what a reading of all fills.
AppResult<std::int64_t> count_roasts(const Db& db);

// The same rows one by one, each with the figures of its stored summary
// (summary::Reader's Parts::figures; the default Summary when the text is
// no summary), for readers that keep little of each row (the statistics):
// every summary is checked and read in one pass; a damaged row comes as
// list_roasts lists it, with the default Summary. The rows' summary
// text is left out ("{}"): the figures stand for it. A long reading
// decodes its rows on a thread of its own: `take` is called there, one row
// after the other in order, and must not use the store.
AppStatus each_roast_with_figures(const Db& db, const std::optional<std::string>& bean_id, std::int64_t limit,
                                  const std::function<void(const RoastRow&, const Summary&)>& take);

// The user's recent notes, newest first: cupping texts for "cupping_note",
// after-roast notes for any other field. Unreadable values are skipped.
AppResult<std::vector<std::string>> recent_notes(const Db& db, std::string_view field, std::int64_t limit);

}  // namespace zuvod::history
