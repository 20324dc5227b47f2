// The green-stock overview: per bean what is on hand, how fast roasting uses
// it, what it is worth and what needs attention. Worked out afresh from the
// lots and the ledger on every call; nothing of it is stored. Also the
// usual-batch rule and the two bean settings the overview reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/db.h"
#include "app/store/stock_records.h"
#include "core/json.h"

namespace zuvod::stock {

// One warning about a bean's green stock: "out", "low", "soon" or "old".
struct Alert {
  std::string kind;
  std::optional<std::string> lot_id;  // only for "old"
  double value = 0;                   // stock_g, weeks_left or the lot's age in days

  bool operator==(const Alert&) const = default;
};

// One bean's line of the overview.
struct BeanStock {
  std::string bean_id;
  std::string name;
  std::string origin;
  std::string process;
  std::vector<std::string> suppliers;  // distinct, non-empty, first occurrence in lot order
  bool archived = false;               // every lot of the bean is closed
  std::optional<std::string> last_received_on;
  double stock_g = 0;
  std::optional<double> low_stock_g;
  std::vector<Lot> lots;  // the open ones
  double used_30d_g = 0;
  std::optional<double> weeks_left;
  std::optional<double> batch_g;
  std::optional<std::int64_t> batches_left;
  std::optional<double> value;
  std::vector<Alert> alerts;

  bool operator==(const BeanStock&) const = default;
};

struct StockOverview {
  std::vector<BeanStock> beans;
  double total_g = 0;
  std::optional<double> total_value;
  double unpriced_g = 0;
  std::uint64_t alerts = 0;

  bool operator==(const StockOverview&) const = default;
};

// Roasting from one bean inside the 30-day window.
struct RecentUse {
  double used_g = 0;                 // grams drawn, unrounded
  std::optional<std::string> first;  // the earliest draw's created_at
};

// Everything the overview is computed from, read in one go under the store
// lock; the figures are then worked out without it.
struct StockFacts {
  std::vector<Bean> beans;
  std::vector<Lot> lots;                                      // all lots, closed ones included
  std::map<std::string, RecentUse> use;                       // by bean id
  std::map<std::string, std::optional<double>> usual_batch;   // by bean id, for beans with lots
  std::chrono::system_clock::time_point now;
};

AppResult<StockFacts> stock_facts(const Db& db, std::chrono::system_clock::time_point now);
StockOverview build_stock_overview(const StockFacts& facts);
// Both steps at once.
AppResult<StockOverview> stock_overview(const Db& db);

// The bean's usual green batch: its latest plan's, else its newest roast's,
// else the stored machine profile's default when above 0; none otherwise.
AppResult<std::optional<double>> usual_batch_g(const Db& db, std::string_view bean_id);

// The low-stock line in grams; 0 or none clears it.
AppStatus set_low_stock(Db& db, std::string_view bean_id, std::optional<double> low_g);

// The lot the bean's roasts draw from first; none clears the choice.
AppStatus set_current_lot(Db& db, std::string_view bean_id, const std::optional<std::string>& lot_id);

}  // namespace zuvod::stock

ZUVOD_JSON_CODEC(zuvod::stock::Alert);
ZUVOD_JSON_CODEC(zuvod::stock::BeanStock);
ZUVOD_JSON_CODEC(zuvod::stock::StockOverview);
