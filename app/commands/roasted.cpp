/*
 * Passes the roasted-stock commands on to the store operations, filling in a few absent arguments
 * on the way. The store guard is an unnamed temporary in the calling statement, so the lock is let
 * go when that statement ends. The overview relies on this: it gathers its facts in one statement
 * and builds the answer in the next.
 */
#include "app/commands/roasted.h"

#include <chrono>

#include "app/commands/stock.h"
#include "app/store/local_date.h"
#include "app/state.h"
#include "app/store/roasted.h"
#include "app/store/roasted_overview.h"

namespace zuvod::commands {

AppResult<roasted::RoastedOverview> roasted_overview(AppState& state) {
  // Giving the guard a name here would keep the store locked through the build below, holding up
  // the commands that wait for it.
  auto facts =
      TRY(roasted::roasted_facts(*state.db.lock(), std::chrono::system_clock::now(), local_date::today()));
  return roasted::build_roasted_overview(facts);
}

AppResult<std::vector<roasted::RoastedLot>> roasted_lots(AppState& state, const std::optional<std::string>& bean_id,
                                                         std::optional<bool> all) {
  // An absent `all` counts as false.
  return roasted::roasted_lots(*state.db.lock(), bean_id, all.value_or(false));
}

AppStatus add_roasted(AppState& state, const std::string& roast_id, std::optional<double> roasted_g) {
  return roasted::add_roasted(*state.db.lock(), roast_id, roasted_g);
}

AppStatus skip_roasted(AppState& state, const std::string& roast_id) {
  // The store operation sets a flag either way; this command only ever sets it.
  return roasted::set_roasted_skipped(*state.db.lock(), roast_id, true);
}

AppStatus take_roasted(AppState& state, const std::string& bean_id, double grams, const std::string& reason,
                       const std::optional<std::string>& note, const std::optional<std::string>& lot_id) {
  // The store takes the reason before the grams, the reverse of this signature. An absent note is
  // stored no differently from an empty one, as both arrive as "".
  return roasted::take_roasted(*state.db.lock(), bean_id, reason, grams, note.value_or(""), lot_id);
}

AppStatus count_roasted(AppState& state, const std::string& id, double left_g, const std::optional<std::string>& note) {
  return roasted::count_roasted(*state.db.lock(), id, left_g, note.value_or(""));
}

AppResult<std::vector<roasted::RoastedMove>> roasted_moves(AppState& state, const std::optional<std::string>& bean_id,
                                                           const std::optional<std::string>& lot_id,
                                                           std::optional<std::int64_t> limit) {
  // The optional limit goes through moves_limit first, so the store is not handed the caller's raw
  // value.
  return roasted::roasted_moves(*state.db.lock(), bean_id, lot_id, moves_limit(limit));
}

AppStatus undo_roasted_move(AppState& state, const std::string& id) {
  return roasted::undo_roasted_move(*state.db.lock(), id);
}

AppStatus remove_roasted_lot(AppState& state, const std::string& id) {
  return roasted::remove_roasted_lot(*state.db.lock(), id);
}

AppStatus set_roasted_bean(AppState& state, const std::string& bean_id, const std::string& brew,
                           std::optional<std::int64_t> rest_days, std::optional<std::int64_t> peak_days,
                           std::optional<double> min_g) {
  // Absent days and grams are passed on as absent, not turned into 0, so the store can tell the
  // two apart. Rest and peak days share a type, so their order matters.
  return roasted::set_roasted_bean(*state.db.lock(), bean_id, brew, rest_days, peak_days, min_g);
}

AppStatus set_roasted_defaults(AppState& state, const roasted::RoastedDefaults& defaults) {
  return roasted::set_roasted_defaults(*state.db.lock(), defaults);
}

}  // namespace zuvod::commands
