/*
 * Maps the roasted-stock records to JSON and works out a bean's effective rest and peak days. Each
 * Record specialization pairs JSON keys with struct members in a constexpr tuple, and the macros
 * after them tie those descriptions to the codecs the header declares. The larger records nest the
 * smaller ones, so a change to the lot's fields also shows inside a bean and the overview.
 * BeanSettings has no description here and serves only as input to the two functions at the end.
 */
#include "app/store/roasted_records.h"

namespace zuvod::json {

using namespace zuvod::roasted;

template <>
struct Record<RoastedDefaults> {
  using T = RoastedDefaults;
  static constexpr std::string_view name = "RoastedDefaults";
  // These three use Need::Default rather than Need::Optional because the members are plain
  // integers with initial values (7, 14 and 21), not std::optional. The settings are stored under
  // these keys, so renaming one also affects data already saved.
  static constexpr auto fields = std::make_tuple(field("rest_filter_days", &T::rest_filter_days, Need::Default),
                                                 field("rest_espresso_days", &T::rest_espresso_days, Need::Default),
                                                 field("peak_days", &T::peak_days, Need::Default));
};

template <>
struct Record<RoastedLot> {
  using T = RoastedLot;
  static constexpr std::string_view name = "RoastedLot";
  // Need::Optional goes with exactly the members that are std::optional; keep the two in step when
  // a member's type changes.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("bean_id", &T::bean_id), field("roast_id", &T::roast_id, Need::Optional),
      field("roast_number", &T::roast_number, Need::Optional), field("roasted_at", &T::roasted_at),
      field("green_g", &T::green_g, Need::Optional), field("roasted_g", &T::roasted_g), field("left_g", &T::left_g),
      field("loss_pct", &T::loss_pct, Need::Optional), field("age_days", &T::age_days), field("status", &T::status),
      field("ready_in", &T::ready_in, Need::Optional), field("days_left", &T::days_left), field("note", &T::note));
};

template <>
struct Record<RoastedMove> {
  using T = RoastedMove;
  static constexpr std::string_view name = "RoastedMove";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("lot_id", &T::lot_id), field("bean_id", &T::bean_id),
      field("bean_name", &T::bean_name, Need::Optional), field("roasted_at", &T::roasted_at),
      field("roast_number", &T::roast_number, Need::Optional), field("created_at", &T::created_at),
      field("kind", &T::kind), field("reason", &T::reason), field("grams", &T::grams), field("note", &T::note),
      field("undoes", &T::undoes, Need::Optional), field("undone", &T::undone));
};

template <>
struct Record<RoastedNeed> {
  using T = RoastedNeed;
  static constexpr std::string_view name = "RoastedNeed";
  // enough_green has three states: true, false and absent. Absent means there are no green stock
  // figures, so it must not be read as false.
  static constexpr auto fields =
      std::make_tuple(field("short_g", &T::short_g), field("green_g", &T::green_g),
                      field("batches", &T::batches, Need::Optional), field("enough_green", &T::enough_green, Need::Optional));
};

template <>
struct Record<RoastedAlert> {
  using T = RoastedAlert;
  static constexpr std::string_view name = "RoastedAlert";
  static constexpr auto fields = std::make_tuple(field("kind", &T::kind), field("lot_id", &T::lot_id, Need::Optional),
                                                 field("value", &T::value));
};

template <>
struct Record<RoastedBean> {
  using T = RoastedBean;
  static constexpr std::string_view name = "RoastedBean";
  // Both the days in effect and the bean's own are listed: rest_days is a plain number, while
  // own_rest_days can be absent, which tells an inherited value from one set on the bean. The same
  // holds for the peak pair.
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &T::bean_id), field("name", &T::name), field("origin", &T::origin),
      field("process", &T::process), field("brew", &T::brew), field("rest_days", &T::rest_days),
      field("peak_days", &T::peak_days), field("own_rest_days", &T::own_rest_days, Need::Optional),
      field("own_peak_days", &T::own_peak_days, Need::Optional), field("min_g", &T::min_g, Need::Optional),
      field("stock_g", &T::stock_g), field("ready_g", &T::ready_g), field("resting_g", &T::resting_g),
      field("lots", &T::lots), field("loss_pct", &T::loss_pct, Need::Optional), field("out_30d_g", &T::out_30d_g),
      field("waste_30d_g", &T::waste_30d_g), field("batch_g", &T::batch_g, Need::Optional),
      field("green_left_g", &T::green_left_g, Need::Optional), field("need", &T::need, Need::Optional),
      field("alerts", &T::alerts));
};

template <>
struct Record<Candidate> {
  using T = Candidate;
  static constexpr std::string_view name = "Candidate";
  static constexpr auto fields = std::make_tuple(
      field("roast_id", &T::roast_id), field("number", &T::number), field("bean_id", &T::bean_id),
      field("bean_name", &T::bean_name), field("created_at", &T::created_at),
      field("batch_g", &T::batch_g, Need::Optional), field("roasted_g", &T::roasted_g, Need::Optional));
};

template <>
struct Record<RoastedOverview> {
  using T = RoastedOverview;
  static constexpr std::string_view name = "RoastedOverview";
  // alerts is a number here, while the same key in a bean holds a list of alert records.
  static constexpr auto fields = std::make_tuple(
      field("defaults", &T::defaults), field("beans", &T::beans), field("total_g", &T::total_g),
      field("ready_g", &T::ready_g), field("resting_g", &T::resting_g), field("out_30d_g", &T::out_30d_g),
      field("waste_30d_g", &T::waste_30d_g), field("alerts", &T::alerts), field("candidates", &T::candidates));
};

}  // namespace zuvod::json

// These stand at global scope with full type names, after the specializations they rely on. The
// list matches the header's ZUVOD_JSON_CODEC lines, so a new record needs an entry in both.
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedDefaults)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedLot)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedMove)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedNeed)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedAlert)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedBean)
ZUVOD_JSON_RECORD(zuvod::roasted::Candidate)
ZUVOD_JSON_RECORD(zuvod::roasted::RoastedOverview)

namespace zuvod::roasted {

// The bean's own days win, then the default for its use. With defaults of 7 and 14, an espresso
// bean without its own days gets 14, and one with 3 gets 3.
std::int64_t rest_of(const RoastedDefaults& d, const BeanSettings* bean) {
  if (!bean) return d.rest_filter_days;
  // Tests presence, not value, so an own rest of 0 days counts and does not fall back to the
  // default.
  if (bean->rest_days) return *bean->rest_days;
  // Any use other than "espresso" takes the filter default.
  return bean->use == "espresso" ? d.rest_espresso_days : d.rest_filter_days;
}

std::int64_t peak_of(const RoastedDefaults& d, const BeanSettings* bean) {
  // The null test comes first, so a bean without settings gets the default; unlike rest, peak does
  // not depend on the use.
  return bean && bean->peak_days ? *bean->peak_days : d.peak_days;
}

}  // namespace zuvod::roasted
