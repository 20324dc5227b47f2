// The advisor's grouped reads of the stock and roast tables: a period's
// sums for the weekly figures, weekly series per bean and each bean's roast
// activity for the data block. Every bound is a UTC RFC 3339 text with whole
// seconds and "Z", like the stored created_at, so comparisons are text
// comparisons.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::advisor {

// One period's figures; grams whole, money to two decimals.
struct Week {
  std::int64_t roasts = 0;
  double green_used_g = 0;
  double roasted_g = 0;
  std::map<std::string, double> out_g;  // reason → grams taken out of roasted stock
  double received_g = 0;
  std::optional<double> spent;  // none when no delivery of the period has a landed cost

  bool operator==(const Week&) const = default;
};

// Sums over created_at >= from and < to; undone moves count nowhere.
AppResult<Week> period_sums(const Db& db, const std::string& from, const std::string& to);

enum class Series { green_use, roasted_out };

// Per bean, `weeks` numbers of grams: green roasted (green_use) or roasted
// taken out (roasted_out) per week back from `now`, the first for the last
// 7 days (moves up to 7 days ahead count there too); whole grams.
AppResult<std::unordered_map<std::string, std::vector<double>>> weekly_series(
    const Db& db, Series series, int weeks, std::chrono::system_clock::time_point now);

// A bean's roasts: those of the last 90 days, the latest time, and the
// average cupping overall score over the last 90 days.
struct Activity {
  std::int64_t count = 0;
  std::optional<std::string> last;
  std::optional<double> score_avg;
};
AppResult<std::unordered_map<std::string, Activity>> roast_stats(const Db& db,
                                                                 std::chrono::system_clock::time_point now);

// Half away from zero to whole units, and to two decimals.
double round_whole(double v);
double round_cents(double v);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Week);
