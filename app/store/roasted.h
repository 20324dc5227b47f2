// Roasted coffee held per roast. A weighed roast becomes one roasted lot and
// every change is a signed roasted move; what a lot holds is the sum of its
// moves, never stored. Also the rest and peak settings and the listing of
// lots with their freshness. The records are in roasted_records.h.
#pragma once

#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "app/store/roasted_records.h"

namespace zuvod::roasted {

// ---- lots and their building blocks ----

// The one way a roasted move is written (grams to 0.1 g); no checks, no
// transaction of its own.
AppStatus insert_roasted_move(Db& db, std::string_view lot_id, std::string_view bean_id, std::string_view kind,
                              std::string_view reason, double grams, std::string_view note);

// Grams left in the lot (all its moves), to 0.1 g; 0 for an unknown lot.
AppResult<double> roasted_left_g(const Db& db, std::string_view lot_id);
// What the lot was booked with: its live roast and reweigh moves, unrounded.
AppResult<double> roasted_total_g(const Db& db, std::string_view lot_id);

// Roast ids never to be stocked automatically, oldest first, at most 500.
AppResult<std::vector<std::string>> roasted_skipped(const Db& db);
AppStatus set_roasted_skipped(Db& db, std::string_view roast_id, bool skip);

// Creates or follows the roast's roasted lot: its bean, green weight and
// a reweigh when the weighed amount changed. No lot is made for a roast
// without bean or weight, a skipped roast, or one older than 45 days.
AppStatus stock_roast(Db& db, std::string_view roast_id);

// Puts a roast into stock by hand, with a new weight or the stored one;
// takes it off the skipped list first.
AppStatus add_roasted(Db& db, std::string_view roast_id, std::optional<double> roasted_g);

// Removes the roast's roasted lot with its moves and takes the roast off
// the skipped list; a roast without a lot is no error.
AppStatus return_roasted(Db& db, std::string_view roast_id);

// Takes a lot nothing has gone out of off stock; its roast is skipped.
AppStatus remove_roasted_lot(Db& db, std::string_view lot_id);

// ---- moves ----

// Coffee out for a reason: from the named lot, or the bean's lots oldest
// first. All its moves or none.
AppStatus take_roasted(Db& db, std::string_view bean_id, std::string_view reason, double grams,
                       std::string_view note, const std::optional<std::string>& lot_id);

// A stock-taking of one lot; counting to what it holds writes nothing.
AppStatus count_roasted(Db& db, std::string_view lot_id, double counted_g, std::string_view note);

// Newest first (insertion order within one second); at most `limit`.
AppResult<std::vector<RoastedMove>> roasted_moves(const Db& db, const std::optional<std::string>& bean_id,
                                                  const std::optional<std::string>& lot_id, std::int64_t limit);

// Reverses an out, count or reweigh move; refused for a roast or undo move,
// a move already undone and a reversal below zero.
AppStatus undo_roasted_move(Db& db, std::string_view id);

// ---- freshness and settings ----

// Rest and peak days are 0 to kLongestDays (peak at least 1), in the
// defaults and in a bean's own settings alike.
inline constexpr std::int64_t kLongestDays = 180;

// Unreadable or missing settings give the built-in defaults.
AppResult<RoastedDefaults> roasted_defaults(const Db& db);
AppStatus set_roasted_defaults(Db& db, const RoastedDefaults& defaults);

// Every bean's own settings, archived beans included.
AppResult<BeanSettingsMap> bean_settings(const Db& db);
AppStatus set_roasted_bean(Db& db, std::string_view bean_id, std::string_view brew,
                           std::optional<std::int64_t> rest_days, std::optional<std::int64_t> peak_days,
                           std::optional<double> min_g);

// One bean's lots (none: all beans), oldest first; lots holding 0.5 g or
// less only when `all`. Ages count to `today`.
AppResult<std::vector<RoastedLot>> roasted_lots(const Db& db, const std::optional<std::string>& bean_id, bool all,
                                                date::year_month_day today);
AppResult<std::vector<RoastedLot>> roasted_lots(const Db& db, const std::optional<std::string>& bean_id, bool all);

}  // namespace zuvod::roasted
