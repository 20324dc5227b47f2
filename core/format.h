// The number and time texts inside every user message the core builds.
// Both are pure: no locale, no state, no failure.
#pragma once

#include <cmath>
#include <string>

namespace zuvod {

// At most two decimals, trailing zeros and a trailing point removed:
// 100 -> "100", 2.50 -> "2.5", 0.125 -> "0.12" (exact ties go to even),
// -0.004 -> "-0". Never an exponent or a thousands separator.
// Non-finite values give "NaN", "inf" and "-inf".
std::string fmt_num(double value);

// The shortest plain decimal that reads back as the same value: 1000,
// 12.5, -200, 0.000001 (never an exponent). Non-finite values as fmt_num.
std::string fmt_plain(double value);

// Minutes and seconds, "m:ss", rounded to the whole second (halves away
// from zero). Minutes keep counting past 59. The sign is taken before
// rounding (-0.3 -> "-0:00"); NaN counts as 0 and huge values saturate.
std::string fmt_time(double seconds);

// Stored figures are kept to 0.1, halves away from zero.
inline double round_to_tenth(double x) { return std::round(x * 10) / 10; }

}  // namespace zuvod
