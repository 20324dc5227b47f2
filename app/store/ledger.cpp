/*
 * Serves both ledgers with one set of statements: table and column names from the Ledger are
 * formatted into the SQL, since SQLite cannot bind identifiers, while ids are bound as values. An
 * undo takes two calls: move_to_undo reads and vets the move, then reverse writes from that copy
 * without checking it again.
 */
#include "app/store/ledger.h"

#include "app/store/stock_records.h"

namespace zuvod::ledger {

AppStatus run(Db& db, std::string_view sql, std::string_view id) {
  auto st = TRY(db.prepare(sql));
  return st.bind_all(id).run();
}

AppResult<std::int64_t> count(const Db& db, std::string_view sql, std::string_view id) {
  auto st = TRY(db.prepare(sql));
  st.bind(1, id);
  TRY(st.step());
  return st.int64(0);
}

AppResult<Move> move_to_undo(const Db& db, const Ledger& ledger, std::string_view id) {
  auto st = TRY(db.prepare(
      fmt::format("SELECT lot_id, bean_id, kind, grams, {}, undone FROM {} WHERE id=?1", ledger.tag, ledger.moves)));
  st.bind(1, id);
  if (!TRY(st.step())) return err_of(AppError::not_found(std::string(ledger.move_noun)));
  db::Columns c(st);
  Move move{std::string(id), c.text(0), c.text(1), c.text(2), c.real(3), c.opt_text(4)};
  const bool undone = c.int64(5) != 0;
  // Comes before both refusals, because undone and kind mean nothing until every column has read.
  TRY(std::move(c).status());
  if (undone) return err_of(AppError::invalid("这条已经撤销过了"));
  if (move.kind == stock::kind::undo) return err_of(AppError::invalid("撤销记录本身不能再撤销"));
  return move;
}

AppStatus reverse(Db& db, const Ledger& ledger, const Move& move, std::string_view bean_id) {
  auto tx = TRY(db.transaction());
  auto insert = TRY(db.prepare(fmt::format(
      "INSERT INTO {}(id,lot_id,bean_id,created_at,kind,grams,{},undoes) VALUES(?1,?2,?3,?4,'undo',?5,?6,?7)",
      ledger.moves, ledger.tag)));
  // A move of -250 g gets an undo of +250 g, so the pair sums to zero.
  insert.bind_all(db::new_id(), move.lot_id, bean_id, db::now(), stock::round1(-move.grams), move.tag, move.id);
  TRY(insert.run());
  TRY(run(db, fmt::format("UPDATE {} SET undone=1 WHERE id=?1", ledger.moves), move.id));
  return tx.commit();
}

AppResult<bool> delete_lot(Db& db, const Ledger& ledger, std::string_view lot_id) {
  TRY(run(db, fmt::format("DELETE FROM {} WHERE lot_id=?1", ledger.moves), lot_id));
  TRY(run(db, fmt::format("DELETE FROM {} WHERE id=?1", ledger.lots), lot_id));
  // Counts only the latest statement, so the lot's delete must stay last; otherwise a lot without
  // moves would give false.
  return db.changes() > 0;
}

}  // namespace zuvod::ledger
