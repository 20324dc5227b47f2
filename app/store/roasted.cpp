// Roasted lots and their moves, the skipped list, and the freshness of
// what is on hand. Every figure is a sum over the moves.
#include "app/store/roasted.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/store/bounds.h"
#include "app/store/local_date.h"
#include "app/store/columns.h"
#include "app/store/ledger.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "app/store/stock_records.h"
#include "core/format.h"
#include "core/unitext.h"

namespace zuvod {

using roasted::BeanSettings;
using roasted::BeanSettingsMap;
using roasted::kReasons;
using roasted::RoastedDefaults;
using roasted::RoastedLot;
using roasted::RoastedMove;
namespace kind = roasted::kind;

namespace {

constexpr std::string_view kSkippedKey = "roasted_skipped";
constexpr std::size_t kLongestSkippedList = 500;
constexpr int kStockedForDays = 45;

constexpr double kEmptyG = stock::kEmptyG;
constexpr double kSlackG = stock::kSlackG;
constexpr std::string_view kRoastedNoun = "这一锅熟豆";

// The local calendar date of an RFC 3339 time; none when it does not parse.
std::optional<date::sys_days> local_day(std::string_view text) {
  const auto at = stock::parse_time(text);
  if (!at) return std::nullopt;
  const auto day = stock::local_day_of(*at);
  if (!day) return std::nullopt;
  return date::sys_days(*day);
}

bool too_old_to_stock(const std::string& created_at) {
  const auto day = local_day(created_at);
  if (!day) return true;
  return date::sys_days(local_date::today()) - *day > date::days{kStockedForDays};
}

AppResult<double> sum_of(const Db& db, std::string_view sql, std::string_view lot_id) {
  auto st = TRY(db.prepare(sql));
  st.bind(1, lot_id);
  TRY(st.step());
  return st.real(0);
}

struct RoastedLotRef {
  std::string id;
  std::string bean_id;
};

}  // namespace

AppStatus roasted::insert_roasted_move(Db& db, std::string_view lot_id, std::string_view bean_id,
                                       std::string_view kind, std::string_view reason, double grams,
                                       std::string_view note) {
  auto st = TRY(db.prepare(
      "INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,reason,grams,note) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
  return st.bind_all(db::new_id(), lot_id, bean_id, db::now(), kind, reason, stock::round1(grams), note).run();
}

AppResult<double> roasted::roasted_left_g(const Db& db, std::string_view lot_id) {
  return stock::round1(TRY(sum_of(db, "SELECT COALESCE(SUM(grams),0) FROM roasted_moves WHERE lot_id=?1", lot_id)));
}

AppResult<double> roasted::roasted_total_g(const Db& db, std::string_view lot_id) {
  return sum_of(db,
                "SELECT COALESCE(SUM(grams),0) FROM roasted_moves WHERE lot_id=?1 AND kind IN ('roast','reweigh') "
                "AND undone=0",
                lot_id);
}

AppResult<std::vector<std::string>> roasted::roasted_skipped(const Db& db) {
  auto text = TRY(db.get_setting(kSkippedKey));
  if (!text) return std::vector<std::string>{};
  auto list = json::from_text<std::vector<std::string>>(*text);
  if (!list) return std::vector<std::string>{};
  return std::move(list).value();
}

AppStatus roasted::set_roasted_skipped(Db& db, std::string_view roast_id, bool skip) {
  auto list = TRY(roasted::roasted_skipped(db));
  std::erase(list, roast_id);
  if (skip) list.emplace_back(roast_id);
  if (list.size() > kLongestSkippedList) list.erase(list.begin(), list.end() - kLongestSkippedList);
  return db.put_json(kSkippedKey, list);
}

AppStatus roasted::stock_roast(Db& db, std::string_view roast_id) {
  auto roast = TRY(roasts::get_roast_head(db, roast_id));
  std::optional<double> weighed;
  if (roast.outcome && roast.outcome->roasted_g && *roast.outcome->roasted_g > 0)
    weighed = roast.outcome->roasted_g;
  // An imported roast's weight comes from its log as it was written; none past the bound becomes a move.
  if (weighed) TRY(bounds::grams_within(*weighed, "出豆重量"));

  auto find = TRY(db.prepare("SELECT id, bean_id FROM roasted_lots WHERE roast_id=?1"));
  find.bind_all(roast_id);
  std::optional<RoastedLotRef> lot;
  TRY(find.each_row([&]() -> AppStatus {
        db::Columns c(find);
        RoastedLotRef ref{c.text(0), c.text(1)};
        TRY(std::move(c).status());
        lot = std::move(ref);
        return {};
      }));

  if (!roast.bean_id) return {};
  const std::string& bean = *roast.bean_id;
  auto tx = TRY(db.transaction());

  if (lot) {
    if (lot->bean_id != bean) {
      for (auto sql : {"UPDATE roasted_lots SET bean_id=?2 WHERE id=?1", "UPDATE roasted_moves SET bean_id=?2 WHERE lot_id=?1"}) {
        auto st = TRY(db.prepare(sql));
        TRY(st.bind_all(lot->id, bean).run());
      }
    }
    auto green = TRY(db.prepare("UPDATE roasted_lots SET green_g=?2 WHERE id=?1"));
    TRY(green.bind_all(lot->id, roast.batch_g).run());
    if (weighed) {
      const double total = TRY(roasted::roasted_total_g(db, lot->id));
      const double left = TRY(roasted::roasted_left_g(db, lot->id));
      // A reweigh never takes the lot below zero.
      const double change = stock::round1(std::max(*weighed - total, -left));
      TRY(bounds::total_within(kRoastedNoun, left, change));
      if (change != 0) TRY(roasted::insert_roasted_move(db, lot->id, bean, kind::reweigh, "", change, ""));
    }
    return tx.commit();
  }

  if (!weighed) return {};
  auto skipped = TRY(roasted::roasted_skipped(db));
  if (std::find(skipped.begin(), skipped.end(), roast_id) != skipped.end()) return {};
  if (too_old_to_stock(roast.created_at)) return {};

  const std::string lot_id = db::new_id();
  auto insert = TRY(db.prepare(
      "INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,green_g,created_at) VALUES(?1,?2,?3,?4,?5,?6)"));
  TRY(insert.bind_all(lot_id, bean, roast_id, roast.created_at, roast.batch_g, db::now()).run());
  TRY(roasted::insert_roasted_move(db, lot_id, bean, kind::roast, "", *weighed, ""));
  return tx.commit();
}

AppStatus roasted::return_roasted(Db& db, std::string_view roast_id) {
  {
    auto tx = TRY(db.transaction());
    for (auto sql : {"DELETE FROM roasted_moves WHERE lot_id IN (SELECT id FROM roasted_lots WHERE roast_id=?1)",
                     "DELETE FROM roasted_lots WHERE roast_id=?1"}) {
      auto st = TRY(db.prepare(sql));
      TRY(st.bind_all(roast_id).run());
    }
    TRY(tx.commit());
  }
  return roasted::set_roasted_skipped(db, roast_id, false);
}

AppStatus roasted::add_roasted(Db& db, std::string_view roast_id, std::optional<double> roasted_g) {
  const RoastRecord roast = TRY(roasts::get_roast_head(db, roast_id));
  if (!roast.bean_id) return err_of(AppError::invalid("这一锅没有关联豆子，先在历史炉次里选一下豆子。"));
  // The weight stays as it was when the stock refuses the new one.
  auto tx = TRY(db.transaction());
  if (roasted_g) {
    const double x = *roasted_g;
    if (!std::isfinite(x) || x <= 0) return err_of(AppError::invalid("出豆重量要填大于 0 的数"));
    TRY(bounds::grams_within(x, "出豆重量"));
    if (roast.batch_g && *roast.batch_g < x)
      return err_of(AppError::invalid(
          fmt::format("熟豆 {} g 比生豆 {} g 还重，检查一下数字。", fmt_plain(x), fmt_plain(*roast.batch_g))));
    Outcome outcome = roast.outcome.value_or(Outcome{});
    outcome.roasted_g = stock::round1(x);
    TRY(roasts::set_outcome(db, roast_id, outcome));
  } else if (!roast.outcome || !roast.outcome->roasted_g) {
    return err_of(AppError::invalid("先填一下这一锅的出豆重量"));
  }
  TRY(roasted::set_roasted_skipped(db, roast_id, false));
  TRY(roasted::stock_roast(db, roast_id));
  return tx.commit();
}

AppStatus roasted::remove_roasted_lot(Db& db, std::string_view lot_id) {
  auto find = TRY(db.prepare("SELECT roast_id FROM roasted_lots WHERE id=?1"));
  find.bind(1, lot_id);
  if (!TRY(find.step())) return err_of(AppError::not_found("这一锅熟豆"));
  const auto roast_id = TRY(find.opt_text(0));
  constexpr std::string_view kUsed =
      "SELECT COUNT(*) FROM roasted_moves WHERE lot_id=?1 AND kind IN ('out','count') AND undone=0";
  if (TRY(ledger::count(db, kUsed, lot_id)) > 0)
    return err_of(AppError::invalid("这一锅已经出过库，不能移出；用不完就选「清掉剩下的」。"));

  auto tx = TRY(db.transaction());
  TRY(ledger::delete_lot(db, ledger::kRoasted, lot_id));
  if (roast_id) TRY(roasted::set_roasted_skipped(db, *roast_id, true));
  return tx.commit();
}

// ---- moves ----

AppStatus roasted::take_roasted(Db& db, std::string_view bean_id, std::string_view reason, double grams,
                                std::string_view note, const std::optional<std::string>& lot_id) {
  if (!std::isfinite(grams) || grams <= 0) return err_of(AppError::invalid("出库重量要填大于 0 的数"));
  TRY(bounds::grams_within(grams, "出库重量"));
  if (std::find(std::begin(kReasons), std::end(kReasons), reason) == std::end(kReasons))
    return err_of(AppError::invalid("选一下出库原因"));
  const double g = stock::round1(grams);

  struct OnHand {
    std::string id;
    double left_g = 0;
  };
  auto st = TRY(db.prepare(
      "SELECT l.id, COALESCE((SELECT SUM(grams) FROM roasted_moves m WHERE m.lot_id=l.id),0) FROM roasted_lots l "
      "WHERE l.bean_id=?1 AND (?2 IS NULL OR l.id=?2) ORDER BY l.roasted_at, l.created_at"));
  st.bind(1, bean_id).bind(2, lot_id);
  auto lots = TRY(db::read_rows(st, [](const sqlite::Statement& row) -> AppResult<OnHand> {
    db::Columns c(row);
    OnHand lot{c.text(0), stock::round1(c.real(1))};
    TRY(std::move(c).status());
    return lot;
  }));
  std::erase_if(lots, [](const OnHand& lot) { return lot.left_g <= kEmptyG; });
  if (lot_id && lots.empty()) return err_of(AppError::invalid("这一锅熟豆已经用完了"));
  double total = 0;
  for (const auto& lot : lots) total += lot.left_g;
  total = stock::round1(total);
  if (g > total + kSlackG)
    return err_of(AppError::invalid(fmt::format("熟豆只剩 {} g，出不了 {} g", fmt_plain(total), fmt_plain(g))));

  const std::string_view trimmed = unitext::trim(note);
  auto tx = TRY(db.transaction());
  double rest = g;
  for (const auto& lot : lots) {
    if (rest <= 0) break;
    const double take = stock::round1(std::min(lot.left_g, rest));
    TRY(roasted::insert_roasted_move(db, lot.id, bean_id, kind::out, reason, -take, trimmed));
    rest = stock::round1(rest - take);
  }
  return tx.commit();
}

AppStatus roasted::count_roasted(Db& db, std::string_view lot_id, double counted_g, std::string_view note) {
  if (!std::isfinite(counted_g) || counted_g < 0) return err_of(AppError::invalid("盘点重量要填 0 或更大的数"));
  TRY(bounds::grams_within(counted_g, "盘点重量"));
  auto find = TRY(db.prepare("SELECT bean_id FROM roasted_lots WHERE id=?1"));
  find.bind(1, lot_id);
  if (!TRY(find.step())) return err_of(AppError::not_found("这一锅熟豆"));
  const std::string bean_id = TRY(find.text(0));
  const double d = stock::round1(counted_g - TRY(roasted::roasted_left_g(db, lot_id)));
  if (d == 0) return {};
  return roasted::insert_roasted_move(db, lot_id, bean_id, kind::count, "", d, unitext::trim(note));
}

AppResult<std::vector<RoastedMove>> roasted::roasted_moves(const Db& db, const std::optional<std::string>& bean_id,
                                                           const std::optional<std::string>& lot_id,
                                                           std::int64_t limit) {
  constexpr std::string_view kSelect =
      "SELECT m.id, m.lot_id, m.bean_id, b.name, l.roasted_at, r.number, m.created_at, m.kind, m.reason, m.grams, "
      "m.note, m.undoes, m.undone "
      "FROM roasted_moves m JOIN roasted_lots l ON l.id=m.lot_id LEFT JOIN beans b ON b.id=m.bean_id "
      "LEFT JOIN roasts r ON r.id=l.roast_id";
  auto read = [](const sqlite::Statement& row) -> AppResult<RoastedMove> {
    db::Columns c(row);
    RoastedMove m{c.text(0), c.text(1),  c.text(2),  c.opt_text(3),  c.text(4),       c.opt_int64(5),
                  c.text(6), c.text(7),  c.text(8),  c.real(9),      c.text(10),      c.opt_text(11),
                  c.int64(12) != 0};
    TRY(std::move(c).status());
    return m;
  };
  return ledger::list_moves(db, kSelect, bean_id, lot_id, limit, read);
}

AppStatus roasted::undo_roasted_move(Db& db, std::string_view id) {
  const ledger::Move move = TRY(ledger::move_to_undo(db, ledger::kRoasted, id));
  if (move.kind == kind::roast)
    return err_of(AppError::invalid("烘焙入库这条不能撤销；不想放进库存就选「移出库存」。"));
  const double left = TRY(roasted::roasted_left_g(db, move.lot_id));
  if (left - move.grams < -kSlackG)
    return err_of(AppError::invalid("这一锅已经又出过库，撤销会变成负数；请改用盘点。"));
  TRY(bounds::total_within(kRoastedNoun, left, -move.grams));
  return ledger::reverse(db, ledger::kRoasted, move, move.bean_id);
}

// ---- freshness and settings ----

namespace {

constexpr std::string_view kDefaultsKey = "roasted";

AppStatus check_days(std::optional<std::int64_t> days, std::string_view label) {
  if (days && (*days < 0 || *days > roasted::kLongestDays)) return err_of(AppError::invalid(fmt::format("{}填 0 到 180 天", label)));
  return {};
}

AppStatus check_peak(std::optional<std::int64_t> days) {
  TRY(check_days(days, "赏味天数"));
  if (days && *days == 0) return err_of(AppError::invalid("赏味天数至少 1 天"));
  return {};
}

// Freshness of a lot roasted on `roasted` (a local date), by its bean's rest
// and peak.
void set_freshness(RoastedLot& lot, std::optional<date::sys_days> roasted, date::sys_days today, std::int64_t rest,
                   std::int64_t peak) {
  lot.age_days = roasted ? std::max<std::int64_t>((today - *roasted).count(), 0) : 0;
  lot.days_left = rest + peak - lot.age_days;
  lot.ready_in.reset();
  if (lot.age_days < rest) {
    lot.status = "resting";
    lot.ready_in = rest - lot.age_days;
  } else if (lot.days_left <= 0) {
    lot.status = "expired";
  } else if (lot.days_left <= 5) {
    lot.status = "late";
  } else {
    lot.status = "peak";
  }
}

}  // namespace

AppResult<RoastedDefaults> roasted::roasted_defaults(const Db& db) {
  auto text = TRY(db.get_setting(kDefaultsKey));
  if (!text) return RoastedDefaults{};
  auto read = json::from_text<RoastedDefaults>(*text);
  return read ? std::move(read).value() : RoastedDefaults{};
}

AppStatus roasted::set_roasted_defaults(Db& db, const RoastedDefaults& d) {
  TRY(check_days(d.rest_filter_days, "手冲养豆天数"));
  TRY(check_days(d.rest_espresso_days, "意式养豆天数"));
  TRY(check_peak(d.peak_days));
  return db.put_json(kDefaultsKey, d);
}

AppResult<BeanSettingsMap> roasted::bean_settings(const Db& db) {
  auto st = TRY(db.prepare("SELECT id, roast_use, rest_days, peak_days, roasted_min_g FROM beans"));
  BeanSettingsMap map;
  TRY(st.each_row([&]() -> AppStatus {
    db::Columns c(st);
    std::string id = c.text(0);
    BeanSettings bean{c.opt_text(1).value_or("filter"), c.opt_int64(2), c.opt_int64(3), c.opt_real(4)};
    TRY(std::move(c).status());
    map.insert_or_assign(std::move(id), std::move(bean));
    return {};
  }));
  return map;
}

AppStatus roasted::set_roasted_bean(Db& db, std::string_view bean_id, std::string_view brew,
                                    std::optional<std::int64_t> rest_days, std::optional<std::int64_t> peak_days,
                                    std::optional<double> min_g) {
  if (brew != "filter" && brew != "espresso") return err_of(AppError::invalid("用途只能是手冲或意式"));
  TRY(check_days(rest_days, "养豆天数"));
  TRY(check_peak(peak_days));
  if (min_g && (!std::isfinite(*min_g) || *min_g < 0)) return err_of(AppError::invalid("最低量要填 0 或更大的数"));
  if (min_g) TRY(bounds::grams_within(*min_g, "最低量"));
  auto st = TRY(db.prepare(
      "UPDATE beans SET roast_use=?2, rest_days=?3, peak_days=?4, roasted_min_g=?5 WHERE id=?1"));
  st.bind_all(bean_id, brew, rest_days, peak_days);
  // No minimum is stored as NULL.
  if (min_g && *min_g > 0) st.bind(5, stock::round1(*min_g));
  else st.bind(5, std::nullopt);
  TRY(st.run());
  if (db.changes() == 0) return err_of(AppError::not_found("豆子"));
  return {};
}

AppResult<std::vector<RoastedLot>> roasted::roasted_lots(const Db& db, const std::optional<std::string>& bean_id,
                                                         bool all, date::year_month_day today) {
  const RoastedDefaults defaults = TRY(roasted::roasted_defaults(db));
  const BeanSettingsMap settings = TRY(roasted::bean_settings(db));
  auto st = TRY(db.prepare(
      "SELECT l.id, l.bean_id, l.roast_id, r.number, l.roasted_at, l.green_g, l.note, "
      "COALESCE((SELECT SUM(m.grams) FROM roasted_moves m WHERE m.lot_id=l.id "
      "AND m.kind IN ('roast','reweigh') AND m.undone=0),0), "
      "COALESCE((SELECT SUM(m.grams) FROM roasted_moves m WHERE m.lot_id=l.id),0) "
      "FROM roasted_lots l LEFT JOIN roasts r ON r.id=l.roast_id "
      "WHERE ?1 IS NULL OR l.bean_id=?1 ORDER BY l.roasted_at, l.created_at"));
  st.bind(1, bean_id);
  const date::sys_days day(today);
  auto lots = TRY(db::read_rows(st, [&](const sqlite::Statement& row) -> AppResult<std::optional<RoastedLot>> {
    db::Columns c(row);
    RoastedLot lot;
    lot.id = c.text(0);
    lot.bean_id = c.text(1);
    lot.roast_id = c.opt_text(2);
    lot.roast_number = c.opt_int64(3);
    lot.roasted_at = c.text(4);
    lot.green_g = c.opt_real(5);
    lot.note = c.text(6);
    const double roasted = c.real(7);
    const double left = c.real(8);
    TRY(std::move(c).status());

    lot.left_g = stock::round1(left);
    if (!all && lot.left_g <= kEmptyG) return std::optional<RoastedLot>{};
    const auto found = settings.find(lot.bean_id);
    const BeanSettings* bean = found == settings.end() ? nullptr : &found->second;
    set_freshness(lot, local_day(lot.roasted_at), day, rest_of(defaults, bean), peak_of(defaults, bean));
    if (lot.green_g && *lot.green_g > 0 && roasted > 0 && *lot.green_g >= roasted)
      lot.loss_pct = std::round((*lot.green_g - roasted) / *lot.green_g * 1000) / 10;
    lot.roasted_g = stock::round1(roasted);
    return std::optional<RoastedLot>{std::move(lot)};
  }));
  std::vector<RoastedLot> out;
  out.reserve(lots.size());
  for (auto& lot : lots)
    if (lot) out.push_back(std::move(*lot));
  return out;
}

AppResult<std::vector<RoastedLot>> roasted::roasted_lots(const Db& db, const std::optional<std::string>& bean_id,
                                                         bool all) {
  return roasted::roasted_lots(db, bean_id, all, local_date::today());
}

}  // namespace zuvod
