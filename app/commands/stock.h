// The green-stock commands: each holds the database lock for its one store
// operation and never the engine lock. Arguments are passed on as they
// come; the store operations check and round them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/stock_overview.h"
#include "app/store/stock_records.h"

namespace zuvod::commands {

struct AppState;

// The page's list limit when none is given, and its bounds.
inline constexpr std::int64_t kDefaultMoves = 200;
std::int64_t moves_limit(std::optional<std::int64_t> limit);

// Read under the lock, worked out after releasing it.
AppResult<stock::StockOverview> stock_overview(AppState& state);

AppResult<std::vector<Lot>> list_lots(AppState& state, const std::optional<std::string>& bean_id,
                                      std::optional<bool> closed);
AppResult<Lot> add_lot(AppState& state, const std::string& bean_id, const LotInput& lot, double received_g);
AppResult<Lot> edit_lot(AppState& state, const std::string& id, const LotInput& lot);
AppStatus close_lot(AppState& state, const std::string& id);
AppStatus delete_lot(AppState& state, const std::string& id);
AppResult<Lot> count_lot(AppState& state, const std::string& id, double left_g, const std::optional<std::string>& note);
AppResult<std::uint64_t> count_lots(AppState& state, const std::vector<Count>& counts,
                                    const std::optional<std::string>& note);
AppResult<Lot> adjust_lot(AppState& state, const std::string& id, double grams, const std::optional<std::string>& note);
AppResult<std::vector<StockMove>> stock_moves(AppState& state, const std::optional<std::string>& bean_id,
                                              const std::optional<std::string>& lot_id,
                                              std::optional<std::int64_t> limit);
AppStatus undo_stock_move(AppState& state, const std::string& id);
AppStatus set_low_stock(AppState& state, const std::string& bean_id, std::optional<double> low_g);
AppStatus set_current_lot(AppState& state, const std::string& bean_id, const std::optional<std::string>& lot_id);
AppResult<std::optional<double>> roast_green_cost(AppState& state, const std::string& id);

}  // namespace zuvod::commands
