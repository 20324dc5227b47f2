// The largest figures the store keeps, in one place: every writer of such a
// figure refuses past them, and a restore takes no value past them back (the
// restore check reads the same constants), so the program's own backup always
// restores. Past these a figure means nothing to a roaster, and far past them
// it stops being a number at all (1e308 g rounded to 0.1 g is an infinity).
#pragma once

#include <string_view>

#include "platform/error.h"

namespace zuvod::bounds {

// Any weight a form stores: a lot received, a count, a correction, a
// reminder line, a minimum to keep, a roasted weight. Ten tonnes is more than
// any roastery holds of one coffee, and 0.1 g steps stay exact up there.
inline constexpr double kMostGrams = 1e7;

// A move is the difference of two such figures (a count against what the lot
// held, a close of what was left), so it may reach twice the figure.
inline constexpr double kLargestMove = 2 * kMostGrams;

// A price per kilogram, in whatever currency the user keeps his books:
// above the dearest auction lot in any of them.
inline constexpr double kMostPricePerKg = 1e7;

// A lot's extra costs (freight, duty), a sum for the whole lot.
inline constexpr double kMostExtraCost = 1e9;

// A lot's moisture in percent, and its density in g/L.
inline constexpr double kMostMoisture = 30;
inline constexpr double kLeastDensity = 200;
inline constexpr double kMostDensity = 1200;

// Invalid "{label}最多填 {most} g" when `grams` is past kMostGrams either
// way (or not a number); callers refuse a sign they do not take first, with
// their own message.
AppStatus grams_within(double grams, std::string_view label);

// Invalid "{label}最多填 {most}" when `amount` is past `most` (or not a number).
AppStatus amount_within(double amount, double most, std::string_view label);

// Invalid "{holder}已有 {held} g，再加 {change} g 就超过 {most} g 了" when a
// move of `change` grams (more than 0) would take what `holder` holds past
// kMostGrams; a move that takes away always passes.
AppStatus total_within(std::string_view holder, double held, double change);

}  // namespace zuvod::bounds
