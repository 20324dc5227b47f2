// What the green and the roasted move ledgers keep alike: a move is never
// changed, only reversed by an 'undo' move of the opposite grams; moves are
// listed newest first; a lot leaves only together with its moves. The
// subjects (stock.h, roasted.h) add their own checks around these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "app/store/columns.h"
#include "app/store/db.h"

namespace zuvod::ledger {

struct Ledger {
  std::string_view moves;      // the move table
  std::string_view lots;       // the lot table its lot_id names
  std::string_view tag;        // the column an undo move copies from the move it reverses
  std::string_view move_noun;  // NotFound's noun for a move
};

inline constexpr Ledger kGreen{"stock_moves", "lots", "roast_id", "这条库存记录"};
inline constexpr Ledger kRoasted{"roasted_moves", "roasted_lots", "reason", "这条熟豆记录"};

// A statement whose one parameter ?1 is an id, run once.
AppStatus run(Db& db, std::string_view sql, std::string_view id);

// The one number a statement with the id as ?1 counts.
AppResult<std::int64_t> count(const Db& db, std::string_view sql, std::string_view id);

struct Move {
  std::string id;
  std::string lot_id;
  std::string bean_id;
  std::string kind;
  double grams = 0;
  std::optional<std::string> tag;
};

// The move as an undo reads it; refused when it is undone already or is
// itself an undo. NotFound with the ledger's noun.
AppResult<Move> move_to_undo(const Db& db, const Ledger& ledger, std::string_view id);

// Writes the 'undo' move of `move` (its lot, the bean given, the opposite
// grams to 0.1 g, its tag) and marks it undone, both or neither.
AppStatus reverse(Db& db, const Ledger& ledger, const Move& move, std::string_view bean_id);

// Deletes the lot and its moves; false (nothing deleted) when no lot has
// the id. The caller holds the transaction.
AppResult<bool> delete_lot(Db& db, const Ledger& ledger, std::string_view lot_id);

// The tail every move listing shares, on moves aliased m: one bean and/or
// lot or all, newest first (insertion order within one second), at most ?3.
inline constexpr std::string_view kMoveFilter =
    "WHERE (?1 IS NULL OR m.bean_id=?1) AND (?2 IS NULL OR m.lot_id=?2) "
    "ORDER BY m.created_at DESC, m.rowid DESC LIMIT ?3";

// The moves `select` (columns and joins) reads under kMoveFilter, each read
// by `read`.
template <class Read>
auto list_moves(const Db& db, std::string_view select, const std::optional<std::string>& bean_id,
                const std::optional<std::string>& lot_id, std::int64_t limit, Read&& read)
    -> decltype(db::read_rows(std::declval<sqlite::Statement&>(), read)) {
  auto st = TRY(db.prepare(fmt::format("{} {}", select, kMoveFilter)));
  st.bind(1, bean_id).bind(2, lot_id).bind(3, limit);
  return db::read_rows(st, read);
}

}  // namespace zuvod::ledger
