// The advisor's own preferences, kept under "advisor:prefs": the order lead
// time for green coffee, the automatic weekly brief's switch and the time
// of its last attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::advisor {

inline constexpr std::string_view kPrefsKey = "advisor:prefs";

struct AdvisorPrefs {
  std::int64_t lead_days = 14;
  bool auto_brief = false;
  std::optional<std::string> auto_tried_at;  // UTC RFC 3339, written by the weekly task

  bool operator==(const AdvisorPrefs&) const = default;
};

// The stored record, the defaults when the key is absent; a stored value
// that does not read is AppError::Json.
AppResult<AdvisorPrefs> read_prefs(const Db& db);

// Lead days held to 1..365.
std::int64_t clamp_lead_days(std::int64_t days);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::AdvisorPrefs);
