// The records of roasted coffee: lots with their freshness, moves, the rest
// and peak settings, and the roasted-stock overview. The store operations
// are in roasted.h and roasted_overview.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace zuvod::roasted {

// Move kinds.
namespace kind {
inline constexpr std::string_view roast = "roast";
inline constexpr std::string_view reweigh = "reweigh";
inline constexpr std::string_view out = "out";
inline constexpr std::string_view count = "count";
inline constexpr std::string_view undo = "undo";
}  // namespace kind

// Why coffee went out: the only reasons an out move takes.
inline constexpr std::string_view kReasons[] = {"self", "sold", "waste", "sample", "cupping"};

// Rest and peak days, stored under settings key "roasted".
struct RoastedDefaults {
  std::int64_t rest_filter_days = 7;
  std::int64_t rest_espresso_days = 14;
  std::int64_t peak_days = 21;

  bool operator==(const RoastedDefaults&) const = default;
};

// One bean's own settings; never sent to the page.
struct BeanSettings {
  std::string use = "filter";  // "filter" or "espresso"
  std::optional<std::int64_t> rest_days;
  std::optional<std::int64_t> peak_days;
  std::optional<double> min_g;
};
using BeanSettingsMap = std::map<std::string, BeanSettings, std::less<>>;

// The effective rest and peak of a bean (none: a bean without settings).
std::int64_t rest_of(const RoastedDefaults& d, const BeanSettings* bean);
std::int64_t peak_of(const RoastedDefaults& d, const BeanSettings* bean);

// One roasted lot as listed, with its freshness.
struct RoastedLot {
  std::string id;
  std::string bean_id;
  std::optional<std::string> roast_id;
  std::optional<std::int64_t> roast_number;
  std::string roasted_at;
  std::optional<double> green_g;
  double roasted_g = 0;
  double left_g = 0;
  std::optional<double> loss_pct;
  std::int64_t age_days = 0;
  std::string status;  // "resting", "peak", "late" or "expired"
  std::optional<std::int64_t> ready_in;
  std::int64_t days_left = 0;
  std::string note;

  bool operator==(const RoastedLot&) const = default;
};

// One roasted move as listed.
struct RoastedMove {
  std::string id;
  std::string lot_id;
  std::string bean_id;
  std::optional<std::string> bean_name;
  std::string roasted_at;
  std::optional<std::int64_t> roast_number;
  std::string created_at;
  std::string kind;
  std::string reason;
  double grams = 0;
  std::string note;
  std::optional<std::string> undoes;
  bool undone = false;

  bool operator==(const RoastedMove&) const = default;
};

// What it takes to get a bean back to its minimum.
struct RoastedNeed {
  double short_g = 0;
  double green_g = 0;
  std::optional<std::int64_t> batches;
  std::optional<bool> enough_green;  // none without green stock figures

  bool operator==(const RoastedNeed&) const = default;
};

struct RoastedAlert {
  std::string kind;  // "low", "late" or "expired"
  std::optional<std::string> lot_id;
  double value = 0;

  bool operator==(const RoastedAlert&) const = default;
};

struct RoastedBean {
  std::string bean_id;
  std::string name;
  std::string origin;
  std::string process;
  std::string brew;
  std::int64_t rest_days = 0;
  std::int64_t peak_days = 0;
  std::optional<std::int64_t> own_rest_days;
  std::optional<std::int64_t> own_peak_days;
  std::optional<double> min_g;
  double stock_g = 0;
  double ready_g = 0;
  double resting_g = 0;
  std::vector<RoastedLot> lots;
  std::optional<double> loss_pct;
  double out_30d_g = 0;
  double waste_30d_g = 0;
  std::optional<double> batch_g;
  std::optional<double> green_left_g;
  std::optional<RoastedNeed> need;
  std::vector<RoastedAlert> alerts;

  bool operator==(const RoastedBean&) const = default;
};

// A recent roast not in roasted stock yet.
struct Candidate {
  std::string roast_id;
  std::int64_t number = 0;
  std::string bean_id;
  std::string bean_name;
  std::string created_at;
  std::optional<double> batch_g;
  std::optional<double> roasted_g;

  bool operator==(const Candidate&) const = default;
};

struct RoastedOverview {
  RoastedDefaults defaults;
  std::vector<RoastedBean> beans;
  double total_g = 0;
  double ready_g = 0;
  double resting_g = 0;
  double out_30d_g = 0;
  double waste_30d_g = 0;
  std::uint64_t alerts = 0;
  std::vector<Candidate> candidates;

  bool operator==(const RoastedOverview&) const = default;
};

}  // namespace zuvod::roasted

ZUVOD_JSON_CODEC(zuvod::roasted::RoastedDefaults);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedLot);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedMove);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedNeed);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedAlert);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedBean);
ZUVOD_JSON_CODEC(zuvod::roasted::Candidate);
ZUVOD_JSON_CODEC(zuvod::roasted::RoastedOverview);
