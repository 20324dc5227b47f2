// Green lots and the move ledger. A lot's figures are always sums over its
// moves; nothing here stores a balance. Roasts draw on the lots here too:
// the 'roast' moves a stored roast writes, giving them back when the roast
// is deleted, and pricing them.
#include "app/store/stock.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/store/local_date.h"
#include "app/store/bean_records.h"
#include "app/store/beans.h"
#include "app/store/bounds.h"
#include "app/store/columns.h"
#include "app/store/ledger.h"
#include "core/format.h"
#include "core/unitext.h"

namespace zuvod {

namespace {

// Shared by the not-found error and by the balance checks, so both name a lot with the same word.
constexpr std::string_view kLotNoun = "这一批生豆";

AppError lot_not_found() { return AppError::not_found(std::string(kLotNoun)); }

// A NULL ?1 lists every bean and a true ?2 adds closed lots. The received sum skips undone moves,
// while the balance sums all of them, because an undo is a move of its own with the opposite
// grams: 1000 received, -200 roasted and undone, +200 undo gives 1000, where skipping undone moves
// would give 1200. The LEFT JOIN keeps a lot whose bean row is gone. read_lot reads these columns
// by position, so the two change together.
constexpr std::string_view kListLots =
    "SELECT l.id, l.bean_id, l.label, l.supplier, l.received_on, l.price_per_kg, l.extra_cost, l.moisture, "
    "l.density, l.note, l.created_at, l.closed_at, "
    "COALESCE((SELECT SUM(m.grams) FROM stock_moves m WHERE m.lot_id=l.id "
    "AND m.kind IN ('receive','opening') AND m.undone=0),0), "
    "COALESCE((SELECT SUM(m.grams) FROM stock_moves m WHERE m.lot_id=l.id),0), "
    "b.current_lot "
    "FROM lots l LEFT JOIN beans b ON b.id=l.bean_id "
    "WHERE (?1 IS NULL OR l.bean_id=?1) AND (?2 OR l.closed_at IS NULL) "
    "ORDER BY l.received_on, l.created_at, l.rowid";

// The choice belongs to the bean, so each row of one bean carries the same value; it is kept
// beside the lot until mark_current has used it.
struct LotRow {
  Lot lot;
  std::optional<std::string> chosen;  // the bean's current_lot column
};

// Spreads the extra cost over the kilograms received, not those left, so the price does not climb
// as the lot is used up. At 60 per kg with 100 extra on 5000 g, the result is 60 + 100 / 5 = 80.
// Without a price there is no cost even if an extra is known, and with nothing received the extra
// is left out rather than divided by zero.
std::optional<double> cost_per_kg(const std::optional<double>& price, const std::optional<double>& extra,
                                  double received_g) {
  if (!price) return std::nullopt;
  double spread = received_g > 0 ? extra.value_or(0) / (received_g / 1000) : 0;
  return *price + spread;
}

AppResult<LotRow> read_lot(const sqlite::Statement& st, date::year_month_day today) {
  db::Columns c(st);
  LotRow row;
  Lot& lot = row.lot;
  lot.id = c.text(0);
  lot.bean_id = c.text(1);
  lot.label = c.text(2);
  lot.supplier = c.text(3);
  lot.received_on = c.text(4);
  lot.price_per_kg = c.opt_real(5);
  lot.extra_cost = c.opt_real(6);
  lot.moisture = c.opt_real(7);
  lot.density = c.opt_real(8);
  lot.note = c.text(9);
  lot.created_at = c.text(10);
  lot.closed_at = c.opt_text(11);
  const double received = c.real(12);
  const double left = c.real(13);
  row.chosen = c.opt_text(14);
  // One check covers all the column reads above; the figures below are derived only after it has
  // passed.
  TRY(std::move(c).status());

  lot.received_g = stock::round1(received);
  lot.left_g = stock::round1(left);
  // Takes the unrounded sum, so the rounding of received_g does not carry into the cost.
  lot.cost_per_kg = cost_per_kg(lot.price_per_kg, lot.extra_cost, received);
  // The age stays empty when the date does not parse, and is negative for a lot dated after today.
  if (auto day = stock::parse_day(lot.received_on))
    lot.age_days = (date::sys_days(today) - date::sys_days(*day)).count();
  return row;
}

// The lot of `open` (indexes into rows, listing order) that the bean draws
// from first: its chosen lot while that holds something, else the first lot
// holding something, else the chosen lot, else the newest.
std::size_t pick_current(const std::vector<LotRow>& rows, const std::vector<std::size_t>& open) {
  // `open` must not be empty and must hold lots of one bean only, since the first row's choice is
  // taken for them all. A choice that names a closed lot matches nothing here and is ignored.
  const auto& chosen = rows[open.front()].chosen;
  std::optional<std::size_t> named;
  if (chosen)
    for (std::size_t i : open)
      if (rows[i].lot.id == *chosen) named = i;
  auto holds = [&](std::size_t i) { return rows[i].lot.left_g > stock::kEmptyG; };
  if (named && holds(*named)) return *named;
  for (std::size_t i : open)
    if (holds(i)) return i;
  if (named) return *named;
  // The listing runs from oldest to newest, so the last index is the newest open lot.
  return open.back();
}

// Groups the open lots by bean and flags exactly one in each group. It needs all open lots of a
// bean among the rows: with some left out, the flag could land on a different lot.
void mark_current(std::vector<LotRow>& rows) {
  std::unordered_map<std::string, std::vector<std::size_t>> open_by_bean;
  std::vector<std::string> beans;  // first-seen order, so the work is deterministic
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].lot.is_open()) continue;
    auto [it, fresh] = open_by_bean.try_emplace(rows[i].lot.bean_id);
    if (fresh) beans.push_back(rows[i].lot.bean_id);
    it->second.push_back(i);
  }
  for (const auto& bean : beans) rows[pick_current(rows, open_by_bean[bean])].lot.current = true;
}


// ---- drawing for roasts ----

AppResult<bool> has_drawn(const Db& db, std::string_view roast_id) {
  // Undone moves count as well, so a roast whose beans were given back is still taken as having
  // drawn.
  return TRY(ledger::count(db, "SELECT COUNT(*) FROM stock_moves WHERE roast_id=?1 AND kind='roast'", roast_id)) > 0;
}

AppError closed_lot() { return AppError::invalid("这一批已经归档；要改先撤销归档。"); }

}  // namespace

// The query filters by whole bean and by closed state only, so mark_current sees every open lot of
// each bean listed, and the flag comes out the same with or without closed lots. `today` is read
// once, so all ages in one listing count to the same day.
AppResult<std::vector<Lot>> stock::list_lots(const Db& db, const std::optional<std::string>& bean_id, bool closed) {
  const auto today = local_date::today();
  auto st = TRY(db.prepare(kListLots));
  st.bind(1, bean_id).bind(2, closed ? 1 : 0);
  auto rows = TRY(db::read_rows(st, [&](const sqlite::Statement& row) { return read_lot(row, today); }));
  mark_current(rows);
  std::vector<Lot> lots;
  lots.reserve(rows.size());
  for (auto& row : rows) lots.push_back(std::move(row.lot));
  return lots;
}

// Looks up the lot's bean first and then lists all lots of that bean, since the current flag
// depends on the sibling lots and cannot be told from one row. Closed lots are included. Each call
// therefore costs a listing of the whole bean.
AppResult<Lot> stock::get_lot(const Db& db, std::string_view id) {
  auto st = TRY(db.prepare("SELECT bean_id FROM lots WHERE id=?1"));
  st.bind(1, id);
  auto found = TRY(st.step());
  if (!found) return err_of(lot_not_found());
  auto bean_id = TRY(st.text(0));
  auto lots = TRY(stock::list_lots(db, std::move(bean_id), true));
  for (auto& lot : lots)
    if (lot.id == id) return std::move(lot);
  return err_of(lot_not_found());
}

// Of `lot` only id and bean_id are read, which lets add_lot pass a lot with just these two filled
// in.
AppResult<std::string> stock::insert_move(Db& db, const Lot& lot, std::string_view kind, double grams,
                                       const std::optional<std::string>& roast_id, std::string_view note,
                                       std::optional<double> short_g) {
  std::string id = db::new_id();
  if (short_g) short_g = stock::round1(*short_g);
  auto st = TRY(db.prepare(
      "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id,note,short_g) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
  st.bind_all(id, lot.id, lot.bean_id, db::now(), kind, stock::round1(grams), roast_id, note, short_g);
  TRY(st.run());
  return id;
}

// All input is checked before the transaction opens. Zero grams is accepted and still writes a
// receive move.
AppResult<Lot> stock::add_lot(Db& db, std::string_view bean_id, const stock::LotInput& input, double received_g) {
  const auto in = TRY(stock::check_lot_input(input));
  if (!std::isfinite(received_g)) return err_of(AppError::invalid("重量要填数字"));
  // Rounded before the sign check, so a value such as -0.04 becomes zero and is not refused as
  // negative.
  const double grams = stock::round1(received_g);
  if (grams < 0) return err_of(AppError::invalid("到货重量不能是负数"));
  TRY(bounds::grams_within(received_g, "到货重量"));
  // Called for its error alone: an unknown bean ends the call before anything is written.
  TRY(beans::get_bean(db, bean_id));

  Lot lot;
  lot.id = db::new_id();
  lot.bean_id = std::string(bean_id);
  // The lot row and its receive move have to appear together, or the lot would be listed with
  // nothing received. count_bean calls this with its own transaction already open, so the two
  // nest.
  auto tx = TRY(db.transaction());
  auto st = TRY(db.prepare(
      "INSERT INTO lots(id,bean_id,label,supplier,received_on,price_per_kg,extra_cost,moisture,density,note,"
      "created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"));
  st.bind_all(lot.id, lot.bean_id, in.label, in.supplier, in.received_on, in.price_per_kg, in.extra_cost,
              in.moisture, in.density, in.note, db::now());
  TRY(st.run());
  TRY(stock::insert_move(db, lot, stock::kind::receive, grams, std::nullopt, "", std::nullopt));
  // Read back before the commit, so a lot that cannot be listed is not left behind.
  auto added = TRY(stock::get_lot(db, lot.id));
  TRY(tx.commit());
  return added;
}

// Every field is overwritten, so the caller must also pass those that stay as they are. No move is
// touched, but costs are worked out when read: a new price here also changes what roast_green_cost
// reports for earlier roasts from this lot.
AppResult<Lot> stock::edit_lot(Db& db, std::string_view id, const stock::LotInput& input) {
  const auto in = TRY(stock::check_lot_input(input));
  auto tx = TRY(db.transaction());
  auto st = TRY(db.prepare(
      "UPDATE lots SET label=?2, supplier=?3, received_on=?4, price_per_kg=?5, extra_cost=?6, moisture=?7, "
      "density=?8, note=?9 WHERE id=?1"));
  st.bind_all(id, in.label, in.supplier, in.received_on, in.price_per_kg, in.extra_cost, in.moisture, in.density,
              in.note);
  TRY(st.run());
  // SQLite counts a matched row as changed even when the values are the same, so zero means that
  // no such lot exists. It has to be read before another statement changes the count.
  if (db.changes() == 0) return err_of(lot_not_found());
  auto edited = TRY(stock::get_lot(db, id));
  TRY(tx.commit());
  return edited;
}

// The close move carries the lot's balance with its sign turned, which brings the sum to zero. It
// is also the handle for reopening: undo_move reopens a lot only through its close move, so an
// empty lot needs one too.
AppStatus stock::close_lot(Db& db, std::string_view id) {
  const Lot lot = TRY(stock::get_lot(db, id));
  if (!lot.is_open()) return {};

  auto tx = TRY(db.transaction());
  // Written even for 0 g, and for a negative balance it adds back what is missing.
  TRY(stock::insert_move(db, lot, stock::kind::close, -lot.left_g, std::nullopt, "", std::nullopt));
  auto closed = TRY(db.prepare("UPDATE lots SET closed_at=?2 WHERE id=?1"));
  TRY(closed.bind_all(id, db::now()).run());
  // A closed lot cannot stay the bean's choice. Reopening the lot later does not bring the choice
  // back.
  TRY(ledger::run(db, "UPDATE beans SET current_lot=NULL WHERE current_lot=?1", id));
  return tx.commit();
}

AppStatus stock::delete_lot(Db& db, std::string_view id) {
  // A lot that fed a roast stays in the ledger, even after that roast was deleted.
  if (TRY(ledger::count(db, "SELECT COUNT(*) FROM stock_moves WHERE lot_id=?1 AND kind='roast'", id)) > 0)
    return err_of(AppError::invalid("这一批已经烘过，不能删除；用完了就点「用完归档」。"));

  auto tx = TRY(db.transaction());
  // No lot: the guard rolls back, so moves that name a missing lot stay.
  if (!TRY(ledger::delete_lot(db, ledger::kGreen, id))) return err_of(lot_not_found());
  // Clears the bean's choice, which would otherwise name a lot that no longer exists.
  TRY(ledger::run(db, "UPDATE beans SET current_lot=NULL WHERE current_lot=?1", id));
  return tx.commit();
}

// ---- roasts drawing on green stock ----

AppStatus stock::take_for_roast(Db& db, std::string_view bean_id, const std::optional<std::string>& roast_id, double grams) {
  // A weight that is not finite, not positive or rounds to zero draws nothing and counts as
  // success.
  const double g = std::isfinite(grams) && grams > 0 ? stock::round1(grams) : 0;
  if (g <= 0) return {};
  // The guard against drawing twice works by roast id; without an id each call draws again.
  if (roast_id) {
    auto drawn = TRY(has_drawn(db, *roast_id));
    if (drawn) return {};
  }
  auto lots = TRY(stock::draw_order(db, bean_id));
  // A bean with no open lot is not kept in stock: no move is written and no shortage recorded.
  if (lots.empty()) return {};

  auto tx = TRY(db.transaction());
  double rest = g;
  std::optional<std::string> last_move;
  // Each lot gives what it holds until the weight is met. For 1000 g from lots holding 300 and
  // 500, the moves are -300 and -500 and the rest goes 1000, 700, 200; the 200 is then recorded as
  // the shortage.
  for (const Lot& lot : lots) {
    if (rest <= 0) break;
    // A lot with a negative balance gives nothing; without the clamp it would add to the rest.
    const double t = stock::round1(std::min(rest, std::max(lot.left_g, 0.0)));
    if (t <= 0) continue;
    last_move = TRY(stock::insert_move(db, lot, stock::kind::roast, -t, roast_id, "", std::nullopt));
    // Rounded at each step so that floating-point residue does not draw a sliver from the next
    // lot.
    rest = stock::round1(rest - t);
  }
  // A rest within the slack is not recorded as a shortage. The amount is known only after the last
  // lot, hence an update of a move already written.
  if (rest > stock::kSlackG) {
    if (last_move) {
      auto st = TRY(db.prepare("UPDATE stock_moves SET short_g=?2 WHERE id=?1"));
      TRY(st.bind_all(*last_move, rest).run());
    } else {
      // No lot held anything, so a move of 0 g on the first lot carries the whole shortage. It
      // also marks the roast as drawn for has_drawn and gives roast_lot a lot to report.
      TRY(stock::insert_move(db, lots.front(), stock::kind::roast, 0, roast_id, "", rest));
    }
  }
  return tx.commit();
}

AppStatus stock::return_roast(Db& db, std::string_view roast_id) {
  auto st = TRY(
      db.prepare("SELECT id FROM stock_moves WHERE roast_id=?1 AND kind='roast' AND undone=0 ORDER BY rowid"));
  st.bind(1, roast_id);
  // The ids are gathered before the first undo, because each undo writes to the table this query
  // reads.
  std::vector<std::string> ids;
  TRY(st.each_row([&]() -> AppStatus {
    auto id = TRY(st.text(0));
    ids.push_back(std::move(id));
    return {};
  }));
  // Each undo has its own transaction, so one that is refused leaves the others in place.
  for (const auto& id : ids) {
    if (auto undone = stock::undo_move(db, id); !undone)
      std::cerr << fmt::format("beans of a deleted roast not returned: {}\n", undone.error().display()) << std::flush;
  }
  return {};
}

// Prices each live draw at its lot's present cost per kg: 300 g at 80 and 200 g at 90 give 24 + 18
// = 42. Grams recorded only as a shortage are not priced.
AppResult<std::optional<double>> stock::roast_green_cost(const Db& db, std::string_view roast_id) {
  auto st = TRY(db.prepare("SELECT lot_id, -grams FROM stock_moves WHERE roast_id=?1 AND kind='roast' AND undone=0"));
  st.bind(1, roast_id);
  struct Taken {
    std::string lot_id;
    double grams = 0;
  };
  std::vector<Taken> taken;
  TRY(st.each_row([&]() -> AppStatus {
    db::Columns c(st);
    Taken t{c.text(0), c.real(1)};
    TRY(std::move(c).status());
    taken.push_back(std::move(t));
    return {};
  }));
  // No draw means an unknown cost, which is kept apart from a cost of 0.
  if (taken.empty()) return std::optional<double>{};

  double sum = 0;
  for (const auto& t : taken) {
    auto lot = TRY(stock::get_lot(db, t.lot_id));
    // One lot without a price leaves the whole roast without a cost, since a partial sum would
    // look like the full one.
    if (!lot.cost_per_kg) return std::optional<double>{};
    sum += t.grams / 1000 * *lot.cost_per_kg;
  }
  return std::optional<double>{stock::round2(sum)};
}

AppResult<std::optional<stock::RoastLot>> stock::roast_lot(const Db& db, std::string_view roast_id,
                                                         std::string_view date) {
  // Roast moves are negative grams: ascending order puts the lot that gave
  // the most first.
  auto st = TRY(db.prepare(
      "SELECT l.label, l.received_on, l.moisture, l.density, "
      "CAST(julianday(?2) - julianday(l.received_on) AS INTEGER) "
      "FROM stock_moves m JOIN lots l ON l.id=m.lot_id WHERE m.roast_id=?1 AND m.kind='roast' AND m.undone=0 "
      "ORDER BY m.grams LIMIT 1"));
  // SQLite's julianday gives NULL for text that is not a date, and the subtraction and the cast
  // pass that on, so the age is then empty while the other fields are still returned.
  st.bind(1, roast_id).bind(2, date);
  if (!TRY(st.step())) return std::optional<RoastLot>{};
  db::Columns c(st);
  RoastLot lot{c.text(0), c.text(1), c.opt_real(2), c.opt_real(3), c.opt_int64(4)};
  TRY(std::move(c).status());
  return std::optional<RoastLot>{std::move(lot)};
}

// ---- corrections, counts and undo ----

AppResult<std::vector<Lot>> stock::draw_order(const Db& db, std::string_view bean_id) {
  auto lots = TRY(stock::list_lots(db, std::string(bean_id), false));
  // The partition must be stable to keep the remaining lots oldest first: with C current, A, B, C
  // becomes C, A, B.
  std::stable_partition(lots.begin(), lots.end(), [](const Lot& lot) { return lot.current; });
  return lots;
}

// A change that rounds to zero returns before the closed check, so it succeeds on a closed lot
// too.
AppResult<Lot> stock::adjust_lot(Db& db, std::string_view id, double grams, std::string_view note) {
  const Lot lot = TRY(stock::get_lot(db, id));
  if (!std::isfinite(grams)) return err_of(AppError::invalid("重量要填数字"));
  TRY(bounds::grams_within(grams, "调整重量"));
  const double x = stock::round1(grams);
  if (x == 0) return lot;
  if (!lot.is_open()) return err_of(closed_lot());
  // The balance may fall below zero by the slack at most, which leaves room for rounding when a
  // lot is emptied.
  if (lot.left_g + x < -stock::kSlackG)
    return err_of(AppError::invalid(fmt::format("这一批只剩 {} g，扣不了 {} g", fmt_plain(lot.left_g), fmt_plain(-x))));
  TRY(bounds::total_within(kLotNoun, lot.left_g, x));
  TRY(stock::insert_move(db, lot, stock::kind::adjust, x, std::nullopt, unitext::trim(note), std::nullopt));
  return stock::get_lot(db, id);
}

// Turns the counted weight into a signed difference: 455 counted on a lot holding 480 writes -25.
// A count that matches the balance writes no move.
AppResult<Lot> stock::count_lot(Db& db, std::string_view id, double counted_g, std::string_view note) {
  const Lot lot = TRY(stock::get_lot(db, id));
  if (!std::isfinite(counted_g)) return err_of(AppError::invalid("重量要填数字"));
  const double counted = stock::round1(counted_g);
  if (counted < 0) return err_of(AppError::invalid("盘点重量要填 0 或更大的数"));
  TRY(bounds::grams_within(counted_g, "盘点重量"));
  // Checked before the difference is taken, so a closed lot is refused even when the count agrees
  // with it.
  if (!lot.is_open()) return err_of(closed_lot());
  const double d = stock::round1(counted - lot.left_g);
  if (d == 0) return lot;
  TRY(stock::insert_move(db, lot, stock::kind::count, d, std::nullopt, unitext::trim(note), std::nullopt));
  return stock::get_lot(db, id);
}

AppResult<std::uint64_t> stock::count_lots(Db& db, const std::vector<Count>& counts, std::string_view note) {
  // Holds all the counts together: an error in one entry returns before the commit, and the counts
  // before it are dropped too.
  auto tx = TRY(db.transaction());
  std::uint64_t changed = 0;
  for (const Count& count : counts) {
    // Read inside the loop, so a lot named twice is compared with the balance its first entry
    // left.
    const double before = TRY(stock::get_lot(db, count.id)).left_g;
    const double after = TRY(stock::count_lot(db, count.id, count.left_g, note)).left_g;
    // A difference within the slack does not add to the number, though its move is written.
    if (std::abs(after - before) > stock::kSlackG) ++changed;
  }
  TRY(tx.commit());
  return changed;
}

AppStatus stock::count_bean(Db& db, std::string_view bean_id, double grams) {
  if (!std::isfinite(grams)) return err_of(AppError::invalid("重量要填数字"));
  TRY(bounds::grams_within(grams, "库存"));
  const std::vector<Lot> lots = TRY(stock::draw_order(db, bean_id));
  // A negative weight is taken as zero here, where count_lot refuses it.
  const double target = std::max(stock::round1(grams), 0.0);
  auto tx = TRY(db.transaction());

  // Nothing is open to count onto, so the weight arrives as a new lot dated today at the bean's
  // own green price. This happens for a weight of zero as well.
  if (lots.empty()) {
    const Bean bean = TRY(beans::get_bean(db, bean_id));
    LotInput input;
    input.received_on = local_date::format(local_date::today());
    input.price_per_kg = bean.green_price;
    TRY(stock::add_lot(db, bean_id, input, target));
    return tx.commit();
  }

  double sum = 0;
  for (const Lot& lot : lots) sum += lot.left_g;
  // Negative balances are part of the sum. Lots at -20 and 100 with a target of 50 sum to 80, so
  // the change is -30.
  const double change = stock::round1(target - sum);
  if (change > 0) {
    TRY(stock::insert_move(db, lots.front(), stock::kind::count, change, std::nullopt, "", std::nullopt));
    return tx.commit();
  }
  // Takes the loss from the lots in draw order. Lots of 300 and 200 counted at 100 give a change
  // of -400, written as -300 and -100. The target is never below zero, so the lots with a positive
  // balance can cover the whole loss. A change of zero writes nothing.
  double rest = change;
  for (const Lot& lot : lots) {
    if (rest >= 0) break;
    const double take = stock::round1(std::min(-rest, std::max(lot.left_g, 0.0)));
    if (take <= 0) continue;
    TRY(stock::insert_move(db, lot, stock::kind::count, -take, std::nullopt, "", std::nullopt));
    rest = stock::round1(rest + take);
  }
  return tx.commit();
}

// The list is read once up front, so closing a lot does not disturb the loop. The outer
// transaction ties the closings together, and a bean without open lots succeeds with nothing
// written.
AppStatus stock::stop_stock(Db& db, std::string_view bean_id) {
  const auto lots = TRY(stock::list_lots(db, std::string(bean_id), false));
  auto tx = TRY(db.transaction());
  for (const Lot& lot : lots) TRY(stock::close_lot(db, lot.id));
  return tx.commit();
}

AppStatus stock::undo_move(Db& db, std::string_view id) {
  const ledger::Move move = TRY(ledger::move_to_undo(db, ledger::kGreen, id));
  const Lot lot = TRY(stock::get_lot(db, move.lot_id));
  const bool reopens = move.kind == stock::kind::close;
  // The only move of a closed lot that may be undone is its close, so its balance cannot shift
  // while it is archived.
  if (!lot.is_open() && !reopens) return err_of(AppError::invalid("这一批已经归档；先撤销归档再改。"));
  // Undoing subtracts the move's grams. With 3000 g left of a 5000 g receipt, undoing the receipt
  // would leave -2000 and is refused; undoing a roast's -200 adds 200.
  if (lot.left_g - move.grams < -stock::kSlackG)
    return err_of(AppError::invalid("这一批的豆子已经用掉一部分，撤销会变成负数；请改用盘点。"));
  // Undoing a negative move raises the balance, so the upper bound is checked as well.
  TRY(bounds::total_within(kLotNoun, lot.left_g, -move.grams));

  // The reversal and the reopening commit together, so a lot is not left closed with its beans
  // back in it.
  auto tx = TRY(db.transaction());
  TRY(ledger::reverse(db, ledger::kGreen, move, lot.bean_id));
  if (reopens) TRY(ledger::run(db, "UPDATE lots SET closed_at=NULL WHERE id=?1", lot.id));
  return tx.commit();
}

AppResult<std::vector<StockMove>> stock::list_moves(const Db& db, const std::optional<std::string>& bean_id,
                                                    const std::optional<std::string>& lot_id, std::int64_t limit) {
  // Ends before any WHERE, as the filters and the limit are handed to ledger::list_moves. The LEFT
  // JOINs keep moves whose bean or roast no longer exists, with an empty name or number.
  constexpr std::string_view kSelect =
      "SELECT m.id, m.lot_id, m.bean_id, b.name, l.label, l.received_on, m.created_at, m.kind, m.grams, "
      "m.roast_id, r.number, m.note, m.short_g, m.undoes, m.undone "
      "FROM stock_moves m JOIN lots l ON l.id=m.lot_id LEFT JOIN beans b ON b.id=m.bean_id "
      "LEFT JOIN roasts r ON r.id=m.roast_id";
  auto read = [](const sqlite::Statement& row) -> AppResult<StockMove> {
    db::Columns c(row);
    // Filled by position, so the order of the selected columns, of these reads and of StockMove's
    // fields must stay the same.
    StockMove m{c.text(0),        c.text(1),      c.text(2),     c.opt_text(3), c.text(4),
                c.text(5),        c.text(6),      c.text(7),     c.real(8),     c.opt_text(9),
                c.opt_int64(10),  c.text(11),     c.opt_real(12), c.opt_text(13), c.int64(14) != 0};
    TRY(std::move(c).status());
    return m;
  };
  return ledger::list_moves(db, kSelect, bean_id, lot_id, limit, read);
}

}  // namespace zuvod
