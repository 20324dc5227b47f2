// A bean's plan versions in the store.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/bean_records.h"
#include "app/store/db.h"
#include "core/plan.h"

namespace zuvod::plans {

// A bean's plan versions, newest first.
AppResult<std::vector<PlanRecord>> list_plans(const Db& db, std::string_view bean_id);

// Nothing when the bean has no plan.
AppResult<std::optional<PlanRecord>> latest_plan(const Db& db, std::string_view bean_id);

// NotFound "方案" when absent.
AppResult<PlanRecord> get_plan(const Db& db, std::string_view id);

// The highest version a plan is given; a restore takes none above it, so
// every backup the program writes restores.
inline constexpr std::int64_t kLargestVersion = std::numeric_limits<std::int32_t>::max();

// Stores the bean's next version with a snapshot of its current lot.
// Invalid once the bean's highest version is kLargestVersion.
AppResult<PlanRecord> insert_plan(Db& db, std::string_view bean_id, const FlavorTarget& flavor, double batch_g,
                                  const Plan& base_plan, const Plan& plan, std::string_view note);

// Replaces the version's plan and, when given, its note; all or nothing.
AppResult<PlanRecord> update_plan(Db& db, std::string_view id, const Plan& plan,
                                  const std::optional<std::string>& note);

}  // namespace zuvod::plans
