/*
 * Converts between "YYYY-MM-DD" text and calendar dates, and reduces the clock or a stored
 * timestamp to a local day. Parsing reports bad text as an empty optional, while day_of has no
 * failure result and falls back to a slice of its input.
 */
#include "app/store/local_date.h"

#include <fmt/format.h>

#include <ctime>

#include "app/store/stock_records.h"

namespace zuvod::local_date {

namespace {

// Digits only, between `min` and `max` of them.
std::optional<int> number(std::string_view s, std::size_t min, std::size_t max) {
  // The length cap also bounds the arithmetic: parse asks for at most four digits, so n stays at
  // or below 9999.
  if (s.size() < min || s.size() > max) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<date::year_month_day> parse(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto y = number(text.substr(0, first), 4, 4);
  auto m = number(text.substr(first + 1, second - first - 1), 1, 2);
  // The day takes everything after the second dash, so "2024-03-05-1" leaves "05-1" here and the
  // extra dash is refused.
  auto d = number(text.substr(second + 1), 1, 2);
  if (!y || !m || !d) return std::nullopt;
  date::year_month_day day{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                           date::day{static_cast<unsigned>(*d)}};
  // Digits alone do not make a date: 2023-02-29 gets this far and is refused here.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string format(date::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

date::year_month_day today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return date::year{local.tm_year + 1900} / date::month{static_cast<unsigned>(local.tm_mon + 1)} /
         date::day{static_cast<unsigned>(local.tm_mday)};
}

std::string day_of(std::string_view created_at) {
  if (const auto at = stock::parse_time(created_at))
    if (const auto day = stock::local_day_of(*at)) return format(*day);
  return std::string(created_at.substr(0, 10));
}

}  // namespace zuvod::local_date
