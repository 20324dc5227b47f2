// What a roast is started with: the bean, the plan and the batch, and the
// green coffee's facts the simulator heats by.
#pragma once

#include <optional>
#include <string>

#include "core/bean.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod {

// What a roast is started with.
struct RoastContext {
  std::optional<std::string> bean_id;
  std::optional<std::string> plan_id;
  std::optional<Plan> plan;
  double batch_g = 0;
  std::optional<FlavorTarget> flavor;
  std::optional<double> density;   // green density, g/L
  std::optional<double> moisture;  // green moisture, percent

  bool operator==(const RoastContext&) const = default;
};

}  // namespace zuvod

// Every key written (null when absent); reading needs batch_g, the others
// may be missing or null.
ZUVOD_JSON_CODEC(zuvod::RoastContext);
