// Duplicate detection for imported roasts and the per-roast fingerprints the
// cloud sync compares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"

namespace zuvod::sources {

// The stored roast imported from the same log: by the log's roast id when
// the source has one, else by file and folder.
AppResult<std::optional<std::string>> find_source(const Db& db, const Source& source);

// (roast id, FNV-1a fingerprint) per stored roast, in no particular order.
AppResult<std::vector<std::pair<std::string, std::uint64_t>>> roast_fingerprints(const Db& db);

}  // namespace zuvod::sources
