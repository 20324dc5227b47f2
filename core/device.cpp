/*
 * Ties JSON keys to the members of readings and cues, from which the closing macros generate both
 * codecs.
 */
#include "core/device.h"

namespace zuvod::json {

// Arrays are matched by position: [200, 210, 35] sets bt, et and dt, so reordering fields changes
// what arrays mean.
template <>
struct Record<Reading> {
  static constexpr std::string_view name = "Reading";
  // The optional channels may be left off an array as well as an object.
  static constexpr auto fields = std::make_tuple(field("bt", &Reading::bt), field("et", &Reading::et),
                                                 field("dt", &Reading::dt, Need::Default, Emit::OmitAbsent),
                                                 field("it", &Reading::it, Need::Default, Emit::OmitAbsent),
                                                 field("at", &Reading::at, Need::Default, Emit::OmitAbsent));
};

template <>
struct Record<Cue> {
  static constexpr std::string_view name = "Cue";
  // Both are required, so a cue without a time fails instead of reading as 0.
  static constexpr auto fields = std::make_tuple(field("kind", &Cue::kind), field("at", &Cue::at));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Reading)
ZUVOD_JSON_RECORD(zuvod::Cue)
