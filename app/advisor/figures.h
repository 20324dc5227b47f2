// The weekly brief's own numbers: what was roasted, used, taken out,
// received and spent in the last 7 days and the 7 before, and the stock
// now. The program computes them so that no figure shown comes from the AI.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/error.h"
#include "app/store/advisor_sums.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::advisor {

// The totals the advisor takes from the green and roasted stock overviews.
struct StockTotals {
  double green_g = 0;
  std::optional<double> green_value;
  double roasted_g = 0;
  double ready_g = 0;
};

struct Figures {
  std::string from;  // local date six days before `to`
  std::string to;    // today's local date
  Week this_week;    // "this": the last 7 days, up to a minute ahead
  Week last_week;    // "last": the 7 days before
  double green_g = 0;
  std::optional<double> green_value;
  double roasted_g = 0;
  double ready_g = 0;
  std::string currency;

  bool operator==(const Figures&) const = default;
};

// Both periods and the totals as one state of the store: the caller holds
// the database lock around the call (and around reading the totals).
AppResult<Figures> figures(const Db& db, const StockTotals& totals, std::string currency,
                           std::chrono::system_clock::time_point now);

// The figures as a dynamic value (keys in byte order), for the data block
// and the e-mail.
json::Value figures_value(const Figures& f);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Figures);
