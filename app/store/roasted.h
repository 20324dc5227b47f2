// Roasted coffee: the roasted lot that follows a roast's weighed outcome
// and bean, and the roasts the user keeps out of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/store/db.h"

namespace zuvod::roasted {

// Creates or follows the roast's roasted lot: its bean, green weight and
// a reweigh when the weighed amount changed. No lot is made for a roast
// without bean or weight, a skipped roast, or one older than 45 days.
AppStatus stock_roast(Db& db, std::string_view roast_id);

// Removes the roast's roasted lot with its moves and takes the roast off
// the skipped list; a roast without a lot is no error.
AppStatus return_roasted(Db& db, std::string_view roast_id);

// Roast ids never to be stocked automatically, oldest first.
AppResult<std::vector<std::string>> roasted_skipped(const Db& db);
AppStatus set_roasted_skipped(Db& db, std::string_view roast_id, bool skip);

}  // namespace zuvod::roasted
