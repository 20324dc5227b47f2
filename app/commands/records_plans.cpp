// Bean and plan records: detail, price, stock, archive, plan read and edit.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <utility>

#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/commands/records.h"
#include "app/state.h"

namespace zuvod::commands {

namespace {

constexpr std::int64_t kDetailRoasts = 50;
// Serves both as the note that is written and as the marker searched for in stored notes. If the
// text changes, versions edited earlier are no longer recognised.
constexpr std::string_view kHandEdited = "人工修改";
constexpr std::string_view kProblemSeparator = "；";

// A missing value passes, since it means "clear" to the callers; NaN, the infinities and negative
// numbers do not.
bool finite_and_not_negative(std::optional<double> x) { return !x || (std::isfinite(*x) && *x >= 0); }

}  // namespace

AppResult<Bean> save_bean(AppState& state, const std::optional<std::string>& id, const BeanInfo& info) {
  return state.db.lock()->save_bean(id, info);
}

AppResult<BeanDetail> bean_detail(AppState& state, const std::string& id) {
  // One lock covers all the reads, so the parts of the page belong to the same moment. The first
  // read that fails discards the whole detail.
  auto db = state.db.lock();
  BeanDetail detail;
  auto bean = db->get_bean(id);
  if (!bean) return err_of(std::move(bean).error());
  detail.bean = std::move(bean).value();
  auto plans = db->list_plans(id);
  if (!plans) return err_of(std::move(plans).error());
  detail.plans = std::move(plans).value();
  auto roasts = db->list_roasts(id, kDetailRoasts);
  if (!roasts) return err_of(std::move(roasts).error());
  detail.roasts = std::move(roasts).value();
  // Read without the bean's id: these offsets are the same for every bean.
  auto offsets = machine_offsets(*db);
  if (!offsets) return err_of(std::move(offsets).error());
  detail.machine_offsets = std::move(offsets).value();
  return detail;
}

AppStatus archive_bean(AppState& state, const std::string& id) {
  auto db = state.db.lock();
  auto st = db->prepare("UPDATE beans SET archived=1 WHERE id=?1");
  if (!st) return err_of(std::move(st).error());
  return st->bind_all(id).run();
}

AppResult<Bean> set_bean_price(AppState& state, const std::string& id, std::optional<double> price) {
  if (!finite_and_not_negative(price)) return err_of(AppError::invalid("生豆单价不能是负数"));
  // Zero becomes "none", so a bean without a price is stored in one way only.
  if (price && *price == 0) price.reset();
  auto db = state.db.lock();
  if (auto s = db->set_green_price(id, price); !s) return err_of(std::move(s).error());
  return db->get_bean(id);
}

AppResult<Bean> set_bean_stock(AppState& state, const std::string& id, std::optional<double> stock_g) {
  if (!finite_and_not_negative(stock_g)) return err_of(AppError::invalid("库存要填 0 或更大的数"));
  auto db = state.db.lock();
  // Looked up before any stock change, so an unknown id returns the lookup's error and nothing is
  // counted or stopped.
  if (auto bean = db->get_bean(id); !bean) return err_of(std::move(bean).error());
  // Unlike the price, 0 is a real value here: it counts the stock down to nothing, while a missing
  // value ends the stock keeping.
  AppStatus done = stock_g ? db->count_bean(id, *stock_g) : db->stop_stock(id);
  if (!done) return err_of(std::move(done).error());
  return db->get_bean(id);
}

AppResult<PlanRecord> get_plan(AppState& state, const std::string& id) { return state.db.lock()->get_plan(id); }

AppResult<PlanRecord> save_plan(AppState& state, const std::string& id, Plan plan) {
  // Normalising first means that the checks judge the form that will be stored. Both steps need no
  // lock, so a bad plan is refused, with all its problems in one message, before the database is
  // touched.
  plan.normalize();
  if (auto problems = plan.validate(); !problems.empty())
    return err_of(AppError::invalid(fmt::format("{}", fmt::join(problems, kProblemSeparator))));

  auto db = state.db.lock();
  auto profile = machine(*db);
  if (!profile) return err_of(std::move(profile).error());
  // Changes plan.ops in place using the stored machine profile, so it must come before
  // update_plan.
  profile->fill_drum(plan.ops);
  auto stored = db->get_plan(id);
  if (!stored) return err_of(std::move(stored).error());
  std::optional<std::string> note;
  // The note is passed only if the marker is not in it yet: the first edit sends it, a second edit
  // of the same version sends none.
  if (stored->note.find(kHandEdited) == std::string::npos) note = std::string(kHandEdited);
  return db->update_plan(id, plan, note);
}

}  // namespace zuvod::commands
