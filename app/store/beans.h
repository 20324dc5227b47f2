// Bean records in the store: the bean list is the only way a Bean is built,
// so a single bean is always worked out by the same rule as the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/db.h"
#include "core/bean.h"
#include "core/calibration.h"

namespace zuvod::beans {

// Beans that are not archived, with their roast counts and open-lot figures;
// most recently roasted (else updated) first. One unreadable bean fails all.
AppResult<std::vector<Bean>> list_beans(const Db& db);
// The same list figured from open lots the caller has already read.
AppResult<std::vector<Bean>> list_beans(const Db& db, const std::vector<Lot>& open_lots);

// As listed; NotFound "豆子" when absent or archived.
AppResult<Bean> get_bean(const Db& db, std::string_view id);

// Creates a bean when no id is given, else replaces its info; an absent or
// archived bean is NotFound "豆子" and nothing is written.
AppResult<Bean> save_bean(Db& db, const std::optional<std::string>& id, const BeanInfo& info);

// Also writes the price to the bean's current lot; all or nothing.
AppStatus set_green_price(Db& db, std::string_view id, std::optional<double> price_per_kg);

// Hides the bean from every lookup; an unknown id is no error.
AppStatus archive_bean(Db& db, std::string_view id);

// A missing bean is no error: nothing changes.
AppStatus set_bean_calibration(Db& db, std::string_view id, const CalibrationState& state);

}  // namespace zuvod::beans
