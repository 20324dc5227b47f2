// The special events of a roast log: the marks the roaster set during the
// roast for the machine's controls (burner, air, drum ...), each tied to one
// sample of the curve. Reads them from a parsed log; what they change is the
// replay's business (core/alog.h). Nothing here fails: what is missing or
// malformed gives defaults or leaves the event out.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace zuvod::alog_events {

enum class Control { power, airflow, drum };

// The keys of a log that read and type_names look at.
inline constexpr std::array<std::string_view, 7> kKeys = {"specialevents",        "specialeventstype",
                                                          "specialeventsvalue",   "specialeventsStrings",
                                                          "etypes",               "default_etypes",
                                                          "default_etypes_set"};

struct SpecialEvent {
  std::size_t index = 0;  // sample position, always below the sample count
  int kind = 4;           // type slot 0..4
  std::string name;       // the slot's name
  std::optional<Control> control;
  double value = 0;  // the stored value turned into the scale the log shows (8.5 -> 75)
  std::string text;  // decoded and trimmed
  // The number the text starts with, and the rest of the text after it.
  std::optional<std::pair<double, std::string>> number;

  bool operator==(const SpecialEvent&) const = default;
};

// Ordered by index (stably); events at or beyond sample_count are left out.
std::vector<SpecialEvent> read(const json::Value& log, std::size_t sample_count);

// The names of the five type slots, in slot order.
std::array<std::string, 5> type_names(const json::Value& log);

// What a type of this name in this slot stands for; none for the fifth slot
// and for anything that speaks of cooling.
std::optional<Control> control_of(std::string_view name, int kind);

// "7,5 kPa" -> (7.5, "kPa"); none when the text does not start with a number.
std::optional<std::pair<double, std::string>> leading_number(std::string_view text);

}  // namespace zuvod::alog_events
