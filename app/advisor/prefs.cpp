/*
 * Reads the advisor's preferences from the store, with defaults for a missing record, and limits
 * the lead time to its allowed range.
 */
#include "app/advisor/prefs.h"

#include <algorithm>

namespace zuvod::json {
template <>
struct Record<advisor::AdvisorPrefs> {
  static constexpr std::string_view name = "AdvisorPrefs";
  static constexpr auto fields =
      std::make_tuple(field("lead_days", &advisor::AdvisorPrefs::lead_days, Need::Default),
                      field("auto_brief", &advisor::AdvisorPrefs::auto_brief, Need::Default),
                      field("auto_tried_at", &advisor::AdvisorPrefs::auto_tried_at, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::AdvisorPrefs)

namespace zuvod::advisor {

// Only an absent record gives the defaults; a read error is passed on. The stored lead_days is
// returned as it is, without clamp_lead_days.
AppResult<AdvisorPrefs> read_prefs(const Db& db) {
  auto stored = TRY(db.get_json<AdvisorPrefs>(kPrefsKey));
  return stored.value_or(AdvisorPrefs{});
}

// 0 becomes 1 and 400 becomes 365.
std::int64_t clamp_lead_days(std::int64_t days) { return std::clamp<std::int64_t>(days, 1, 365); }

}  // namespace zuvod::advisor
