// The one JSON block every stored advisor report shows the AI: the beans
// with their green and roasted stock, weekly use, alerts and recent roasts,
// the machine's batch limits, the currency and today's date, with a short
// ref ("b1", "b2", …) for each bean that the reply checks resolve.
//
// The stock figures come from the green and roasted stock overviews; the
// advisor names here only the fields it reads of them, so the caller hands
// over the overviews in this form.
#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::advisor {

struct GreenLot {
  std::string label, supplier, received_on;
  std::optional<std::int64_t> age_days;
  double left_g = 0;
  std::optional<double> cost_per_kg, moisture, density;
  bool current = false;
};

struct GreenRow {
  std::string bean_id, name, origin, process;
  std::vector<std::string> suppliers;
  bool archived = false;
  std::optional<std::string> last_received_on;
  double stock_g = 0;
  std::optional<double> low_stock_g, weeks_left, batch_g;
  std::optional<std::int64_t> batches_left;
  std::vector<GreenLot> lots;
  std::vector<std::string> alerts;  // alert kinds in the row's order
};

struct GreenOverview {
  std::vector<GreenRow> beans;
  double total_g = 0;
  std::optional<double> total_value;
};

struct RoastedBatch {
  std::string roasted_at;  // UTC RFC 3339
  double left_g = 0;
  std::int64_t age_days = 0;
  std::string status;  // "resting", "peak", "late" or "expired"
  std::int64_t days_left = 0;
};

struct RoastedNeed {
  std::optional<std::int64_t> batches;
  double short_g = 0;
  double green_g = 0;
  std::optional<bool> enough_green;
};

struct RoastedRow {
  std::string bean_id, name, origin, process, brew;
  std::int64_t rest_days = 0, peak_days = 0;
  std::optional<double> min_g, loss_pct;
  double stock_g = 0, ready_g = 0, resting_g = 0, waste_30d_g = 0;
  std::vector<RoastedBatch> lots;
  std::optional<RoastedNeed> need;
  std::vector<std::string> alerts;
};

struct RoastedOverview {
  std::vector<RoastedRow> beans;
  std::int64_t rest_filter_days = 0;
  double total_g = 0;
  double ready_g = 0;
};

struct MachineLimits {
  std::string name;
  double capacity_g = 0;
  double default_batch_g = 0;
};

// One bean as the reply checks know it.
struct BeanRef {
  std::optional<double> green_g;
  std::optional<double> loss_pct;
  std::string bean_id;
  std::string name;
  std::int64_t rest_days = 0;
};

struct AdvisorFacts {
  json::Value data;  // keys in byte order when written
  double capacity_g = 0;
  std::map<std::string, BeanRef> refs;  // "b1" … "b40"
  date::year_month_day today;
};

inline constexpr std::size_t kMaxBeans = 40;
inline constexpr std::string_view kNoStock = "还没有库存记录：先在生豆页记下进货，AI 才有数字可看。";

// The block at `now`, reading the weekly series and roast activity from
// the store; the caller holds the database lock, and read the overviews
// under the same hold.
AppResult<AdvisorFacts> facts(const Db& db, const GreenOverview& green, const RoastedOverview& roasted,
                              const MachineLimits& machine, const std::string& currency,
                              std::chrono::system_clock::time_point now);

// Refuses a block that lists no bean.
AppResult<AdvisorFacts> stocked(AdvisorFacts facts);

// The fixed notes that end every report's built-in system prompt.
extern const std::string_view kDataNotes;

}  // namespace zuvod::advisor
