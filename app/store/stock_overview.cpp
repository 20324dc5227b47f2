/*
 * Turns the lots, the recent roast draws and each bean's usual batch into one stock line per bean,
 * with weeks and batches left, value and alerts, plus totals over all lines. The work is split in
 * two: stock_facts does the reading from the database, and build_stock_overview computes from
 * those facts alone, so the same facts give the same result. One time point runs through both,
 * setting the start of the usage window and the end of the averaging span. Two setters write the
 * bean's low-stock line and chosen lot, which later listings pick up.
 */
#include "app/store/stock_overview.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/store/beans.h"
#include "app/store/bounds.h"
#include "app/store/columns.h"
#include "app/store/plans.h"
#include "app/store/stock.h"

namespace zuvod::json {

// lot_id is optional because only an "old" alert is about a single lot; the others concern the
// bean as a whole.
template <>
struct Record<stock::Alert> {
  using T = stock::Alert;
  static constexpr std::string_view name = "Alert";
  static constexpr auto fields = std::make_tuple(field("kind", &T::kind), field("lot_id", &T::lot_id, Need::Optional),
                                                 field("value", &T::value));
};

// The optional fields are those line_of can leave empty, for instance weeks_left for a bean with
// no recent roasting.
template <>
struct Record<stock::BeanStock> {
  using T = stock::BeanStock;
  static constexpr std::string_view name = "BeanStock";
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &T::bean_id), field("name", &T::name), field("origin", &T::origin),
      field("process", &T::process), field("suppliers", &T::suppliers), field("archived", &T::archived),
      field("last_received_on", &T::last_received_on, Need::Optional), field("stock_g", &T::stock_g),
      field("low_stock_g", &T::low_stock_g, Need::Optional), field("lots", &T::lots),
      field("used_30d_g", &T::used_30d_g), field("weeks_left", &T::weeks_left, Need::Optional),
      field("batch_g", &T::batch_g, Need::Optional), field("batches_left", &T::batches_left, Need::Optional),
      field("value", &T::value, Need::Optional), field("alerts", &T::alerts));
};

template <>
struct Record<stock::StockOverview> {
  using T = stock::StockOverview;
  static constexpr std::string_view name = "StockOverview";
  static constexpr auto fields = std::make_tuple(field("beans", &T::beans), field("total_g", &T::total_g),
                                                 field("total_value", &T::total_value, Need::Optional),
                                                 field("unpriced_g", &T::unpriced_g), field("alerts", &T::alerts));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::stock::Alert)
ZUVOD_JSON_RECORD(zuvod::stock::BeanStock)
ZUVOD_JSON_RECORD(zuvod::stock::StockOverview)

namespace zuvod::stock {

namespace {

using std::chrono::system_clock;

// Sets where the usage query starts, while kWindowDays sets the span it is averaged over; the two
// must describe the same length.
constexpr auto kWindow = std::chrono::hours(24 * 30);
constexpr double kWindowDays = 30;
// Keeps one roast made yesterday from being read as a daily habit.
constexpr double kShortestSpanDays = 7;
constexpr double kSoonWeeks = 3;
constexpr std::int64_t kOldAfterDays = 180;

// Roasting from each bean since `since`; one statement run per bean, each
// run a short range of the (bean_id, created_at) index.
AppResult<std::map<std::string, RecentUse>> recent_use(const Db& db, const std::vector<std::string>& beans,
                                                       const std::string& since) {
  // An aggregate without GROUP BY yields one row even when nothing matches, so a bean without
  // roasts gets 0 g and no first draw. Roast moves are negative, hence the turned sign.
  auto st = TRY(db.prepare(
      "SELECT COALESCE(-SUM(grams),0), MIN(created_at) FROM stock_moves "
      "WHERE bean_id=?1 AND kind='roast' AND undone=0 AND created_at>=?2"));
  std::map<std::string, RecentUse> use;
  for (const std::string& bean : beans) {
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    st.reset();
    st.bind(1, bean).bind(2, since);
    TRY(st.step());
    db::Columns c(st);
    RecentUse u{c.real(0), c.opt_text(1)};
    TRY(std::move(c).status());
    use.emplace(bean, std::move(u));
  }
  return use;
}

// Days over which the recent use is averaged: from the first draw in the
// window to now, in whole hours, at least a week and at most the window.
double span_days(const RecentUse& use, system_clock::time_point now) {
  // Stays at the full window when there is no first draw or its time does not parse.
  double days = kWindowDays;
  if (use.first) {
    if (auto first = parse_time(*use.first)) {
      const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - *first).count();
      days = static_cast<double>(hours) / 24;
    }
  }
  // A first draw 3 days ago counts as 7 days; one 293 hours ago gives about 12.2. A first draw
  // later than `now` also ends up at 7.
  return std::clamp(days, kShortestSpanDays, kWindowDays);
}

// At most one of "out", "low" and "soon" is raised, the most pressing first; "old" comes on top,
// once for each lot concerned. The value's unit follows the kind: grams for "out" and "low", weeks
// for "soon", days for "old". Less than one usual batch already counts as "out": 800 g with a
// batch of 1000 is out, even with a low-stock line of 500.
std::vector<Alert> alerts_of(const BeanStock& line) {
  std::vector<Alert> alerts;
  if (line.lots.empty()) return alerts;
  if (line.stock_g <= kEmptyG || (line.batch_g && line.stock_g < *line.batch_g))
    alerts.push_back({"out", std::nullopt, line.stock_g});
  else if (line.low_stock_g && line.stock_g < *line.low_stock_g)
    alerts.push_back({"low", std::nullopt, line.stock_g});
  else if (line.weeks_left && *line.weeks_left < kSoonWeeks)
    alerts.push_back({"soon", std::nullopt, *line.weeks_left});
  for (const Lot& lot : line.lots)
    if (lot.left_g > kEmptyG && lot.age_days && *lot.age_days > kOldAfterDays)
      alerts.push_back({"old", lot.id, static_cast<double>(*lot.age_days)});
  return alerts;
}

// Closed lots still add their supplier and arrival date, while stock, value and the listed lots
// come from open ones only.
BeanStock line_of(const Bean& bean, const std::vector<std::reference_wrapper<const Lot>>& lots,
                  const StockFacts& facts) {
  BeanStock line;
  line.bean_id = bean.id;
  line.name = bean.info.name;
  line.origin = bean.info.origin;
  line.process = bean.info.process;
  line.low_stock_g = bean.low_stock_g;

  double stock = 0;
  std::optional<double> value;
  for (const Lot& lot : lots) {
    if (!lot.supplier.empty() && std::find(line.suppliers.begin(), line.suppliers.end(), lot.supplier) ==
                                     line.suppliers.end())
      line.suppliers.push_back(lot.supplier);
    // Compared as text, which follows the calendar for year-month-day dates.
    if (!line.last_received_on || lot.received_on > *line.last_received_on) line.last_received_on = lot.received_on;
    if (!lot.is_open()) continue;
    line.lots.push_back(lot);
    stock += lot.left_g;
    // The value stays empty until an open lot with a known cost appears, so unpriced stock is not
    // shown as worth 0. A negative balance adds no value, though it does lower the stock.
    if (lot.cost_per_kg) value = value.value_or(0) + std::max(lot.left_g, 0.0) / 1000 * *lot.cost_per_kg;
  }
  line.archived = line.lots.empty();
  line.stock_g = round1(stock);
  line.value = value ? std::optional(round2(*value)) : std::nullopt;

  RecentUse use;
  if (auto it = facts.use.find(bean.id); it != facts.use.end()) use = it->second;
  line.used_30d_g = round1(use.used_g);
  // 6000 g over 14 days is 3000 g a week, so 7500 g of stock lasts 2.5 weeks.
  const double weekly = use.used_g / span_days(use, facts.now) * 7;
  // Without recent use there is no rate to divide by, and weeks_left stays empty.
  if (weekly > 0 && std::isfinite(weekly)) line.weeks_left = round1(line.stock_g / weekly);

  if (auto it = facts.usual_batch.find(bean.id); it != facts.usual_batch.end()) line.batch_g = it->second;
  // Only full batches count: 7500 g at 2000 g a batch is 3.
  if (line.batch_g && *line.batch_g > 0) line.batches_left = whole(std::floor(line.stock_g / *line.batch_g));
  // Comes last because it reads the stock, batch, weeks and lots set above.
  line.alerts = alerts_of(line);
  return line;
}

// Open stock before all-closed beans, beans with alerts first, then the
// larger stock; a stable sort keeps the bean list's order among equals.
void order_lines(std::vector<BeanStock>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const BeanStock& a, const BeanStock& b) {
    if (a.archived != b.archived) return !a.archived;
    if (a.alerts.empty() != b.alerts.empty()) return !a.alerts.empty();
    return a.stock_g > b.stock_g;  // false for NaN either side: equal
  });
}

}  // namespace

AppResult<StockFacts> stock_facts(const Db& db, system_clock::time_point now) {
  StockFacts facts;
  facts.now = now;
  // Closed lots are read too, so a bean with nothing open still gets its archived line.
  facts.lots = TRY(list_lots(db, std::nullopt, true));
  // The bean list's figures come from the open lots just read, not a second listing.
  std::vector<Lot> open;
  for (const Lot& lot : facts.lots)
    if (lot.is_open()) open.push_back(lot);
  facts.beans = TRY(beans::list_beans(db, open));
  // Only beans with lots are shown, so only they cost further queries.
  std::unordered_map<std::string_view, bool> has_lots;
  // The keys are views into facts.lots, which must not change while this map is in use.
  for (const Lot& lot : facts.lots) has_lots[lot.bean_id] = true;
  std::vector<std::string> shown;
  for (const Bean& bean : facts.beans)
    if (has_lots.contains(bean.id)) shown.push_back(bean.id);
  facts.use = TRY(recent_use(db, shown, db::rfc3339(now - kWindow)));
  // An entry is stored even when no batch is known; line_of then copies an empty value.
  for (const std::string& bean : shown) facts.usual_batch[bean] = TRY(usual_batch_g(db, bean));
  return facts;
}

StockOverview build_stock_overview(const StockFacts& facts) {
  // Holds references into `facts`, so the lots are grouped without being copied.
  std::unordered_map<std::string_view, std::vector<std::reference_wrapper<const Lot>>> by_bean;
  for (const Lot& lot : facts.lots) by_bean[lot.bean_id].push_back(std::cref(lot));

  StockOverview overview;
  for (const Bean& bean : facts.beans) {
    auto it = by_bean.find(bean.id);
    // A bean that never had a lot gets no line.
    if (it == by_bean.end()) continue;
    overview.beans.push_back(line_of(bean, it->second, facts));
  }
  order_lines(overview.beans);

  // The total adds up the rounded line figures, so it agrees with the lines shown.
  double total = 0, unpriced = 0;
  std::optional<double> value;
  for (const BeanStock& line : overview.beans) {
    total += line.stock_g;
    if (line.value) value = value.value_or(0) + *line.value;
    // The total value covers priced lots only, and this is the weight it leaves out: 2000 g at 80
    // per kg beside 500 g without a price gives a value of 160 and 500 g unpriced.
    for (const Lot& lot : line.lots)
      if (!lot.cost_per_kg) unpriced += std::max(lot.left_g, 0.0);
    overview.alerts += line.alerts.size();
  }
  overview.total_g = round1(total);
  overview.total_value = value ? std::optional(round2(*value)) : std::nullopt;
  overview.unpriced_g = round1(unpriced);
  return overview;
}

AppResult<StockOverview> stock_overview(const Db& db) {
  return build_stock_overview(TRY(stock_facts(db, system_clock::now())));
}

// Tries three sources and takes the first that answers: the bean's latest plan, its latest roast
// with a recorded batch, then the default in the stored machine profile. None at all is a valid
// answer.
AppResult<std::optional<double>> usual_batch_g(const Db& db, std::string_view bean_id) {
  if (auto plan = TRY(plans::latest_plan(db, bean_id))) return std::optional<double>(plan->batch_g);

  auto roast = TRY(db.prepare(
      "SELECT batch_g FROM roasts WHERE bean_id=?1 AND batch_g IS NOT NULL ORDER BY created_at DESC LIMIT 1"));
  roast.bind(1, bean_id);
  if (TRY(roast.step())) return std::optional<double>(TRY(roast.real(0)));

  // Only a stored profile counts, never the built-in one.
  auto machine = TRY(db.get_setting("machine"));
  if (!machine) return std::optional<double>{};
  auto value = db::read_value(*machine);
  // A profile that cannot be read or has another shape counts as having no default, so it does not
  // fail the overview.
  if (!value || !value->is_object()) return std::optional<double>{};
  auto it = value->find("default_batch_g");
  if (it == value->end() || !it->is_number()) return std::optional<double>{};
  const double batch = it->get<double>();
  // A default of zero or less is treated as not set.
  return batch > 0 ? std::optional<double>(batch) : std::nullopt;
}

AppStatus set_low_stock(Db& db, std::string_view bean_id, std::optional<double> low_g) {
  if (low_g && (!std::isfinite(*low_g) || *low_g < 0)) return err_of(AppError::invalid("提醒线要填 0 或更大的数"));
  if (low_g) TRY(bounds::grams_within(*low_g, "提醒线"));
  // Zero and no value both clear the line, so no "low" alert is raised for the bean.
  const std::optional<double> stored = low_g && *low_g > 0 ? std::optional(round1(*low_g)) : std::nullopt;
  auto st = TRY(db.prepare("UPDATE beans SET low_stock_g=?2 WHERE id=?1"));
  TRY(st.bind_all(bean_id, stored).run());
  if (db.changes() == 0) return err_of(AppError::not_found("豆子"));
  return {};
}

// No lot clears the choice and leaves the pick to pick_current. A given lot must be open and
// belong to this bean; it may be empty, in which case drawing starts from another lot that holds
// something.
AppStatus set_current_lot(Db& db, std::string_view bean_id, const std::optional<std::string>& lot_id) {
  if (lot_id) {
    const Lot lot = TRY(get_lot(db, *lot_id));
    if (lot.bean_id != bean_id || !lot.is_open()) return err_of(AppError::invalid("只能选这个豆子还没归档的批次"));
  }
  auto st = TRY(db.prepare("UPDATE beans SET current_lot=?2 WHERE id=?1"));
  TRY(st.bind_all(bean_id, lot_id).run());
  if (db.changes() == 0) return err_of(AppError::not_found("豆子"));
  return {};
}

}  // namespace zuvod::stock
