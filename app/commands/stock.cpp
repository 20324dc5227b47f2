/*
 * Carries the green-stock commands to the store operations of the same purpose. Most functions
 * lock the database in the argument list of the store call, so the guard is a temporary that lasts
 * until that call has returned and its result is built. What is decided here is small: defaults
 * for absent arguments, the bounds of the move list, and the clock reading that the overview is
 * based on.
 */
#include "app/commands/stock.h"

#include <algorithm>
#include <chrono>

#include "app/state.h"
#include "app/store/stock.h"

namespace zuvod::commands {

namespace {

constexpr std::int64_t kFewestMoves = 1;
constexpr std::int64_t kMostMoves = 5000;

}  // namespace

// Clamps a given limit into 1 to 5000 and uses the default only when none is given: 0 or -5
// becomes 1, 9000 becomes 5000, and none becomes 200.
std::int64_t moves_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp(*limit, kFewestMoves, kMostMoves) : kDefaultMoves;
}

AppResult<stock::StockOverview> stock_overview(AppState& state) {
  // The lock guard ends with this statement, so facts must hold all that the build step needs;
  // that step gets no database.
  auto facts = TRY(stock::stock_facts(*state.db.lock(), std::chrono::system_clock::now()));
  return stock::build_stock_overview(facts);
}

AppResult<std::vector<Lot>> list_lots(AppState& state, const std::optional<std::string>& bean_id,
                                      std::optional<bool> closed) {
  // An absent flag means the same as false.
  return stock::list_lots(*state.db.lock(), bean_id, closed.value_or(false));
}

AppResult<Lot> add_lot(AppState& state, const std::string& bean_id, const LotInput& lot, double received_g) {
  return stock::add_lot(*state.db.lock(), bean_id, lot, received_g);
}

AppResult<Lot> edit_lot(AppState& state, const std::string& id, const LotInput& lot) {
  return stock::edit_lot(*state.db.lock(), id, lot);
}

AppStatus close_lot(AppState& state, const std::string& id) { return stock::close_lot(*state.db.lock(), id); }

AppStatus delete_lot(AppState& state, const std::string& id) { return stock::delete_lot(*state.db.lock(), id); }

AppResult<Lot> count_lot(AppState& state, const std::string& id, double left_g, const std::optional<std::string>& note) {
  // An absent note is passed as empty text, so the store operation cannot tell the two apart. The
  // other counting and adjusting commands do the same.
  return stock::count_lot(*state.db.lock(), id, left_g, note.value_or(""));
}

AppResult<std::uint64_t> count_lots(AppState& state, const std::vector<Count>& counts,
                                    const std::optional<std::string>& note) {
  return stock::count_lots(*state.db.lock(), counts, note.value_or(""));
}

AppResult<Lot> adjust_lot(AppState& state, const std::string& id, double grams, const std::optional<std::string>& note) {
  return stock::adjust_lot(*state.db.lock(), id, grams, note.value_or(""));
}

AppResult<std::vector<StockMove>> stock_moves(AppState& state, const std::optional<std::string>& bean_id,
                                              const std::optional<std::string>& lot_id,
                                              std::optional<std::int64_t> limit) {
  return stock::list_moves(*state.db.lock(), bean_id, lot_id, moves_limit(limit));
}

AppStatus undo_stock_move(AppState& state, const std::string& id) { return stock::undo_move(*state.db.lock(), id); }

AppStatus set_low_stock(AppState& state, const std::string& bean_id, std::optional<double> low_g) {
  // A none is passed on as none and not turned into 0, which leaves the store operation able to
  // tell "no threshold" from a threshold of zero.
  return stock::set_low_stock(*state.db.lock(), bean_id, low_g);
}

AppStatus set_current_lot(AppState& state, const std::string& bean_id, const std::optional<std::string>& lot_id) {
  return stock::set_current_lot(*state.db.lock(), bean_id, lot_id);
}

AppResult<std::optional<double>> roast_green_cost(AppState& state, const std::string& id) {
  return stock::roast_green_cost(*state.db.lock(), id);
}

}  // namespace zuvod::commands
