// Roast records: history, cupping, outcome, bean link and delete.
#include "app/commands/records.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "app/state.h"
#include "app/machine.h"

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

constexpr std::int64_t kHistoryLimit = 5000;
// The loop below tries 0 to 16 decimals; 17 is the fallback when none of them reads back exactly.
constexpr int kLongestDecimals = 17;

AppError roast_not_found() { return AppError::not_found("炉次"); }

// The shortest plain decimal text that reads back as the same number:
// 250, 240.5 (never an exponent).
std::string plain_number(double x) {
  for (int decimals = 0; decimals < kLongestDecimals; ++decimals) {
    // For 240.5, no decimals gives "240", which reads back as a different number, so the next pass
    // returns "240.5".
    std::string text = fmt::format("{:.{}f}", x, decimals);
    if (std::strtod(text.c_str(), nullptr) == x) return text;
  }
  return fmt::format("{:.{}f}", x, kLongestDecimals);
}

std::optional<double> positive(std::optional<double> x) {
  // Zero, negative, NaN and infinite values all become "not given" instead of an error.
  if (x && std::isfinite(*x) && *x > 0) return x;
  return std::nullopt;
}

bool calibration_adopted(const std::optional<json::Value>& calibration) {
  // The calibration is free-form JSON, so its shape is tested before it is read. A missing value,
  // a non-object, a missing "state" or a state that is not text all count as not adopted.
  if (!calibration || !calibration->is_object()) return false;
  auto state = calibration->find("state");
  return state != calibration->end() && state->is_string() && state->get_ref<const std::string&>() == "adopted";
}

// A stock step that may fail alone: its writes sit in a savepoint that is
// rolled back on failure, and the failure is one line on standard error.
template <class Step>
void side_step(Db& db, std::string_view what, Step&& step) {
  // The callers already hold an open transaction, so this one nests inside it. When the step
  // fails, commit is skipped and leaving this scope drops the step's writes, while those of the
  // caller stay.
  auto savepoint = db.transaction();
  // Without a savepoint the step is not run at all, since its writes could not be undone
  // separately.
  AppStatus done = savepoint ? step() : AppStatus(err_of(std::move(savepoint).error()));
  if (done && savepoint) done = savepoint->commit();
  // Nothing is returned, so the caller goes on to its own commit whatever happened here.
  if (!done) fmt::print(stderr, "{}: {}\n", what, done.error().display());
}

AppStatus run_statement(Db& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare(sql);
  if (!st) return err_of(std::move(st).error());
  return st->bind_all(id).run();
}

AppStatus set_roast_bean(Db& db, const std::string& id, const std::optional<std::string>& bean_id) {
  // Parameters are bound by number, not by their place in the text: ?1 is the roast, ?2 the bean.
  auto st = db.prepare("UPDATE roasts SET bean_id=?2 WHERE id=?1");
  if (!st) return err_of(std::move(st).error());
  if (auto s = st->bind_all(id, bean_id).run(); !s) return s;
  // An UPDATE that matches no row is not an SQL error, so the change count is what reveals an
  // unknown id.
  if (db.changes() == 0) return err_of(roast_not_found());
  return {};
}

}  // namespace

Outcome clean_outcome(Outcome outcome) {
  outcome.roasted_g = positive(outcome.roasted_g);
  outcome.color_whole = positive(outcome.color_whole);
  outcome.color_ground = positive(outcome.color_ground);
  outcome.notes = std::string(machine::trim(outcome.notes));
  return outcome;
}

AppResult<std::vector<RoastRow>> list_roasts(AppState& state, const std::optional<std::string>& bean_id) {
  // The lock is a temporary that lives until the end of this statement, so the whole query runs
  // under it.
  return state.db.lock()->list_roasts(bean_id, kHistoryLimit);
}

AppResult<RoastRecord> get_roast(AppState& state, const std::string& id) { return state.db.lock()->get_roast(id); }

AppStatus save_cupping(AppState& state, const std::string& id, const json::Value& cupping) {
  // The cupping JSON is passed on as received, with no check of its shape here.
  return state.db.lock()->set_cupping(id, cupping);
}

AppResult<RoastRecord> save_outcome(AppState& state, const std::string& id, Outcome outcome) {
  auto db = state.db.lock();
  auto roast = db->get_roast(id);
  if (!roast) return err_of(std::move(roast).error());
  // Cleaning comes before the comparison, so a weight such as 0 or NaN is dropped and not
  // compared.
  outcome = clean_outcome(std::move(outcome));
  // Checked only when both weights are known, and equal weights pass. For a 250 g batch, 250.5 is
  // refused and the message shows "250.5" and "250".
  if (roast->batch_g && outcome.roasted_g && *outcome.roasted_g > *roast->batch_g)
    return err_of(AppError::invalid(fmt::format("熟豆 {} g 比生豆 {} g 还重，检查一下数字。",
                                                plain_number(*outcome.roasted_g), plain_number(*roast->batch_g))));
  {
    auto tx = db->transaction();
    if (!tx) return err_of(std::move(tx).error());
    if (auto s = db->set_outcome(id, outcome); !s) return err_of(std::move(s).error());
    // The step is given only the id, so it has to follow set_outcome to find the new weight in the
    // store. If it fails, the outcome is still committed.
    side_step(*db, "roasted stock not updated", [&] { return db->stock_roast(id); });
    if (auto s = tx->commit(); !s) return err_of(std::move(s).error());
  }
  return db->get_roast(id);
}

AppResult<RoastRecord> link_roast_bean(AppState& state, const std::string& id,
                                       const std::optional<std::string>& bean_id) {
  auto db = state.db.lock();
  if (bean_id) {
    // Looked up first, so an unknown bean is reported before anything is written; unlinking skips
    // this.
    if (auto bean = db->get_bean(*bean_id); !bean) return err_of(std::move(bean).error());
  }
  auto roast = db->get_roast(id);
  if (!roast) return err_of(std::move(roast).error());
  if (roast->plan_id) return err_of(AppError::invalid("这一锅是按方案烘的，豆子跟着方案走，不能改。"));
  if (calibration_adopted(roast->calibration))
    return err_of(AppError::invalid("这一锅的校准已经采纳到原来的豆子上，不能再改关联。"));
  {
    auto tx = db->transaction();
    if (!tx) return err_of(std::move(tx).error());
    if (auto s = set_roast_bean(*db, id, bean_id); !s) return err_of(std::move(s).error());
    // Runs after the link has changed and inside the same transaction, so the step meets the new
    // bean, not the old one.
    side_step(*db, "roasted stock not updated", [&] { return db->stock_roast(id); });
    if (auto s = tx->commit(); !s) return err_of(std::move(s).error());
  }
  return db->get_roast(id);
}

AppStatus delete_roast(AppState& state, const std::string& id) {
  auto db = state.db.lock();
  auto tx = db->transaction();
  if (!tx) return err_of(std::move(tx).error());
  // Both stock steps know the roast only by its id, so they come before the DELETE, while its row
  // is still there to look up.
  side_step(*db, "stock not returned", [&] { return db->return_roast(id); });
  side_step(*db, "roasted stock not updated", [&] { return db->return_roasted(id); });
  // The change count is not tested here, so an unknown id is no error. A failed statement returns
  // with tx uncommitted, which also undoes the stock steps above.
  if (auto s = run_statement(*db, "DELETE FROM roasts WHERE id=?1", id); !s) return s;
  return tx->commit();
}

}  // namespace zuvod::commands
