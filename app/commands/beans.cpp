/*
 * Reads and edits beans for the page and gives the bean detail its JSON form. Price and stock are
 * checked before the store lock is taken, so a refused value writes nothing. After an edit the
 * bean is read back under the same lock, so the reply shows the stored bean.
 */
#include "app/commands/beans.h"

#include <cmath>
#include <utility>

#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/state.h"
#include "app/store/beans.h"
#include "app/store/bounds.h"
#include "app/store/history.h"
#include "app/store/plans.h"
#include "app/store/stock.h"

namespace zuvod::json {

template <>
struct Record<commands::BeanDetail> {
  using D = commands::BeanDetail;
  static constexpr std::string_view name = "BeanDetail";
  static constexpr auto fields =
      std::make_tuple(field("bean", &D::bean), field("plans", &D::plans), field("roasts", &D::roasts),
                      field("machine_offsets", &D::machine_offsets));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::commands::BeanDetail)

namespace zuvod::commands {

namespace {

constexpr std::int64_t kDetailRoasts = 50;

// No value passes, because it is a request to clear the price or stop stock keeping; NaN and
// infinity fail.
bool finite_and_not_negative(std::optional<double> x) { return !x || (std::isfinite(*x) && *x >= 0); }

}  // namespace

AppResult<Bean> save_bean(AppState& state, const std::optional<std::string>& id, const BeanInfo& info) {
  // The temporary lock lives until the end of this statement, so it covers the whole save.
  return beans::save_bean(*state.db.lock(), id, info);
}

AppResult<BeanDetail> bean_detail(AppState& state, const std::string& id) {
  auto db = state.db.lock();
  BeanDetail detail;
  detail.bean = TRY(beans::get_bean(*db, id));
  detail.plans = TRY(plans::list_plans(*db, id));
  detail.roasts = TRY(history::list_roasts(*db, id, kDetailRoasts));
  detail.machine_offsets = TRY(machine_offsets(*db));
  return detail;
}

AppStatus archive_bean(AppState& state, const std::string& id) {
  return beans::archive_bean(*state.db.lock(), id);
}

AppResult<Bean> set_bean_price(AppState& state, const std::string& id, std::optional<double> price) {
  if (!finite_and_not_negative(price)) return err_of(AppError::invalid("生豆单价不能是负数"));
  if (price) TRY(bounds::amount_within(*price, bounds::kMostPricePerKg, "生豆单价"));
  // Turns 0 into none after the checks, so both take the same path and clear the price.
  if (price && *price == 0) price.reset();
  auto db = state.db.lock();
  TRY(beans::set_green_price(*db, id, price));
  return beans::get_bean(*db, id);
}

AppResult<Bean> set_bean_stock(AppState& state, const std::string& id, std::optional<double> stock_g) {
  if (!finite_and_not_negative(stock_g)) return err_of(AppError::invalid("库存要填 0 或更大的数"));
  auto db = state.db.lock();
  // The bean itself is not used: if it cannot be read, the command ends here, before any stock
  // call.
  TRY(beans::get_bean(*db, id));
  // Unlike the price, 0 is a real value here: it is counted as an empty stock, and only a missing
  // value ends stock keeping.
  TRY(stock_g ? stock::count_bean(*db, id, *stock_g) : stock::stop_stock(*db, id));
  return beans::get_bean(*db, id);
}

}  // namespace zuvod::commands
