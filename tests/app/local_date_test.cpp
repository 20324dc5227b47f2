/*
 * Checks how local_date turns text into calendar days and back, and that its idea of today agrees
 * with the C library's local time.
 */
#include "app/store/local_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zuvod {
namespace {

using date::day;
using date::month;
using date::year;

struct ParseCase {
  const char* text;
  // nullopt marks a text that parse must refuse.
  std::optional<date::year_month_day> day;
};

// One-digit months and days pass, as in 2024-3-5, but the year needs exactly four digits, and a
// three-digit month or day is refused even when the extra digit is a leading zero.
TEST(LocalDate, ParsesOnlyRealDaysWrittenYearMonthDay) {
  const ParseCase cases[] = {
      {"2024-03-05", year{2024} / 3 / 5},
      {"2024-3-5", year{2024} / 3 / 5},
      {"2024-02-29", year{2024} / 2 / 29},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"24-03-05", std::nullopt},
      {"02024-03-05", std::nullopt},
      {"2024-003-05", std::nullopt},
      {"2024-03-005", std::nullopt},
      {"2024/03/05", std::nullopt},
      {"2024-03-05T10:00:00Z", std::nullopt},
      {" 2024-03-05", std::nullopt},
      {"+2024-03-05", std::nullopt},
      {"2024--05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_date::parse(c.text), c.day) << c.text;
}

TEST(LocalDate, FormatsWithZeroPaddingAndReadsItBack) {
  // Year 987 shows that the year is padded too: it must come out as 0987 to keep the four digits
  // parse asks for.
  const date::year_month_day days[] = {year{2024} / 3 / 5, year{1999} / 12 / 31, year{987} / 1 / 9};
  const char* texts[] = {"2024-03-05", "1999-12-31", "0987-01-09"};
  for (std::size_t i = 0; i < std::size(days); ++i) {
    EXPECT_EQ(local_date::format(days[i]), texts[i]);
    EXPECT_EQ(local_date::parse(texts[i]), days[i]);
  }
}

TEST(LocalDate, TodayIsTheLocalCalendarDay) {
  // Read the clock on both sides: a day change between the reads is the only
  // way they may differ.
  const std::time_t before = std::time(nullptr);
  const auto today = local_date::today();
  const std::time_t after = std::time(nullptr);
  auto local_day = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 2 is March 2024.
    return year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} / day{static_cast<unsigned>(tm.tm_mday)};
  };
  EXPECT_TRUE(today == local_day(before) || today == local_day(after));
  EXPECT_TRUE(today.ok());
}

}  // namespace
}  // namespace zuvod
