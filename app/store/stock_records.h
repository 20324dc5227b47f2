// The records of green coffee held as lots and their pure helpers; the store
// operations on lots are in stock.h.
#pragma once

#include <date/date.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "core/bean.h"
#include "core/json.h"

namespace zuvod {

// What the user enters for a new or edited lot. The received weight is not
// part of it; stock::add_lot takes it apart.
struct LotInput {
  std::string label;
  std::string supplier;
  std::string received_on;  // local calendar date, "%Y-%m-%d" once checked
  std::optional<double> price_per_kg;
  std::optional<double> extra_cost;  // of the whole delivery
  std::optional<double> moisture;    // percent
  std::optional<double> density;     // g/L
  std::string note;

  bool operator==(const LotInput&) const = default;
};

// A lot as listed, with its running totals.
struct Lot {
  std::string id;
  std::string bean_id;
  std::string label;
  std::string supplier;
  std::string received_on;
  std::optional<double> price_per_kg;
  std::optional<double> extra_cost;
  std::optional<double> moisture;
  std::optional<double> density;
  std::string note;
  std::string created_at;
  std::optional<std::string> closed_at;  // absent while the lot is open
  double received_g = 0;                 // "receive" and "opening" moves not undone, to 0.1 g
  double left_g = 0;                     // all moves, to 0.1 g
  std::optional<double> cost_per_kg;     // landed cost, unrounded; absent without a price
  std::optional<std::int64_t> age_days;  // negative for a date in the future
  bool current = false;                  // the one open lot per bean that roasts draw from first

  bool is_open() const { return !closed_at.has_value(); }
  bool operator==(const Lot&) const = default;
};

// The short form of a lot, shown inside a bean.
struct LotBrief {
  std::string id;
  std::string label;
  std::string received_on;
  double left_g = 0;
  std::optional<double> cost_per_kg;
  std::optional<double> moisture;
  std::optional<double> density;

  static LotBrief from(const Lot& lot);
  bool operator==(const LotBrief&) const = default;
};

// One line of a stock-taking of several lots.
struct Count {
  std::string id;  // the lot
  double left_g = 0;

  bool operator==(const Count&) const = default;
};

// One green move as the stock page and the CSV see it.
struct StockMove {
  std::string id;
  std::string lot_id;
  std::string bean_id;
  std::optional<std::string> bean_name;  // absent when the bean row is gone
  std::string lot_label;
  std::string lot_received_on;
  std::string created_at;
  std::string kind;
  double grams = 0;
  std::optional<std::string> roast_id;
  std::optional<std::int64_t> roast_number;  // absent when the roast row is gone
  std::string note;
  std::optional<double> short_g;
  std::optional<std::string> undoes;
  bool undone = false;

  bool operator==(const StockMove&) const = default;
};

}  // namespace zuvod

namespace zuvod::stock {

using zuvod::Count;
using zuvod::Lot;
using zuvod::StockMove;
using zuvod::LotBrief;
using zuvod::LotInput;

// Move kinds of the ledger.
namespace kind {
inline constexpr std::string_view receive = "receive";
inline constexpr std::string_view opening = "opening";
inline constexpr std::string_view roast = "roast";
inline constexpr std::string_view adjust = "adjust";
inline constexpr std::string_view count = "count";
inline constexpr std::string_view close = "close";
inline constexpr std::string_view undo = "undo";
}  // namespace kind

// A lot that holds this much or less counts as empty.
inline constexpr double kEmptyG = 0.5;

// The cleaned input, or AppError::Invalid with the first failing check.
AppResult<LotInput> check_lot_input(LotInput input);

// A moisture (percent) and a density (g/L) as a lot or a bean keeps them:
// AppError::Invalid past their bounds or negative; 0 gives none.
AppResult<std::optional<double>> check_moisture(std::optional<double> moisture);
AppResult<std::optional<double>> check_density(std::optional<double> density);

// The bean description a roast works with: the lot's moisture and density,
// where the lot has them, in place of the bean's own.
BeanInfo roast_info(const BeanInfo& info, const std::optional<LotBrief>& lot);

// Half away from zero, to 0.1 and to 0.01; never a negative zero.
double round1(double x);
double round2(double x);

// Stock tests against zero allow this much slack.
inline constexpr double kSlackG = 0.05;

// The one way a figure becomes a whole number: none when it is not finite
// or lies beyond a 64-bit integer. Callers round it first as they need.
std::optional<std::int64_t> whole(double x);

// A date as local_date::parse reads it, white space around it ignored.
std::optional<date::year_month_day> parse_day(std::string_view text);

// An RFC 3339 time with any offset; none when it does not parse.
std::optional<date::sys_seconds> parse_time(std::string_view text);

// The calendar date of a time in the computer's time zone.
std::optional<date::year_month_day> local_day_of(date::sys_seconds at);

}  // namespace zuvod::stock

namespace zuvod::db {

// The lots whose bean_id equals `bean_id`, in list order.
std::vector<std::reference_wrapper<const Lot>> refs_with_key(const std::vector<Lot>& lots, std::string_view bean_id);

}  // namespace zuvod::db

ZUVOD_JSON_CODEC(zuvod::LotInput);
ZUVOD_JSON_CODEC(zuvod::Lot);
ZUVOD_JSON_CODEC(zuvod::LotBrief);
ZUVOD_JSON_CODEC(zuvod::Count);
ZUVOD_JSON_CODEC(zuvod::StockMove);
