/*
 * Ties JSON keys to the members of the bean, lot snapshot and plan version records, and takes the
 * snapshot. The order in each table is the key order of the text db::write_json makes. PlanLot::of
 * starts from a Bean whose current lot is already chosen, and its result has the type
 * PlanRecord::lot holds.
 */
#include "app/store/bean_records.h"

namespace zuvod::json {

template <>
struct Record<Bean> {
  static constexpr std::string_view name = "Bean";
  static constexpr auto fields = std::make_tuple(
      field("id", &Bean::id), field("info", &Bean::info), field("calibration", &Bean::calibration),
      field("created_at", &Bean::created_at), field("updated_at", &Bean::updated_at),
      field("roast_count", &Bean::roast_count), field("last_roast_at", &Bean::last_roast_at, Need::Optional),
      field("stock_g", &Bean::stock_g, Need::Optional), field("green_price", &Bean::green_price, Need::Optional),
      field("low_stock_g", &Bean::low_stock_g, Need::Optional), field("lot", &Bean::lot, Need::Optional));
};

// label carries no Need, so a snapshot must have that key to be read, even when its text is empty.
template <>
struct Record<PlanLot> {
  static constexpr std::string_view name = "PlanLot";
  static constexpr auto fields = std::make_tuple(
      field("lot_id", &PlanLot::lot_id, Need::Optional), field("label", &PlanLot::label),
      field("received_on", &PlanLot::received_on, Need::Optional),
      field("moisture", &PlanLot::moisture, Need::Optional), field("density", &PlanLot::density, Need::Optional));
};

template <>
struct Record<PlanRecord> {
  static constexpr std::string_view name = "PlanRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &PlanRecord::id), field("bean_id", &PlanRecord::bean_id), field("version", &PlanRecord::version),
      field("created_at", &PlanRecord::created_at), field("flavor", &PlanRecord::flavor),
      field("batch_g", &PlanRecord::batch_g), field("base_plan", &PlanRecord::base_plan),
      field("plan", &PlanRecord::plan), field("note", &PlanRecord::note),
      field("lot", &PlanRecord::lot, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Bean)
ZUVOD_JSON_RECORD(zuvod::PlanLot)
ZUVOD_JSON_RECORD(zuvod::PlanRecord)

namespace zuvod {

PlanLot PlanLot::of(const Bean& bean) {
  // Merged before the split below, so a bean at 11 % moisture whose lot states none still gives
  // 11.
  BeanInfo info = stock::roast_info(bean.info, bean.lot);
  PlanLot out;
  // Without a current lot the id and date stay absent and the label stays empty; the bean may
  // still have open lots, none of them current.
  if (bean.lot) {
    out.lot_id = bean.lot->id;
    out.label = bean.lot->label;
    out.received_on = bean.lot->received_on;
  }
  out.moisture = info.moisture;
  out.density = info.density;
  return out;
}

}  // namespace zuvod
