// Calendar dates on the computer's clock and time zone, written "%Y-%m-%d".
#pragma once

#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>

namespace zuvod::local_date {

// A date written "%Y-%m-%d": a four-digit year, month and day of one or two
// digits, nothing around it; none when it does not parse or names no real day.
std::optional<date::year_month_day> parse(std::string_view text);
// "%Y-%m-%d" with a zero-padded month and day.
std::string format(date::year_month_day day);
// Today's date on the computer's clock and time zone.
date::year_month_day today();

}  // namespace zuvod::local_date
