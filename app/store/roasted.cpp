// The roasted lot that follows a roast's weighed outcome and bean.
#include <date/date.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>

#include "app/local_date.h"
#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/roasted.h"
#include "app/store/roasts.h"

namespace zuvod {

namespace {

constexpr std::string_view kSkippedKey = "roasted_skipped";
constexpr std::size_t kLongestSkippedList = 500;
constexpr int kStockedForDays = 45;

// The local calendar date of an RFC 3339 time; none when it does not parse.
std::optional<date::sys_days> local_day(std::string text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.replace(text.size() - 1, 1, "+00:00");
  std::istringstream in(text);
  date::sys_time<std::chrono::microseconds> at;
  in >> date::parse("%FT%T%Ez", at);
  if (in.fail()) return std::nullopt;
  in.peek();
  if (!in.eof()) return std::nullopt;
  const time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  return date::sys_days(date::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday);
}

bool too_old_to_stock(const std::string& created_at) {
  const auto day = local_day(created_at);
  if (!day) return true;
  return date::sys_days(local_date::today()) - *day > date::days{kStockedForDays};
}

// Every roasted move is written here: grams to 0.1 g, no reason or note.
AppStatus insert_roasted_move(Db& db, std::string_view lot_id, std::string_view bean_id, std::string_view kind,
                              double grams) {
  auto st = db.prepare(
      "INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,reason,grams,note) VALUES(?1,?2,?3,?4,?5,'',?6,'')");
  if (!st) return err_of(std::move(st).error());
  return st->bind_all(db::new_id(), lot_id, bean_id, db::now(), kind, stock::round1(grams)).run();
}

struct RoastedLotRef {
  std::string id;
  std::string bean_id;
};

}  // namespace

AppResult<std::vector<std::string>> roasted::roasted_skipped(const Db& db) {
  auto text = db.get_setting(kSkippedKey);
  if (!text) return err_of(std::move(text).error());
  if (!*text) return std::vector<std::string>{};
  auto list = json::from_text<std::vector<std::string>>(**text);
  if (!list) return std::vector<std::string>{};
  return std::move(list).value();
}

AppStatus roasted::set_roasted_skipped(Db& db, std::string_view roast_id, bool skip) {
  auto list = roasted::roasted_skipped(db);
  if (!list) return err_of(std::move(list).error());
  std::erase(*list, roast_id);
  if (skip) list->emplace_back(roast_id);
  if (list->size() > kLongestSkippedList) list->erase(list->begin(), list->end() - kLongestSkippedList);
  return db.put_json(kSkippedKey, *list);
}

AppStatus roasted::stock_roast(Db& db, std::string_view roast_id) {
  auto roast = roasts::get_roast(db, roast_id);
  if (!roast) return err_of(std::move(roast).error());
  std::optional<double> weighed;
  if (roast->outcome && roast->outcome->roasted_g && *roast->outcome->roasted_g > 0)
    weighed = roast->outcome->roasted_g;

  auto find = db.prepare("SELECT id, bean_id FROM roasted_lots WHERE roast_id=?1");
  if (!find) return err_of(std::move(find).error());
  find->bind_all(roast_id);
  std::optional<RoastedLotRef> lot;
  if (auto s = find->each_row([&]() -> AppStatus {
        db::Columns c(*find);
        RoastedLotRef ref{c.text(0), c.text(1)};
        if (auto ok = std::move(c).status(); !ok) return ok;
        lot = std::move(ref);
        return {};
      });
      !s)
    return s;

  if (!roast->bean_id) return {};
  const std::string& bean = *roast->bean_id;
  auto tx = db.transaction();
  if (!tx) return err_of(std::move(tx).error());

  if (lot) {
    if (lot->bean_id != bean) {
      for (auto sql : {"UPDATE roasted_lots SET bean_id=?2 WHERE id=?1", "UPDATE roasted_moves SET bean_id=?2 WHERE lot_id=?1"}) {
        auto st = db.prepare(sql);
        if (!st) return err_of(std::move(st).error());
        if (auto s = st->bind_all(lot->id, bean).run(); !s) return s;
      }
    }
    auto green = db.prepare("UPDATE roasted_lots SET green_g=?2 WHERE id=?1");
    if (!green) return err_of(std::move(green).error());
    if (auto s = green->bind_all(lot->id, roast->batch_g).run(); !s) return s;
    if (weighed) {
      auto sums = db.prepare(
          "SELECT COALESCE(SUM(CASE WHEN kind IN ('roast','reweigh') AND undone=0 THEN grams END),0), "
          "COALESCE(SUM(grams),0) FROM roasted_moves WHERE lot_id=?1");
      if (!sums) return err_of(std::move(sums).error());
      sums->bind_all(lot->id);
      auto row = sums->step();
      if (!row) return err_of(std::move(row).error());
      db::Columns c(*sums);
      const double total = c.real(0);
      const double left = stock::round1(c.real(1));
      if (auto s = std::move(c).status(); !s) return s;
      const double change = stock::round1(std::max(*weighed - total, -left));
      if (change != 0) {
        if (auto s = insert_roasted_move(db, lot->id, bean, "reweigh", change); !s) return s;
      }
    }
    return tx->commit();
  }

  if (!weighed) return {};
  auto skipped = roasted::roasted_skipped(db);
  if (!skipped) return err_of(std::move(skipped).error());
  if (std::find(skipped->begin(), skipped->end(), roast_id) != skipped->end()) return {};
  if (too_old_to_stock(roast->created_at)) return {};

  const std::string lot_id = db::new_id();
  auto insert = db.prepare(
      "INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,green_g,created_at) VALUES(?1,?2,?3,?4,?5,?6)");
  if (!insert) return err_of(std::move(insert).error());
  if (auto s = insert->bind_all(lot_id, bean, roast_id, roast->created_at, roast->batch_g, db::now()).run(); !s)
    return s;
  if (auto s = insert_roasted_move(db, lot_id, bean, "roast", *weighed); !s) return s;
  return tx->commit();
}

AppStatus roasted::return_roasted(Db& db, std::string_view roast_id) {
  {
    auto tx = db.transaction();
    if (!tx) return err_of(std::move(tx).error());
    for (auto sql : {"DELETE FROM roasted_moves WHERE lot_id IN (SELECT id FROM roasted_lots WHERE roast_id=?1)",
                     "DELETE FROM roasted_lots WHERE roast_id=?1"}) {
      auto st = db.prepare(sql);
      if (!st) return err_of(std::move(st).error());
      if (auto s = st->bind_all(roast_id).run(); !s) return s;
    }
    if (auto s = tx->commit(); !s) return s;
  }
  return roasted::set_roasted_skipped(db, roast_id, false);
}

}  // namespace zuvod
