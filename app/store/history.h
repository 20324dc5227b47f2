// The roast history and the user's recent notes, read through the indexes
// that cover the small columns so the large sample columns stay unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"

namespace zuvod::history {

// The roast history, newest first, of one bean or (none) of all roasts.
AppResult<std::vector<RoastRow>> list_roasts(const Db& db, const std::optional<std::string>& bean_id,
                                             std::int64_t limit);

// The user's recent notes, newest first: cupping texts for "cupping_note",
// after-roast notes for any other field. Unreadable values are skipped.
AppResult<std::vector<std::string>> recent_notes(const Db& db, std::string_view field, std::int64_t limit);

}  // namespace zuvod::history
