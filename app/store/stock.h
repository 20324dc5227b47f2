// Green coffee held as lots in the store. What a lot holds is never stored:
// every change is a signed move in the ledger (table stock_moves) and a lot's
// figures are sums over its moves. The records and pure helpers are in
// stock_records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/stock_records.h"

namespace zuvod::stock {

// The lot a roast drew the most green coffee from, as the prompts quote it.
struct RoastLot {
  std::string label;
  std::string received_on;
  std::optional<double> moisture;
  std::optional<double> density;
  std::optional<std::int64_t> age_days;  // to the day asked for; none when that day is not a date
};

// Green lots. Figures are sums over the move ledger, never stored.
// A checked lot with its "receive" move; the new lot as listed.
AppResult<Lot> add_lot(Db& db, std::string_view bean_id, const LotInput& input, double received_g);

// Replaces the eight descriptive fields; open or closed lots alike.
AppResult<Lot> edit_lot(Db& db, std::string_view id, const LotInput& input);

// Open or closed; NotFound "这一批生豆".
AppResult<Lot> get_lot(const Db& db, std::string_view id);

// One bean's lots (none: all beans), closed ones only when `closed`;
// ordered by received_on, then created_at, each bean's current lot flagged.
AppResult<std::vector<Lot>> list_lots(const Db& db, const std::optional<std::string>& bean_id, bool closed);

// Writes off what is left and archives the lot; a closed lot is left alone.
AppStatus close_lot(Db& db, std::string_view id);

// Removes a lot that never fed a roast, with all its moves.
AppStatus delete_lot(Db& db, std::string_view id);

// The one way a move is written: grams and short_g rounded to 0.1 g, no
// checks, no transaction of its own. Returns the move's id.
AppResult<std::string> insert_move(Db& db, const Lot& lot, std::string_view kind, double grams,
                                   const std::optional<std::string>& roast_id, std::string_view note,
                                   std::optional<double> short_g);

// Takes a roast's green grams from the bean's open lots, current lot
// first, then oldest first; a shortage is recorded as short_g on the last
// move. A roast draws once: nothing is written when any 'roast' move
// (undone or not) already carries its id. All its moves or none.
AppStatus take_for_roast(Db& db, std::string_view bean_id, const std::optional<std::string>& roast_id, double grams);

// Gives a deleted roast's beans back by undoing its live 'roast' moves;
// a move that cannot be undone (its lot closed since) is printed and
// skipped. Fails only when the moves cannot be listed.
AppStatus return_roast(Db& db, std::string_view roast_id);

// What the roast's live draw cost, to 0.01; none without a draw or when
// a lot of it has no price.
AppResult<std::optional<double>> roast_green_cost(const Db& db, std::string_view roast_id);

// The lot the roast took the most green coffee from (undone moves do not
// count), its age counted to `date` ("%Y-%m-%d"); none when the roast drew
// on no lot.
AppResult<std::optional<RoastLot>> roast_lot(const Db& db, std::string_view roast_id, std::string_view date);

// ---- corrections, counts and undo ----

// The bean's open lots as roasts and whole-bean counts take from them: the
// lot flagged current in front, the others oldest first.
AppResult<std::vector<Lot>> draw_order(const Db& db, std::string_view bean_id);

// A signed correction of an open lot, refused when it would take more than
// the lot holds; the lot read again. A change that rounds to 0 writes nothing.
AppResult<Lot> adjust_lot(Db& db, std::string_view id, double grams, std::string_view note);

// A stock-taking of one open lot: the difference to what it holds becomes a
// 'count' move; the lot read again.
AppResult<Lot> count_lot(Db& db, std::string_view id, double counted_g, std::string_view note);

// Several lots counted at once, all or none; how many lots changed.
AppResult<std::uint64_t> count_lots(Db& db, const std::vector<Count>& counts, std::string_view note);

// A stock-taking of the bean as a whole: the difference to what its open
// lots hold goes onto them as 'count' moves in draw order (a gain onto the
// first lot); without an open lot a new lot is received with the grams.
// All its moves or none.
AppStatus count_bean(Db& db, std::string_view bean_id, double grams);

// Ends stock keeping for the bean: closes its open lots, oldest first, all
// of them or none.
AppStatus stop_stock(Db& db, std::string_view bean_id);

// Reverses one move with an 'undo' move of the opposite grams and marks it
// undone; undoing a lot's 'close' move reopens the lot. Refused for an undo,
// a move already undone, a move of a closed lot other than its close, and a
// reversal that would leave the lot below zero.
AppStatus undo_move(Db& db, std::string_view id);

// The moves, newest first (insertion order within one second), of one bean
// and/or lot or of all; at most `limit`.
AppResult<std::vector<StockMove>> list_moves(const Db& db, const std::optional<std::string>& bean_id,
                                             const std::optional<std::string>& lot_id, std::int64_t limit);

}  // namespace zuvod::stock
