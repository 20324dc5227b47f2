// The roast record commands: the roast history, one roast, its cupping and
// outcome, its bean link and deleting it. Every command holds the database
// lock once for its whole body and never the engine lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "app/store/roast_records.h"
#include "core/json.h"

namespace zuvod::commands {

struct AppState;

// The history rows (RoastRow), written as the reply's text while they are read.
AppResult<json::Text> list_roasts(AppState& state, const std::optional<std::string>& bean_id);
// The roast record's reply, its stored lists passed on as they stand.
AppResult<json::Text> get_roast(AppState& state, const std::string& id);
AppStatus save_cupping(AppState& state, const std::string& id, const json::Value& cupping);
// The weighed result, numbers that are not above 0 dropped, notes trimmed;
// refused when the roasted weight exceeds the green weight. Answers the
// roast as get_roast does.
AppResult<json::Text> save_outcome(AppState& state, const std::string& id, Outcome outcome);
// Moves a roast to another bean (none unlinks it); refused for a roast that
// followed a plan or whose calibration was adopted. Answers the roast as
// get_roast does.
AppResult<json::Text> link_roast_bean(AppState& state, const std::string& id,
                                      const std::optional<std::string>& bean_id);
// Gives the roast's green and roasted stock back and deletes it, all or
// nothing: when the delete fails, the stock stays as it was. A stock step
// that fails alone is printed and the roast is still deleted.
AppStatus delete_roast(AppState& state, const std::string& id);

// The outcome as it is stored.
Outcome clean_outcome(Outcome outcome);

}  // namespace zuvod::commands
