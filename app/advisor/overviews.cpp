/*
 * Copies the store's green and roasted overviews into the advisor's own structs, row by row, so
 * that the data block depends only on the fields it reads. Green lots pass through in full and in
 * their given order, while roasted lots are filtered and sorted by roast time. The totals are
 * taken over as they stand, not added up again from the copied lots.
 */
#include "app/advisor/overviews.h"

#include <algorithm>
#include <cmath>

namespace zuvod::advisor {

namespace {

// Grams at or below which a roasted lot counts as used up.
constexpr double kEmptyG = 0.5;

// A template because green and roasted alerts may be of different types; all it needs is a `kind`
// that converts to a string. The order is kept.
template <class Alert>
std::vector<std::string> kinds(const std::vector<Alert>& alerts) {
  std::vector<std::string> out;
  for (const Alert& a : alerts) out.push_back(a.kind);
  return out;
}

// Filled by position, so the values must follow the field order of GreenLot. Cost, moisture and
// density share one type, and swapping them would still compile.
GreenLot green_lot(const stock::Lot& lot) {
  return GreenLot{lot.label,    lot.supplier, lot.received_on, lot.age_days, lot.left_g,
                  lot.cost_per_kg, lot.moisture, lot.density,     lot.current};
}

GreenRow green_row(const stock::BeanStock& b) {
  GreenRow row;
  row.bean_id = b.bean_id;
  row.name = b.name;
  row.origin = b.origin;
  row.process = b.process;
  row.suppliers = b.suppliers;
  row.archived = b.archived;
  row.last_received_on = b.last_received_on;
  row.stock_g = b.stock_g;
  row.low_stock_g = b.low_stock_g;
  row.weeks_left = b.weeks_left;
  row.batch_g = b.batch_g;
  row.batches_left = b.batches_left;
  for (const stock::Lot& lot : b.lots) row.lots.push_back(green_lot(lot));
  row.alerts = kinds(b.alerts);
  return row;
}

RoastedRow roasted_row(const roasted::RoastedBean& b) {
  RoastedRow row;
  row.bean_id = b.bean_id;
  row.name = b.name;
  row.origin = b.origin;
  row.process = b.process;
  row.brew = b.brew;
  row.rest_days = b.rest_days;
  row.peak_days = b.peak_days;
  row.min_g = b.min_g;
  row.loss_pct = b.loss_pct;
  row.stock_g = b.stock_g;
  row.ready_g = b.ready_g;
  row.resting_g = b.resting_g;
  row.waste_30d_g = b.waste_30d_g;
  for (const roasted::RoastedLot& lot : b.lots) {
    // Rounded to a tenth of a gram before the test: 0.54 g becomes 0.5 and is dropped, 0.56 g
    // becomes 0.6 and stays.
    if (std::round(lot.left_g * 10) / 10 <= kEmptyG) continue;
    row.lots.push_back(RoastedBatch{lot.roasted_at, lot.left_g, lot.age_days, lot.status, lot.days_left});
  }
  // Oldest roast first. Comparing the texts gives time order because the times are UTC in one RFC
  // 3339 form; equal times keep their incoming order.
  std::stable_sort(row.lots.begin(), row.lots.end(),
                   [](const RoastedBatch& a, const RoastedBatch& b) { return a.roasted_at < b.roasted_at; });
  // Stays empty when the bean has no need, which keeps that apart from a need of zero.
  if (b.need) row.need = RoastedNeed{b.need->batches, b.need->short_g, b.need->green_g, b.need->enough_green};
  row.alerts = kinds(b.alerts);
  return row;
}

}  // namespace

GreenOverview green_of(const stock::StockOverview& overview) {
  GreenOverview out;
  for (const stock::BeanStock& b : overview.beans) out.beans.push_back(green_row(b));
  out.total_g = overview.total_g;
  out.total_value = overview.total_value;
  return out;
}

RoastedOverview roasted_of(const roasted::RoastedOverview& overview) {
  RoastedOverview out;
  for (const roasted::RoastedBean& b : overview.beans) out.beans.push_back(roasted_row(b));
  out.rest_filter_days = overview.defaults.rest_filter_days;
  out.total_g = overview.total_g;
  out.ready_g = overview.ready_g;
  return out;
}

}  // namespace zuvod::advisor
