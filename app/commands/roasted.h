// The roasted-stock commands: each holds the database lock for its one
// store operation and never the engine lock. Arguments are passed on as
// they come; the store operations check and trim them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/roasted_records.h"

namespace zuvod::commands {

struct AppState;

// Read under the lock, worked out after releasing it.
AppResult<roasted::RoastedOverview> roasted_overview(AppState& state);

AppResult<std::vector<roasted::RoastedLot>> roasted_lots(AppState& state, const std::optional<std::string>& bean_id,
                                                         std::optional<bool> all);
AppStatus add_roasted(AppState& state, const std::string& roast_id, std::optional<double> roasted_g);
AppStatus skip_roasted(AppState& state, const std::string& roast_id);
AppStatus take_roasted(AppState& state, const std::string& bean_id, double grams, const std::string& reason,
                       const std::optional<std::string>& note, const std::optional<std::string>& lot_id);
AppStatus count_roasted(AppState& state, const std::string& id, double left_g, const std::optional<std::string>& note);
AppResult<std::vector<roasted::RoastedMove>> roasted_moves(AppState& state, const std::optional<std::string>& bean_id,
                                                           const std::optional<std::string>& lot_id,
                                                           std::optional<std::int64_t> limit);
AppStatus undo_roasted_move(AppState& state, const std::string& id);
AppStatus remove_roasted_lot(AppState& state, const std::string& id);
AppStatus set_roasted_bean(AppState& state, const std::string& bean_id, const std::string& brew,
                           std::optional<std::int64_t> rest_days, std::optional<std::int64_t> peak_days,
                           std::optional<double> min_g);
AppStatus set_roasted_defaults(AppState& state, const roasted::RoastedDefaults& defaults);

}  // namespace zuvod::commands
