/*
 * Maps a roast's starting context to and from JSON through one table of fields; batch_g is the
 * only entry without Need::Optional, so a document that lacks it is refused.
 */
#include "app/devices/roast_context.h"

namespace zuvod::json {

template <>
struct Record<RoastContext> {
  static constexpr std::string_view name = "RoastContext";
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &RoastContext::bean_id, Need::Optional), field("plan_id", &RoastContext::plan_id, Need::Optional),
      field("plan", &RoastContext::plan, Need::Optional), field("batch_g", &RoastContext::batch_g),
      field("flavor", &RoastContext::flavor, Need::Optional), field("density", &RoastContext::density, Need::Optional),
      field("moisture", &RoastContext::moisture, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::RoastContext)
