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
// The day of a stored time (RFC 3339, any offset) on the computer's time
// zone, as the history and the statistics show it; the first 10 bytes of a
// text that is no such time.
std::string day_of(std::string_view created_at);

}  // namespace zuvod::local_date
