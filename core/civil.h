// Calendar arithmetic on plain numbers, shared by every reader of dates and
// times that must not depend on the time-zone database.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvod::civil {

// A decimal integer filling the whole text, with an optional sign.
inline std::optional<std::int64_t> signed_decimal(std::string_view part) {
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty() || part.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, years counted
// from March so that the leap day falls at the end.
inline std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace zuvod::civil
