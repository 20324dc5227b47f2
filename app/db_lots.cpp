// Green lots and the move ledger. A lot's figures are always sums over its
// moves; nothing here stores a balance.
#include <cmath>
#include <unordered_map>

#include "app/db.h"
#include "app/db_columns.h"
#include "app/records_beans.h"
#include "app/stock.h"

namespace zuvod {

namespace {

constexpr std::string_view kLotNoun = "这一批生豆";

AppError lot_not_found() { return AppError::not_found(std::string(kLotNoun)); }

// 0.1 g steps, and never a negative zero in the ledger.
double grams_of(double g) {
  // The rounded value is tested, not g itself: -0.04 rounds to -0.0, which compares equal to 0 and
  // is swapped for the plain 0.0.
  double r = stock::round1(g);
  return r == 0 ? 0.0 : r;
}

// read_lot takes these columns by position, so both must change together. The first sum counts
// only receive and opening moves that are not undone; the second takes the lot's moves of every
// kind, undone ones included, and gives what is left. A null ?1 lists every bean and a true ?2
// adds closed lots. The LEFT JOIN keeps a lot whose bean row is missing. Oldest first is an order
// pick_current depends on.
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

struct LotRow {
  Lot lot;
  std::optional<std::string> chosen;  // the bean's current_lot column
};

// Spreads the extra cost over the kilograms received: a price of 80 with 30 extra on 2000 g gives
// 80 + 30 / 2 = 95. Without a price there is no cost at all, even when the extra is known, and
// with nothing received the extra is left out rather than divided by zero.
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
  // One check covers all the column reads above, so the derived figures below are worked out only
  // from a row that was read whole.
  if (auto s = std::move(c).status(); !s) return err_of(std::move(s).error());

  lot.received_g = grams_of(received);
  lot.left_g = grams_of(left);
  // Takes the unrounded sum, so the 0.1 g rounding of received_g does not enter the cost.
  lot.cost_per_kg = cost_per_kg(lot.price_per_kg, lot.extra_cost, received);
  // Calendar dates have to become day counts before they can be subtracted: received on 1 March
  // and seen on 11 March gives 10. A date that does not parse leaves age_days at its initial
  // value, and a future date gives a negative age.
  if (auto day = stock::parse_day(lot.received_on))
    lot.age_days = (date::sys_days(today) - date::sys_days(*day)).count();
  return row;
}

// The lot of `open` (indexes into rows, listing order) that the bean draws
// from first: its chosen lot while that holds something, else the first lot
// holding something, else the chosen lot, else the newest.
std::size_t pick_current(const std::vector<LotRow>& rows, const std::vector<std::size_t>& open) {
  // open must not be empty. Any of its rows would do here, since all belong to one bean and carry
  // the same current_lot.
  const auto& chosen = rows[open.front()].chosen;
  // Stays empty when the chosen lot is not among the open ones, for example because it is closed;
  // the choice is then ignored.
  std::optional<std::size_t> named;
  if (chosen)
    for (std::size_t i : open)
      if (rows[i].lot.id == *chosen) named = i;
  // A remainder of kEmptyG or less counts as used up, and so does a negative balance.
  auto holds = [&](std::size_t i) { return rows[i].lot.left_g > stock::kEmptyG; };
  if (named && holds(*named)) return *named;
  for (std::size_t i : open)
    if (holds(i)) return i;
  if (named) return *named;
  // Listing order puts the latest received_on last, so the back is the newest open lot.
  return open.back();
}

// Marks exactly one open lot for each bean that has any; closed lots are never marked. The rows
// must hold all the open lots of each bean they mention, or the choice would be made among too
// few.
void mark_current(std::vector<LotRow>& rows) {
  std::unordered_map<std::string, std::vector<std::size_t>> open_by_bean;
  std::vector<std::string> beans;  // first-seen order, so the work is deterministic
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].lot.is_open()) continue;
    auto [it, fresh] = open_by_bean.try_emplace(rows[i].lot.bean_id);
    if (fresh) beans.push_back(rows[i].lot.bean_id);
    it->second.push_back(i);
  }
  // A bean enters the list only together with its first index, so pick_current never gets an empty
  // vector.
  for (const auto& bean : beans) rows[pick_current(rows, open_by_bean[bean])].lot.current = true;
}

}  // namespace

AppResult<std::vector<Lot>> Db::list_lots(const std::optional<std::string>& bean_id, bool closed) const {
  // Read once, so that every lot in the list is aged against the same day even if midnight passes
  // meanwhile.
  const auto today = stock::today_local();
  auto st = prepare(kListLots);
  if (!st) return err_of(std::move(st).error());
  st->bind(1, bean_id).bind(2, closed ? 1 : 0);
  auto rows = db::read_rows(*st, [&](const sqlite::Statement& row) { return read_lot(row, today); });
  if (!rows) return err_of(std::move(rows).error());
  // Has to run before the lots are moved out below: it reads their ids and weights, and the chosen
  // column lives only in LotRow.
  mark_current(*rows);
  std::vector<Lot> lots;
  lots.reserve(rows->size());
  for (auto& row : *rows) lots.push_back(std::move(row.lot));
  return lots;
}

// Looks up the bean first and then lists all its lots, because whether a lot is current depends on
// its siblings and cannot be told from one row.
AppResult<Lot> Db::get_lot(std::string_view id) const {
  auto st = prepare("SELECT bean_id FROM lots WHERE id=?1");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, id);
  auto found = st->step();
  if (!found) return err_of(std::move(found).error());
  if (!*found) return err_of(lot_not_found());
  auto bean_id = st->text(0);
  if (!bean_id) return err_of(std::move(bean_id).error());
  // Closed lots are included, so a closed lot can still be fetched by id; mark_current skips them,
  // so this does not change which lot is current.
  auto lots = list_lots(std::move(bean_id).value(), true);
  if (!lots) return err_of(std::move(lots).error());
  for (auto& lot : *lots)
    if (lot.id == id) return std::move(lot);
  return err_of(lot_not_found());
}

// Appends one signed entry to the ledger, positive for beans coming in and negative for beans
// going out, and returns its id. Only the lot's id and bean_id are read, which lets add_lot pass a
// Lot that is otherwise blank. It opens no transaction; callers that pair it with other writes
// hold their own.
AppResult<std::string> Db::insert_move(const Lot& lot, std::string_view kind, double grams,
                                       const std::optional<std::string>& roast_id, std::string_view note,
                                       std::optional<double> short_g) {
  std::string id = db::new_id();
  if (short_g) short_g = grams_of(*short_g);
  auto st = prepare(
      "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id,note,short_g) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
  if (!st) return err_of(std::move(st).error());
  st->bind_all(id, lot.id, lot.bean_id, db::now(), kind, grams_of(grams), roast_id, note, short_g);
  if (auto s = st->run(); !s) return err_of(std::move(s).error());
  return id;
}

// Writes the lot and its receive move in one transaction, because the weight exists only as a
// move: a lot saved alone would list as 0 g.
AppResult<Lot> Db::add_lot(std::string_view bean_id, const stock::LotInput& input, double received_g) {
  auto clean = stock::check_lot_input(input);
  if (!clean) return err_of(std::move(clean).error());
  // Must come before the sign test, since a NaN compares false with 0 and would pass it.
  if (!std::isfinite(received_g)) return err_of(AppError::invalid("重量要填数字"));
  // Rounding comes before the sign test, so -0.04 becomes 0 and is accepted while -0.06 becomes
  // -0.1 and is refused. A weight of 0 is allowed.
  const double grams = grams_of(received_g);
  if (grams < 0) return err_of(AppError::invalid("到货重量不能是负数"));
  if (auto bean = get_bean(bean_id); !bean) return err_of(std::move(bean).error());

  Lot lot;
  lot.id = db::new_id();
  lot.bean_id = std::string(bean_id);
  {
    auto tx = transaction();
    if (!tx) return err_of(std::move(tx).error());
    auto st = prepare(
        "INSERT INTO lots(id,bean_id,label,supplier,received_on,price_per_kg,extra_cost,moisture,density,note,"
        "created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
    if (!st) return err_of(std::move(st).error());
    const auto& in = *clean;
    st->bind_all(lot.id, lot.bean_id, in.label, in.supplier, in.received_on, in.price_per_kg, in.extra_cost,
                 in.moisture, in.density, in.note, db::now());
    if (auto s = st->run(); !s) return err_of(std::move(s).error());
    auto move = insert_move(lot, stock::kind::receive, grams, std::nullopt, "", std::nullopt);
    if (!move) return err_of(std::move(move).error());
    if (auto s = tx->commit(); !s) return err_of(std::move(s).error());
  }
  // Read back rather than filled in here, so the caller gets the summed weights, cost, age and
  // current mark as list_lots works them out.
  return get_lot(lot.id);
}

// Changes the descriptive fields and costs only. The bean and the received weight are not touched;
// the weight belongs to the moves.
AppResult<Lot> Db::edit_lot(std::string_view id, const stock::LotInput& input) {
  auto clean = stock::check_lot_input(input);
  if (!clean) return err_of(std::move(clean).error());
  auto st = prepare(
      "UPDATE lots SET label=?2, supplier=?3, received_on=?4, price_per_kg=?5, extra_cost=?6, moisture=?7, "
      "density=?8, note=?9 WHERE id=?1");
  if (!st) return err_of(std::move(st).error());
  const auto& in = *clean;
  st->bind_all(id, in.label, in.supplier, in.received_on, in.price_per_kg, in.extra_cost, in.moisture, in.density,
               in.note);
  if (auto s = st->run(); !s) return err_of(std::move(s).error());
  // SQLite counts matched rows even when the new values equal the old, so 0 means the id is
  // unknown, not that nothing differed.
  if (changes() == 0) return err_of(lot_not_found());
  return get_lot(id);
}

// Brings the balance to zero with a closing move, stamps the lot and drops it as a chosen lot, all
// in one transaction. With 120.5 g left the move is -120.5; with -3 it is +3. Closing a closed lot
// succeeds and writes nothing.
AppStatus Db::close_lot(std::string_view id) {
  auto lot = get_lot(id);
  if (!lot) return err_of(std::move(lot).error());
  if (!lot->is_open()) return {};

  auto tx = transaction();
  if (!tx) return err_of(std::move(tx).error());
  // Written even for 0 g, and for a negative balance it adds back what is missing.
  auto move = insert_move(*lot, stock::kind::close, -lot->left_g, std::nullopt, "", std::nullopt);
  if (!move) return err_of(std::move(move).error());
  auto closed = prepare("UPDATE lots SET closed_at=?2 WHERE id=?1");
  if (!closed) return err_of(std::move(closed).error());
  if (auto s = closed->bind_all(id, db::now()).run(); !s) return s;
  auto current = prepare("UPDATE beans SET current_lot=NULL WHERE current_lot=?1");
  if (!current) return err_of(std::move(current).error());
  if (auto s = current->bind_all(id).run(); !s) return s;
  return tx->commit();
}

AppStatus Db::delete_lot(std::string_view id) {
  auto roasted = prepare("SELECT COUNT(*) FROM stock_moves WHERE lot_id=?1 AND kind='roast'");
  if (!roasted) return err_of(std::move(roasted).error());
  roasted->bind(1, id);
  // COUNT yields a row even when nothing matches, so only a failure needs checking before the
  // column is read.
  auto row = roasted->step();
  if (!row) return err_of(std::move(row).error());
  auto count = roasted->int64(0);
  if (!count) return err_of(std::move(count).error());
  // A lot that fed a roast stays in the ledger, even after that roast was deleted.
  if (*count > 0) return err_of(AppError::invalid("这一批已经烘过，不能删除；用完了就点「用完归档」。"));

  std::int64_t deleted = 0;
  {
    auto tx = transaction();
    if (!tx) return err_of(std::move(tx).error());
    for (std::string_view sql : {"DELETE FROM stock_moves WHERE lot_id=?1", "DELETE FROM lots WHERE id=?1",
                                 "UPDATE beans SET current_lot=NULL WHERE current_lot=?1"}) {
      auto st = prepare(sql);
      if (!st) return err_of(std::move(st).error());
      if (auto s = st->bind_all(id).run(); !s) return s;
      // Taken right after this statement, because the UPDATE that follows replaces the count. It
      // is what tells an unknown id from a deleted lot once the transaction is over.
      if (sql.starts_with("DELETE FROM lots")) deleted = changes();
    }
    if (auto s = tx->commit(); !s) return s;
  }
  if (deleted == 0) return err_of(lot_not_found());
  return {};
}

}  // namespace zuvod
