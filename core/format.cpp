#include "core/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zuvod {

std::string fmt_num(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // to_chars with a precision rounds the exact binary value (ties to even)
  // and never consults the locale, unlike printf; the largest double needs
  // 309 integer digits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer
  std::string text(buffer, end);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string fmt_plain(double value) {
  if (!std::isfinite(value)) return fmt_num(value);
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer
  return std::string(buffer, end);
}

std::string fmt_time(double seconds) {
  const bool negative = seconds < 0;
  const double rounded = std::round(std::fabs(seconds));
  std::int64_t whole = 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (std::isnan(rounded))
    whole = 0;
  else if (rounded >= 9223372036854775808.0)
    whole = std::numeric_limits<std::int64_t>::max();
  else
    whole = static_cast<std::int64_t>(rounded);
  return fmt::format("{}{}:{:02}", negative ? "-" : "", whole / 60, whole % 60);
}

}  // namespace zuvod
