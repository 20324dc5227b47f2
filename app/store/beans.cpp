// Bean records. The bean list is the only way a Bean is built, so a single
// bean is always worked out by the same rule as the list.
#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/bounds.h"
#include "app/store/stock.h"
#include "core/unitext.h"

namespace zuvod {

namespace {

constexpr std::string_view kBeanNoun = "豆子";

AppError bean_not_found() { return AppError::not_found(std::string(kBeanNoun)); }

constexpr std::string_view kListBeans =
    "SELECT b.id, b.info, b.calibration, b.created_at, b.updated_at, "
    "(SELECT COUNT(*) FROM roasts r WHERE r.bean_id=b.id), "
    "(SELECT MAX(r.created_at) FROM roasts r WHERE r.bean_id=b.id) AS last_roast_at, "
    "b.green_price, b.low_stock_g "
    "FROM beans b WHERE b.archived=0 "
    "ORDER BY COALESCE(last_roast_at, b.updated_at) DESC, b.rowid DESC";

// One row of the bean query, read before the JSON columns are parsed.
struct BeanRow {
  std::string id;
  std::string info;
  std::string calibration;
  std::string created_at;
  std::string updated_at;
  std::int64_t roast_count = 0;
  std::optional<std::string> last_roast_at;
  std::optional<double> green_price;
  std::optional<double> low_stock_g;
};

AppResult<BeanRow> read_bean_row(const sqlite::Statement& st) {
  db::Columns c(st);
  BeanRow row{c.text(0),  c.text(1),     c.text(2),     c.text(3),    c.text(4),
              c.int64(5), c.opt_text(6), c.opt_real(7), c.opt_real(8)};
  TRY(std::move(c).status());
  return row;
}

AppResult<Bean> build_bean(BeanRow row, const std::vector<Lot>& open_lots) {
  Bean bean;
  auto lots = db::refs_with_key(open_lots, row.id);
  if (!lots.empty()) {
    double sum = 0;
    for (const Lot& lot : lots) sum += lot.left_g;
    bean.stock_g = stock::round1(sum);
  }
  for (const Lot& lot : lots) {
    if (lot.current) {
      bean.lot = LotBrief::from(lot);
      break;
    }
  }
  // The current lot's landed cost takes precedence over the bean's own price.
  bean.green_price = bean.lot && bean.lot->cost_per_kg ? std::optional(stock::round2(*bean.lot->cost_per_kg))
                                                       : row.green_price;

  auto info = TRY(db::read_json<BeanInfo>(row.info));
  auto calibration = TRY(db::read_json<CalibrationState>(row.calibration));

  bean.id = std::move(row.id);
  bean.info = std::move(info);
  bean.calibration = std::move(calibration);
  bean.created_at = std::move(row.created_at);
  bean.updated_at = std::move(row.updated_at);
  bean.roast_count = row.roast_count;
  bean.last_roast_at = std::move(row.last_roast_at);
  bean.low_stock_g = row.low_stock_g;
  return bean;
}

}  // namespace

AppResult<std::vector<Bean>> beans::list_beans(const Db& db) {
  return beans::list_beans(db, TRY(stock::list_lots(db, std::nullopt, false)));
}

AppResult<std::vector<Bean>> beans::list_beans(const Db& db, const std::vector<Lot>& open_lots) {
  auto st = TRY(db.prepare(kListBeans));
  auto rows = TRY(db::read_rows(st, read_bean_row));

  std::vector<Bean> beans;
  beans.reserve(rows.size());
  for (auto& row : rows) {
    auto bean = TRY(build_bean(std::move(row), open_lots));
    beans.push_back(std::move(bean));
  }
  return beans;
}

AppResult<Bean> beans::get_bean(const Db& db, std::string_view id) {
  auto beans = TRY(beans::list_beans(db));
  for (auto& bean : beans)
    if (bean.id == id) return std::move(bean);
  return err_of(bean_not_found());
}

AppResult<Bean> beans::save_bean(Db& db, const std::optional<std::string>& id, const BeanInfo& info) {
  if (unitext::trim(info.name).empty()) return err_of(AppError::invalid("豆子名称不能为空"));
  // A figure past what any lot may say (one that would carry into plan
  // notes as hundreds of digits) is refused with the lot's words; one only
  // outside a lot's usual range is kept, and the lot is refused for it.
  if (info.density && !(*info.density <= bounds::kMostDensity)) TRY(stock::check_density(info.density));
  if (info.moisture && !(*info.moisture <= bounds::kMostMoisture)) TRY(stock::check_moisture(info.moisture));
  const std::string now = db::now();
  auto text = TRY(db::write_json(info));

  if (id) {
    // An archived bean is hidden from every lookup, so it is not written either.
    auto st = TRY(db.prepare("UPDATE beans SET name=?2, info=?3, updated_at=?4 WHERE id=?1 AND archived=0"));
    TRY(st.bind_all(*id, info.name, text, now).run());
    if (db.changes() == 0) return err_of(bean_not_found());
    return beans::get_bean(db, *id);
  }

  const std::string new_id = db::new_id();
  auto st = TRY(db.prepare(
      "INSERT INTO beans(id,name,info,calibration,created_at,updated_at) VALUES(?1,?2,?3,'{}',?4,?4)"));
  TRY(st.bind_all(new_id, info.name, text, now).run());
  return beans::get_bean(db, new_id);
}

AppStatus beans::set_green_price(Db& db, std::string_view id, std::optional<double> price_per_kg) {
  auto tx = TRY(db.transaction());
  auto bean = TRY(db.prepare("UPDATE beans SET green_price=?2 WHERE id=?1"));
  TRY(bean.bind_all(id, price_per_kg).run());
  if (db.changes() == 0) return err_of(bean_not_found());

  auto lots = TRY(stock::list_lots(db, std::string(id), false));
  for (const auto& lot : lots) {
    if (!lot.current) continue;
    auto st = TRY(db.prepare("UPDATE lots SET price_per_kg=?2 WHERE id=?1"));
    TRY(st.bind_all(lot.id, price_per_kg).run());
    break;
  }
  return tx.commit();
}

AppStatus beans::archive_bean(Db& db, std::string_view id) {
  auto st = TRY(db.prepare("UPDATE beans SET archived=1 WHERE id=?1"));
  return st.bind_all(id).run();
}

AppStatus beans::set_bean_calibration(Db& db, std::string_view id, const CalibrationState& state) {
  auto text = TRY(db::write_json(state));
  auto st = TRY(db.prepare("UPDATE beans SET calibration=?2, updated_at=?3 WHERE id=?1"));
  // A missing bean changes no row and is not reported.
  return st.bind_all(id, text, db::now()).run();
}

}  // namespace zuvod
