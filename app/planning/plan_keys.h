// The few figures of a plan, a finished roast and the green lot it used that
// the AI prompts quote. Objects are dynamic JSON values: written with their
// keys in byte order, non-finite numbers as null.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/store/db.h"
#include "platform/error.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod::planning {

// {charge_temp, tp, yellow, first_crack, drop, dev_time, dtr_pct, ops}:
// dev_time = drop.t − first_crack.t unrounded; dtr_pct its share of drop.t
// in percent to one decimal, 0 when drop.t is not above 0.
json::Value plan_keys(const Plan& plan);

// One {t, power, airflow, note} per step in stored order, plus drum when the
// step has a drum speed.
json::Value plan_keys_rows(const std::vector<PlanOp>& ops);

// The delta of the first entry of the summary's deltas list whose key is
// `key`, when that delta is a number; none otherwise.
std::optional<double> summary_delta(const json::Value& summary, std::string_view key);

// {label, received_on, moisture, density, age_days} of the lot the roast
// took the most green coffee from (undone moves do not count), age counted
// to `date` (a "%Y-%m-%d" text; empty gives null). None when the roast drew
// on no lot. Runs inside the caller's hold of the store.
AppResult<std::optional<json::Value>> roast_lot_facts(const Db& db, std::string_view roast_id,
                                                     std::string_view date);

}  // namespace zuvod::planning
