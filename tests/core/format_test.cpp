#include "core/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvod {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double value;
  const char* num;
  const char* time;
};

// Rounding ties, negative zero, saturation and non-finite values are where
// printf-style formatting and naive casts go wrong.
const Case kCases[] = {
    {0, "0", "0:00"},
    {5, "5", "0:05"},
    {2.5, "2.5", "0:03"},
    {2.25, "2.25", "0:02"},
    {2.256, "2.26", "0:02"},
    {12.999, "13", "0:13"},
    {65.4, "65.4", "1:05"},
    {89.5, "89.5", "1:30"},
    {100, "100", "1:40"},
    {599.5, "599.5", "10:00"},
    {3600, "3600", "60:00"},
    {5000, "5000", "83:20"},
    {0.125, "0.12", "0:00"},  // exact tie, to even
    {0.375, "0.38", "0:00"},  // exact tie, to even
    {2.675, "2.67", "0:03"},  // held slightly below 2.675
    {-1.5, "-1.5", "-0:02"},
    {-12, "-12", "-0:12"},
    {-90.5, "-90.5", "-1:31"},
    {-0.3, "-0.3", "-0:00"},
    {-0.004, "-0", "-0:00"},
    {-0.0, "-0", "0:00"},
    {1e21, "1000000000000000000000", "153722867280912930:07"},
    {kNaN, "NaN", "0:00"},
    {-kNaN, "NaN", "0:00"},
    {kInf, "inf", "153722867280912930:07"},
    {-kInf, "-inf", "-153722867280912930:07"},
    {10, "10", "0:10"},     // zeros before the point stay
    {0.1, "0.1", "0:00"},
    {0.005, "0.01", "0:00"},  // held slightly above 0.005
    {59.5, "59.5", "1:00"},
    {9223372036854775807.0, "9223372036854775808", "153722867280912930:07"},  // 2^63 does not fit
    {9223372036854774784.0, "9223372036854774784", "153722867280912913:04"},  // the largest double below 2^63 does
};

TEST(Format, NumbersAndTimes) {
  for (const auto& c : kCases) {
    EXPECT_EQ(fmt_num(c.value), c.num) << "fmt_num(" << c.value << ")";
    EXPECT_EQ(fmt_time(c.value), c.time) << "fmt_time(" << c.value << ")";
  }
}

TEST(Format, LargestDoubleIsWrittenInFull) {
  const std::string text = fmt_num(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(fmt_num(-std::numeric_limits<double>::max()), "-" + text);
}

}  // namespace
}  // namespace zuvod
