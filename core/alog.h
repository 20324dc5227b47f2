// Reads one roast log of the outside roasting program (an ".alog" file: a
// Python literal) into a roast of ours. The log's curves are replayed into a
// fresh Session, so an imported roast gets its rate of rise, turning point,
// events and control changes from the same code as a live roast. Pure: the
// caller reads the file and stores the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alog_events.h"
#include "core/json.h"
#include "core/result.h"
#include "core/session.h"

namespace zuvod::alog {

// The largest log file read. The largest public logs are a few MB (hours of
// samples at several a second); a longer file is no log of a roast and would
// cost the store its speed for every later read of that roast.
inline constexpr std::size_t kMaxLogBytes = std::size_t{32} << 20;

// The current machine's power and airflow scales.
struct MachineScales {
  std::string power_unit = "%";
  std::string airflow_unit = "%";
  double power_max = 100;
  double airflow_max = 100;
};

struct ImportedRoast {
  std::optional<std::int64_t> roast_epoch;
  std::optional<double> green_g;
  std::optional<double> roasted_g;
  std::string beans;
  std::string roasting_notes;
  std::string roaster_type;
  std::vector<Sample> samples;
  std::vector<RoastEvent> events;
  std::vector<ControlChange> controls;
  // Where the log was read differently from what it says, in the order raised.
  std::vector<std::string> notes;
  std::optional<std::string> uuid;
  std::optional<std::string> iso_date;  // 10 bytes as the log writes it; see date_is_real
};

// text: the whole file as text; ror_window and capacity_g: the machine
// profile's. The error is a complete Chinese sentence for the user.
Result<ImportedRoast> read_with(std::string_view text, const MachineScales& scales, double ror_window,
                                double capacity_g);

// Grams of a weight in a unit ("g", "kg", "lb", "lbs", "oz"; any case), to
// 0.1 g; none for other units and for weights not above 0.
std::optional<double> to_grams(std::string_view unit, double v);

struct Grams {
  double grams = 0;
  bool read_against_unit = false;  // the number fits the machine only as grams
};
std::optional<Grams> weight_grams(std::string_view unit, double v, double capacity_g);

// Applies one special event to the session's settings; true when it set
// power, airflow or drum.
bool apply_event(Session& session, const alog_events::SpecialEvent& event, const MachineScales& scales);

// The event's setting of one control, in percent of the machine's scale.
double percent_of(const alog_events::SpecialEvent& event, std::string_view unit, double max);

// Decodes the escapes the logger writes into its texts (a line break in a
// bean name is saved as backslash and "n"): backslash-n, -t and -r, a doubled
// backslash, backslash-x with two hexadecimal digits, backslash-u with four
// (a surrogate pair makes one character) and backslash-U with eight. An escape
// that does not decode to a character stays as written.
std::string unescape(std::string_view text);
// Four characters read as an unsigned hexadecimal number (one leading "+" allowed).
std::optional<std::uint32_t> hex4(std::string_view four);
// A text value decoded and trimmed of Unicode white space; "" for anything else.
std::string text_of(const json::Value& value);

// Whether a log's date text is a real "%Y-%m-%d" calendar date
// (2024-02-30 is not). The importer uses the current time otherwise.
bool date_is_real(std::string_view iso_date);

}  // namespace zuvod::alog
