// What one roast offers the phrasebook: the situations it meets and the
// display text of each number it has, and the tests that rank examples by
// how well they fit it. Pure: no store, no clock.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/notes/phrasebook.h"
#include "core/json.h"

namespace zuvod::phrasebook {

struct Facts {
  std::set<std::string> tags;                // situation keys the roast meets
  std::map<std::string, std::string> nums;   // number name → display text

  // The phrase with every placeholder replaced, or none when the roast
  // lacks one of its numbers.
  std::optional<std::string> fill(std::string_view phrase) const;
};

// From the roast's stored summary (unreadable: no summary figures), its
// weight loss in percent and its cupping record (read only when an object).
Facts facts(const json::Value& summary, std::optional<double> loss, const std::optional<json::Value>& cupping,
            bool english, bool fahrenheit);

// At least one of the example's tags is in the set.
bool meets(const Example& example, const std::set<std::string>& tags);
// At least one of its cupping keys (never a roast situation) is in the set.
bool meets_cupping(const Example& example, const std::set<std::string>& tags);

// Texts of numbers: "1:35"; "196.3°C"; "9.5°C/min"; "21.0%"; "25 秒".
std::string time_text(double seconds);
std::string temp_text(double celsius, bool difference, bool fahrenheit);

}  // namespace zuvod::phrasebook
