/*
 * Reduces plans, roast summaries and lot records to the small JSON objects used as context
 * elsewhere. Plan figures pass through number_or_null, and the share of development is computed
 * here. The lookups tell absence apart from failure: a missing delta or lot is an empty optional,
 * while a failing query is an error.
 */
#include "app/commands/plan_keys.h"

#include <cmath>
#include <utility>

#include "app/commands/prompt_context.h"

namespace zuvod::commands {

namespace {

json::Value point_value(const Point& p) {
  json::Value out = json::Value::object();
  out["t"] = number_or_null(p.t);
  out["bt"] = number_or_null(p.bt);
  return out;
}

// Percent to one decimal: 90 out of 600 is 0.15, times 1000 is 150, divided by 10 is 15.0. A total
// of zero, below zero or NaN gives 0 and so avoids the division.
double dtr_pct(double dev_time, double total) {
  if (!(total > 0)) return 0;
  return std::round(dev_time / total * 1000.0) / 10.0;
}

// Roast moves are negative grams: ascending order puts the lot that gave the
// most first.
constexpr std::string_view kLotQuery =
    "SELECT l.label, l.received_on, l.moisture, l.density, CAST(julianday(?2) - julianday(l.received_on) AS INTEGER)\n"
    "             FROM stock_moves m JOIN lots l ON l.id=m.lot_id WHERE m.roast_id=?1 AND m.kind='roast' AND "
    "m.undone=0 ORDER BY m.grams LIMIT 1";

json::Value optional_number(const std::optional<double>& x) { return x ? number_or_null(*x) : json::Value(nullptr); }

}  // namespace

// Keeps the order of the operations. The drum key is left out when an operation has no drum value,
// whereas the other numbers keep their key.
json::Value plan_keys_rows(const std::vector<PlanOp>& ops) {
  json::Value rows = json::Value::array();
  for (const PlanOp& op : ops) {
    json::Value row = json::Value::object();
    row["t"] = number_or_null(op.t);
    row["power"] = number_or_null(op.power);
    row["airflow"] = number_or_null(op.airflow);
    row["note"] = op.note;
    if (op.drum) row["drum"] = number_or_null(*op.drum);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value plan_keys(const Plan& plan) {
  // The development time runs from first crack to drop, and the drop time is also the total. With
  // first crack at 510 and drop at 600 it is 90, which makes dtr_pct 15.0.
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

// Searches the summary's "deltas" list for one key and takes any unexpected shape as absence, so
// an old or partial summary does not raise an error.
std::optional<double> summary_delta(const json::Value& summary, std::string_view key) {
  if (!summary.is_object()) return std::nullopt;
  auto deltas = summary.find("deltas");
  if (deltas == summary.end() || !deltas->is_array()) return std::nullopt;
  for (const auto& entry : *deltas) {
    if (!entry.is_object()) continue;
    auto k = entry.find("key");
    // The type test must come before get_ref, which throws when the value is not a string.
    if (k == entry.end() || !k->is_string() || k->get_ref<const std::string&>() != key) continue;
    auto delta = entry.find("delta");
    // The first entry with the key decides: if its delta is not a number the search ends here, and
    // later entries with the same key are not tried.
    if (delta == entry.end() || !delta->is_number()) return std::nullopt;
    return delta->get<double>();
  }
  return std::nullopt;
}

// Describes the lot that gave a roast the most beans, with its age in whole days at the given
// date. For moves of -150 g and -50 g the ascending order puts -150 first, and the limit keeps
// that one. Moves marked undone do not count, and errors from preparing, stepping or reading a
// column are passed on.
AppResult<std::optional<json::Value>> roast_lot_facts(const Db& db, std::string_view roast_id,
                                                     std::string_view date) {
  auto st = db.prepare(kLotQuery);
  if (!st) return err_of(std::move(st).error());
  st->bind(1, roast_id).bind(2, date);
  auto row = st->step();
  if (!row) return err_of(std::move(row).error());
  // A roast without a matching stock move is not an error.
  if (!*row) return std::optional<json::Value>{};

  auto label = st->text(0);
  if (!label) return err_of(std::move(label).error());
  auto received_on = st->text(1);
  if (!received_on) return err_of(std::move(received_on).error());
  auto moisture = st->opt_real(2);
  if (!moisture) return err_of(std::move(moisture).error());
  auto density = st->opt_real(3);
  if (!density) return err_of(std::move(density).error());
  auto age_days = st->opt_int64(4);
  if (!age_days) return err_of(std::move(age_days).error());

  json::Value out = json::Value::object();
  out["label"] = std::move(label).value();
  out["received_on"] = std::move(received_on).value();
  out["moisture"] = optional_number(*moisture);
  out["density"] = optional_number(*density);
  // The age is null when SQLite cannot work out a day number from either date.
  out["age_days"] = *age_days ? json::Value(**age_days) : json::Value(nullptr);
  return std::optional<json::Value>{std::move(out)};
}

}  // namespace zuvod::commands
