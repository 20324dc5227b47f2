/*
 * Lists, reads, edits and deletes stored roasts. The two edits that touch stock, outcome and bean
 * link, first check the roast's head and then go through changed_roast, which makes the change,
 * updates the roasted stock and reads the reply in one transaction. They hold the store lock from
 * the check to the commit, so the roast that was checked is the one that gets changed. Cupping is
 * a plain store call outside that path.
 */
#include "app/commands/roasts.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include "app/state.h"
#include "app/devices/machine.h"
#include "app/store/beans.h"
#include "app/store/bounds.h"
#include "app/store/history.h"
#include "app/store/roasted.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"
#include "core/format.h"
#include "core/unitext.h"

namespace zuvod::commands {

namespace {

constexpr std::int64_t kHistoryLimit = 5000;
// Zero, negative, NaN and infinite values all become none, so a 0 typed into a field clears it.
std::optional<double> positive(std::optional<double> x) {
  if (x && std::isfinite(*x) && *x > 0) return x;
  return std::nullopt;
}

// Anything but an object whose "state" is the string "adopted" counts as not adopted, including a
// missing or malformed calibration.
bool calibration_adopted(const std::optional<json::Value>& calibration) {
  if (!calibration || !calibration->is_object()) return false;
  auto state = calibration->find("state");
  return state != calibration->end() && state->is_string() && state->get_ref<const std::string&>() == "adopted";
}

// Makes `change` to the roast and follows it in the roasted stock, then
// answers the roast as get_roast does. The reply is written before the
// commit, so a roast whose lists do not read is refused with nothing changed.
AppResult<json::Text> changed_roast(Db& db, std::string_view id, const std::function<AppStatus()>& change) {
  auto tx = TRY(db.transaction());
  TRY(change());
  // A failure here does not stop the edit: the roast still changes and the stock stays as it was.
  db.side_step("roasted stock not updated", [&] { return roasted::stock_roast(db, id); });
  auto reply = TRY(roasts::get_roast_text(db, id));
  TRY(tx.commit());
  return reply;
}

}  // namespace

Outcome clean_outcome(Outcome outcome) {
  outcome.roasted_g = positive(outcome.roasted_g);
  outcome.color_whole = positive(outcome.color_whole);
  outcome.color_ground = positive(outcome.color_ground);
  outcome.notes = std::string(unitext::trim(outcome.notes));
  return outcome;
}

AppResult<json::Text> list_roasts(AppState& state, const std::optional<std::string>& bean_id) {
  return history::list_roasts_text(*state.db.lock(), bean_id, kHistoryLimit);
}

AppResult<json::Text> get_roast(AppState& state, const std::string& id) {
  return roasts::get_roast_text(*state.db.lock(), id);
}

AppStatus save_cupping(AppState& state, const std::string& id, const json::Value& cupping) {
  return roasts::set_cupping(*state.db.lock(), id, cupping);
}

AppResult<json::Text> save_outcome(AppState& state, const std::string& id, Outcome outcome) {
  auto db = state.db.lock();
  const auto roast = TRY(roasts::get_roast_head(*db, id));
  outcome = clean_outcome(std::move(outcome));
  // Runs on the cleaned value, so a weight of 0 or less is already none and skips both weight
  // checks.
  if (outcome.roasted_g) TRY(bounds::grams_within(*outcome.roasted_g, "出豆重量"));
  // Equal weights pass: for a 500 g batch, 500 g roasted is accepted and 520 g refused. A roast
  // without a batch has only the bounds check.
  if (roast.batch_g && outcome.roasted_g && *outcome.roasted_g > *roast.batch_g)
    return err_of(AppError::invalid(fmt::format("熟豆 {} g 比生豆 {} g 还重，检查一下数字。",
                                                fmt_plain(*outcome.roasted_g), fmt_plain(*roast.batch_g))));
  return changed_roast(*db, id, [&] { return roasts::set_outcome(*db, id, outcome); });
}

AppResult<json::Text> link_roast_bean(AppState& state, const std::string& id,
                                      const std::optional<std::string>& bean_id) {
  auto db = state.db.lock();
  if (bean_id) {
    // Called for its error alone, so a roast cannot be linked to a bean the store does not return.
    // No bean id skips this and removes the link.
    TRY(beans::get_bean(*db, *bean_id));
  }
  const auto roast = TRY(roasts::get_roast_head(*db, id));
  if (roast.plan_id) return err_of(AppError::invalid("这一锅是按方案烘的，豆子跟着方案走，不能改。"));
  if (calibration_adopted(roast.calibration))
    return err_of(AppError::invalid("这一锅的校准已经采纳到原来的豆子上，不能再改关联。"));
  return changed_roast(*db, id, [&] { return roasts::set_roast_bean(*db, id, bean_id); });
}

AppStatus delete_roast(AppState& state, const std::string& id) {
  auto db = state.db.lock();
  // Both stock returns come before the delete, while the roast is still stored. Either may fail
  // without keeping the roast, but a failed delete returns before the commit, so the returns are
  // not committed without it.
  auto tx = TRY(db->transaction());
  db->side_step("stock not returned", [&] { return stock::return_roast(*db, id); });
  db->side_step("roasted stock not updated", [&] { return roasted::return_roasted(*db, id); });
  TRY(roasts::delete_roast(*db, id));
  return tx.commit();
}

}  // namespace zuvod::commands
