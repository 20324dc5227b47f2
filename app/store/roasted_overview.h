// The roasted-stock overview: per bean on hand or with a minimum, its
// stock split into ready and resting, recent use, what it takes to get back
// to its minimum, its alerts; and the recent roasts not stocked yet.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/db.h"
#include "app/store/roasted_records.h"

namespace zuvod::roasted {

// One bean's figures that need the store.
struct BeanFacts {
  double out_g = 0;  // taken out in the window, unrounded
  double waste_g = 0;
  std::vector<double> losses;  // of the bean's counted recent weighed roasts, each to 0.1 %
  std::optional<double> batch_g;
};

// Everything the overview is computed from, read in one go under the store
// lock; the figures are then worked out without it.
struct RoastedFacts {
  RoastedDefaults defaults;
  BeanSettingsMap settings;
  std::vector<RoastedLot> lots;  // on hand, oldest first
  std::vector<Bean> beans;
  std::map<std::string, BeanFacts, std::less<>> per_bean;  // the beans shown
  std::vector<Candidate> candidates;
};

AppResult<RoastedFacts> roasted_facts(const Db& db, std::chrono::system_clock::time_point now,
                                      date::year_month_day today);
RoastedOverview build_roasted_overview(const RoastedFacts& facts);
// Both steps at once, on the clock.
AppResult<RoastedOverview> roasted_overview(const Db& db);

// Recent roasts (at most 45 local days old) with a bean and no roasted lot
// that were not skipped, newest first.
AppResult<std::vector<Candidate>> roasted_candidates(const Db& db, std::chrono::system_clock::time_point now,
                                                     date::year_month_day today);
AppResult<std::vector<Candidate>> roasted_candidates(const Db& db);

// What getting from `stock_g` back up to `min_g` roasted takes; none when
// the figures give no finite answer (a loss that rounds to 100 %).
std::optional<RoastedNeed> need_of(double min_g, double stock_g, std::optional<double> loss_pct,
                                   std::optional<double> batch_g, std::optional<double> green_left_g);

}  // namespace zuvod::roasted
