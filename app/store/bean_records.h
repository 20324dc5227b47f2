// Beans and plan versions as the store gives them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/store/stock_records.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json.h"
#include "core/plan.h"

namespace zuvod {

// A bean as listed: its description and calibration with the figures worked
// out from its roasts and open lots. Only built by beans::list_beans; never read
// back from JSON.
struct Bean {
  std::string id;
  BeanInfo info;  // the bean's name is info.name
  CalibrationState calibration;
  std::string created_at;
  std::string updated_at;
  std::int64_t roast_count = 0;
  std::optional<std::string> last_roast_at;
  std::optional<double> stock_g;      // over the open lots, to 0.1 g; absent without an open lot
  std::optional<double> green_price;  // the current lot's landed cost when known, else the bean's own
  std::optional<double> low_stock_g;
  std::optional<LotBrief> lot;  // the current open lot

  bool operator==(const Bean&) const = default;
};

// The green lot a plan version was made for.
struct PlanLot {
  std::optional<std::string> lot_id;  // absent when the bean had no current lot
  std::string label;
  std::optional<std::string> received_on;
  std::optional<double> moisture;  // the lot's when it has one, else the bean's
  std::optional<double> density;   // likewise

  // The snapshot for a bean's current lot, or for the bean alone.
  static PlanLot of(const Bean& bean);
  bool operator==(const PlanLot&) const = default;
};

// One stored version of a bean's roast plan.
struct PlanRecord {
  std::string id;
  std::string bean_id;
  std::int64_t version = 0;  // 1, 2, 3 … per bean
  std::string created_at;
  FlavorTarget flavor;
  double batch_g = 0;
  Plan base_plan;  // as made, before calibration
  Plan plan;       // the plan to roast
  std::string note;
  std::optional<PlanLot> lot;  // absent when none was taken or it cannot be read

  bool operator==(const PlanRecord&) const = default;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::Bean);
ZUVOD_JSON_CODEC(zuvod::PlanLot);
ZUVOD_JSON_CODEC(zuvod::PlanRecord);
