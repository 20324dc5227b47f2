// Roasts drawing on green stock: the 'roast' moves a stored roast writes on
// its bean's lots, giving them back when the roast is deleted, and pricing
// them.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/db.h"
#include "app/db_columns.h"
#include "app/stock.h"

namespace zuvod {

namespace {

// A rest of this much or less is rounding noise, not a shortage.
constexpr double kShortSlack = 0.05;

// 0.1 g steps, and never a negative zero in the ledger.
double grams_of(double g) {
  // The comparison with 0 also holds for negative zero, so a tiny negative such as -0.04 comes
  // back as plain 0.0.
  double r = stock::round1(g);
  return r == 0 ? 0.0 : r;
}

// The bean's open lots as a roast takes from them: the lot flagged current
// first, the others oldest first as listed.
AppResult<std::vector<Lot>> lots_to_draw(const Db& db, std::string_view bean_id) {
  auto lots = db.list_lots(std::string(bean_id), false);
  if (!lots) return err_of(std::move(lots).error());
  std::vector<Lot> order;
  order.reserve(lots->size());
  // Two passes keep the listed order inside each group: with lots A, B, C and B current, the
  // result is B, A, C.
  for (auto& lot : *lots)
    if (lot.current && lot.is_open()) order.push_back(lot);
  for (auto& lot : *lots)
    if (!lot.current && lot.is_open()) order.push_back(lot);
  return order;
}

AppResult<bool> has_drawn(const Db& db, std::string_view roast_id) {
  // COUNT(*) yields one row even when nothing matches, so only a failed step needs handling, not a
  // missing row.
  auto st = db.prepare("SELECT COUNT(*) FROM stock_moves WHERE roast_id=?1 AND kind='roast'");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, roast_id);
  if (auto row = st->step(); !row) return err_of(std::move(row).error());
  auto count = st->int64(0);
  if (!count) return err_of(std::move(count).error());
  return *count > 0;
}

struct MoveToUndo {
  std::string id;
  std::string lot_id;
  std::string kind;
  // Signed as in the ledger: a draw is negative, so undoing it adds to the lot.
  double grams = 0;
  std::optional<std::string> roast_id;
  bool undone = false;
};

AppResult<MoveToUndo> read_move(const Db& db, std::string_view id) {
  auto st = db.prepare("SELECT lot_id, kind, grams, roast_id, undone FROM stock_moves WHERE id=?1");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, id);
  auto found = st->step();
  if (!found) return err_of(std::move(found).error());
  if (!*found) return err_of(AppError::not_found("这条库存记录"));
  db::Columns c(*st);
  MoveToUndo move;
  move.id = std::string(id);
  move.lot_id = c.text(0);
  move.kind = c.text(1);
  move.grams = c.real(2);
  move.roast_id = c.opt_text(3);
  move.undone = c.int64(4) != 0;
  // The column reads above give default values on failure; this check must come before the move is
  // used.
  if (auto s = std::move(c).status(); !s) return err_of(std::move(s).error());
  return move;
}

// Reverses one 'roast' move with an 'undo' move of the opposite grams that
// keeps the roast id, and marks it undone; both or neither are written.
AppStatus undo_roast_move(Db& db, std::string_view move_id) {
  auto move = read_move(db, move_id);
  if (!move) return err_of(std::move(move).error());
  if (move->undone) return err_of(AppError::invalid("这条已经撤销过了"));
  auto lot = db.get_lot(move->lot_id);
  if (!lot) return err_of(std::move(lot).error());
  if (!lot->is_open()) return err_of(AppError::invalid("这一批已经归档；先撤销归档再改。"));
  // Subtracting a draw's negative grams raises the stock: 200 g left and a move of -150 give 350.
  // The refusal applies when the result would still be more than 0.05 g below zero.
  if (lot->left_g - move->grams < -kShortSlack)
    return err_of(AppError::invalid("这一批的豆子已经用掉一部分，撤销会变成负数；请改用盘点。"));

  auto tx = db.transaction();
  if (!tx) return err_of(std::move(tx).error());
  // The new row keeps the roast id but has its own kind, so queries for 'roast' moves don't pick
  // it up.
  auto insert = db.prepare(
      "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id,note,short_g,undoes) "
      "VALUES(?1,?2,?3,?4,'undo',?5,?6,'',NULL,?7)");
  if (!insert) return err_of(std::move(insert).error());
  insert->bind_all(db::new_id(), lot->id, lot->bean_id, db::now(), grams_of(-move->grams), move->roast_id, move->id);
  if (auto s = insert->run(); !s) return s;
  // The mark takes the move out of return_roast and roast_green_cost, while has_drawn still counts
  // it.
  auto mark = db.prepare("UPDATE stock_moves SET undone=1 WHERE id=?1");
  if (!mark) return err_of(std::move(mark).error());
  if (auto s = mark->bind_all(move->id).run(); !s) return s;
  return tx->commit();
}

}  // namespace

AppStatus Db::take_for_roast(std::string_view bean_id, const std::optional<std::string>& roast_id, double grams) {
  // NaN, infinite and negative weights become 0, and 0.04 g rounds to 0; all of these succeed
  // without writing.
  const double g = std::isfinite(grams) && grams > 0 ? grams_of(grams) : 0;
  if (g <= 0) return {};
  // Without a roast id there is nothing to recognise a repeat by, so a second call draws again.
  if (roast_id) {
    auto drawn = has_drawn(*this, *roast_id);
    if (!drawn) return err_of(std::move(drawn).error());
    if (*drawn) return {};
  }
  auto lots = lots_to_draw(*this, bean_id);
  if (!lots) return err_of(std::move(lots).error());
  // With no open lot there is no row to carry a shortage, so nothing is recorded and the call
  // succeeds.
  if (lots->empty()) return {};

  auto tx = transaction();
  if (!tx) return err_of(std::move(tx).error());
  double rest = g;
  std::optional<std::string> last_move;
  // For 250 g from lots holding 100, 0 and 200 g, this writes -100 on the first, skips the second
  // and writes -150 on the third.
  for (const Lot& lot : *lots) {
    if (rest <= 0) break;
    // A lot already below zero counts as empty; otherwise the minimum would be negative.
    const double t = grams_of(std::min(rest, std::max(lot.left_g, 0.0)));
    if (t <= 0) continue;
    auto move = insert_move(lot, stock::kind::roast, -t, roast_id, "", std::nullopt);
    if (!move) return err_of(std::move(move).error());
    last_move = std::move(move).value();
    // Rounding again after each subtraction keeps floating-point residue from building up in the
    // rest.
    rest = grams_of(rest - t);
  }
  // If 250 g meets lots of 100 and 120 g, the remaining 30 g goes into short_g of the second move.
  if (rest > kShortSlack) {
    if (last_move) {
      auto st = prepare("UPDATE stock_moves SET short_g=?2 WHERE id=?1");
      if (!st) return err_of(std::move(st).error());
      if (auto s = st->bind_all(*last_move, rest).run(); !s) return s;
    } else {
      // No lot had anything to give, so a zero-gram move on the first lot carries the whole
      // shortage and also makes has_drawn true for this roast.
      auto move = insert_move(lots->front(), stock::kind::roast, 0, roast_id, "", rest);
      if (!move) return err_of(std::move(move).error());
    }
  }
  return tx->commit();
}

AppStatus Db::return_roast(std::string_view roast_id) {
  auto st = prepare("SELECT id FROM stock_moves WHERE roast_id=?1 AND kind='roast' AND undone=0 ORDER BY rowid");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, roast_id);
  // The ids are gathered first because undoing inserts into and updates the same table this query
  // is reading.
  std::vector<std::string> ids;
  auto listed = st->each_row([&]() -> AppStatus {
    auto id = st->text(0);
    if (!id) return err_of(std::move(id).error());
    ids.push_back(std::move(id).value());
    return {};
  });
  if (!listed) return listed;
  for (const auto& id : ids) {
    // Each undo has its own transaction scope, so one failure leaves the moves already undone in
    // place.
    if (auto undone = undo_roast_move(*this, id); !undone)
      std::cerr << fmt::format("beans of a deleted roast not returned: {}\n", undone.error().display()) << std::flush;
  }
  return {};
}

AppResult<std::optional<double>> Db::roast_green_cost(std::string_view roast_id) const {
  // Negated so that draws come out as positive grams. Only grams actually taken are priced;
  // short_g is not read.
  auto st = prepare("SELECT lot_id, -grams FROM stock_moves WHERE roast_id=?1 AND kind='roast' AND undone=0");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, roast_id);
  struct Taken {
    std::string lot_id;
    double grams = 0;
  };
  std::vector<Taken> taken;
  auto listed = st->each_row([&]() -> AppStatus {
    db::Columns c(*st);
    Taken t{c.text(0), c.real(1)};
    if (auto s = std::move(c).status(); !s) return s;
    taken.push_back(std::move(t));
    return {};
  });
  if (!listed) return err_of(std::move(listed).error());
  if (taken.empty()) return std::optional<double>{};

  double sum = 0;
  for (const auto& t : taken) {
    auto lot = get_lot(t.lot_id);
    if (!lot) return err_of(std::move(lot).error());
    // One lot without a price makes the whole cost unknown, since a partial sum would look like a
    // complete but too low figure.
    if (!lot->cost_per_kg) return std::optional<double>{};
    // Prices are per kilogram: 100 g at 80 and 150 g at 60 add 8 and 9, giving 17. Rounding waits
    // until the end so that the shares don't each add an error.
    sum += t.grams / 1000 * *lot->cost_per_kg;
  }
  return std::optional<double>{stock::round2(sum)};
}

}  // namespace zuvod
