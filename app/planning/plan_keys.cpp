/*
 * Condenses plans, summaries and green lots into the small JSON objects quoted in prompts.
 * plan_keys works from a plan alone and derives the development figures from its points,
 * summary_delta reads one figure back out of a stored summary, and roast_lot_facts is the one
 * function here that goes to the store and can fail.
 */
#include "app/planning/plan_keys.h"

#include <cmath>
#include <utility>

#include "app/planning/prompt_context.h"
#include "app/store/stock.h"

namespace zuvod::planning {

namespace {

json::Value point_value(const Point& p) {
  json::Value out = json::Value::object();
  out["t"] = number_or_null(p.t);
  out["bt"] = number_or_null(p.bt);
  return out;
}

double dtr_pct(double dev_time, double total) {
  // Written as a negation so that a NaN total is caught along with zero and negative ones, before
  // the division.
  if (!(total > 0)) return 0;
  // Scaling by 1000, rounding and dividing by 10 leaves one decimal: 95 s of 600 s is 158.33,
  // rounded to 158, giving 15.8.
  return std::round(dev_time / total * 1000.0) / 10.0;
}

json::Value optional_number(const std::optional<double>& x) { return x ? number_or_null(*x) : json::Value(nullptr); }

}  // namespace

json::Value plan_keys_rows(const std::vector<PlanOp>& ops) {
  json::Value rows = json::Value::array();
  for (const PlanOp& op : ops) {
    json::Value row = json::Value::object();
    row["t"] = number_or_null(op.t);
    row["power"] = number_or_null(op.power);
    row["airflow"] = number_or_null(op.airflow);
    row["note"] = op.note;
    // The key is left out, not set to null, for a step without a drum speed.
    if (op.drum) row["drum"] = number_or_null(*op.drum);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value plan_keys(const Plan& plan) {
  // Not clamped: a drop earlier than first crack gives a negative time and a negative share.
  const double dev_time = plan.drop.t - plan.first_crack.t;
  json::Value out = json::Value::object();
  out["charge_temp"] = number_or_null(plan.charge_temp);
  out["tp"] = point_value(plan.tp);
  out["yellow"] = point_value(plan.yellow);
  out["first_crack"] = point_value(plan.first_crack);
  out["drop"] = point_value(plan.drop);
  out["dev_time"] = number_or_null(dev_time);
  out["dtr_pct"] = number_or_null(dtr_pct(dev_time, plan.drop.t));
  out["ops"] = plan_keys_rows(plan.ops);
  return out;
}

std::optional<double> summary_delta(const json::Value& summary, std::string_view key) {
  if (!summary.is_object()) return std::nullopt;
  auto deltas = summary.find("deltas");
  if (deltas == summary.end() || !deltas->is_array()) return std::nullopt;
  for (const auto& entry : *deltas) {
    if (!entry.is_object()) continue;
    auto k = entry.find("key");
    if (k == entry.end() || !k->is_string() || k->get_ref<const std::string&>() != key) continue;
    auto delta = entry.find("delta");
    // The first entry with the key decides. If its delta is not a number the search ends with
    // nothing, even when a later entry repeats the key.
    if (delta == entry.end() || !delta->is_number()) return std::nullopt;
    return delta->get<double>();
  }
  return std::nullopt;
}

AppResult<std::optional<json::Value>> roast_lot_facts(const Db& db, std::string_view roast_id,
                                                     std::string_view date) {
  auto lot = TRY(stock::roast_lot(db, roast_id, date));
  if (!lot) return std::optional<json::Value>{};
  json::Value out = json::Value::object();
  out["label"] = std::move(lot->label);
  out["received_on"] = std::move(lot->received_on);
  out["moisture"] = optional_number(lot->moisture);
  out["density"] = optional_number(lot->density);
  // An unknown age is written as null, so the five keys are present for any lot found.
  out["age_days"] = lot->age_days ? json::Value(*lot->age_days) : json::Value(nullptr);
  return std::optional<json::Value>{std::move(out)};
}

}  // namespace zuvod::planning
