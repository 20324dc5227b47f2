// Reading back what the advisor stored under its settings keys, for the
// drawer: a report that no longer reads is shown as missing, never as an
// error.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"

namespace zuvod::advisor {

inline constexpr std::string_view kWeekKey = "advisor:week";
inline constexpr std::string_view kBriefKey = "advisor:brief";
inline constexpr std::string_view kPurchaseKey = "advisor:purchase";
inline constexpr std::string_view kAsksKey = "advisor:asks";

// A stored report: one object with created_at and model as texts and ms a
// whole number, no key given twice. None for anything else.
std::optional<json::Value> read_saved(std::string_view text);

// The stored question history: an array of objects; none otherwise.
std::optional<json::Value> read_asks(std::string_view text);

}  // namespace zuvod::advisor
