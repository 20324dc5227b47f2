// What every advisor reply check shares: reading the reply's JSON object,
// its texts cut to their limits, and the refs by which a reply names beans.
// A check collects all its problems before it answers; a failed check
// always has at least one.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/advisor/data_block.h"
#include "core/json.h"

namespace zuvod::advisor {

// One complete Chinese sentence each, in the order the check met them.
using Problems = std::vector<std::string>;

template <class T>
using Checked = std::variant<T, Problems>;

// The JSON object between the reply's first "{" and its last "}", or the
// one problem that says why there is none.
Checked<json::Value> reply_json(std::string_view reply);

// The member of an object, null when the object lacks it (or is no object).
const json::Value& member(const json::Value& object, std::string_view key);

// A JSON string trimmed of Unicode white space and held to max_chars
// characters; "" for anything that is not a string.
std::string text(const json::Value& value, std::size_t max_chars);

// The non-empty texts of an array, at most max_items of them; [] for
// anything that is not an array.
std::vector<std::string> texts(const json::Value& value, std::size_t max_items, std::size_t max_chars);

// The ref exactly as given (not trimmed, case kept) with its bean, or none
// after adding the problem that names it.
std::optional<std::pair<std::string, BeanRef>> bean_ref(const std::map<std::string, BeanRef>& refs,
                                                        const json::Value& value, Problems& problems);

// A date text read from its first ten bytes ("%Y-%m-%d"); a longer text
// only when its eleventh byte begins a character.
std::optional<date::year_month_day> day_prefix(const json::Value& value);

// Half away from zero.
double round_half_away(double v);

// A number as the problems write it: plain decimal, no exponent, no point
// for whole numbers.
std::string plain_number(double v);

}  // namespace zuvod::advisor
