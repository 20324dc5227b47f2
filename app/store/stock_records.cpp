/*
 * Describes the JSON fields of the lot records and holds the pure rules for lot figures, dates and
 * times. User input goes through check_lot_input, which runs the date, moisture, density and money
 * checks in turn and builds a trimmed, normalised LotInput only when all of them pass. An optional
 * figure first passes through figure, so zero has already become none when an upper or lower bound
 * is tested. No state is kept between calls; local_day_of alone also depends on the computer's
 * time zone.
 */
#include "app/store/stock_records.h"

#include "app/store/bounds.h"
#include "app/store/local_date.h"
#include "core/format.h"
#include "core/unitext.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <chrono>
#include <ctime>
#include <time.h>

namespace zuvod::json {

template <>
struct Record<LotInput> {
  using T = LotInput;
  static constexpr std::string_view name = "LotInput";
  // All fields carry Need::Default here, whereas in the other records just the std::optional
  // members are marked, with Need::Optional.
  static constexpr auto fields = std::make_tuple(
      field("label", &T::label, Need::Default), field("supplier", &T::supplier, Need::Default),
      field("received_on", &T::received_on, Need::Default), field("price_per_kg", &T::price_per_kg, Need::Default),
      field("extra_cost", &T::extra_cost, Need::Default), field("moisture", &T::moisture, Need::Default),
      field("density", &T::density, Need::Default), field("note", &T::note, Need::Default));
};

template <>
struct Record<Lot> {
  using T = Lot;
  static constexpr std::string_view name = "Lot";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("bean_id", &T::bean_id), field("label", &T::label), field("supplier", &T::supplier),
      field("received_on", &T::received_on), field("price_per_kg", &T::price_per_kg, Need::Optional),
      field("extra_cost", &T::extra_cost, Need::Optional), field("moisture", &T::moisture, Need::Optional),
      field("density", &T::density, Need::Optional), field("note", &T::note), field("created_at", &T::created_at),
      field("closed_at", &T::closed_at, Need::Optional), field("received_g", &T::received_g),
      field("left_g", &T::left_g), field("cost_per_kg", &T::cost_per_kg, Need::Optional),
      field("age_days", &T::age_days, Need::Optional), field("current", &T::current));
};

template <>
struct Record<LotBrief> {
  using T = LotBrief;
  static constexpr std::string_view name = "LotBrief";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("label", &T::label), field("received_on", &T::received_on),
      field("left_g", &T::left_g), field("cost_per_kg", &T::cost_per_kg, Need::Optional),
      field("moisture", &T::moisture, Need::Optional), field("density", &T::density, Need::Optional));
};

template <>
struct Record<Count> {
  using T = Count;
  static constexpr std::string_view name = "Count";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("left_g", &T::left_g));
};

template <>
struct Record<StockMove> {
  using T = StockMove;
  static constexpr std::string_view name = "StockMove";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("lot_id", &T::lot_id), field("bean_id", &T::bean_id),
      field("bean_name", &T::bean_name, Need::Optional), field("lot_label", &T::lot_label),
      field("lot_received_on", &T::lot_received_on), field("created_at", &T::created_at), field("kind", &T::kind),
      field("grams", &T::grams), field("roast_id", &T::roast_id, Need::Optional),
      field("roast_number", &T::roast_number, Need::Optional), field("note", &T::note),
      field("short_g", &T::short_g, Need::Optional), field("undoes", &T::undoes, Need::Optional),
      field("undone", &T::undone));
};

}  // namespace zuvod::json

// These lines stay below the Record specialisations, since C++ wants a specialisation declared
// before anything that would instantiate it.
ZUVOD_JSON_RECORD(zuvod::Count)
ZUVOD_JSON_RECORD(zuvod::StockMove)
ZUVOD_JSON_RECORD(zuvod::LotInput)
ZUVOD_JSON_RECORD(zuvod::Lot)
ZUVOD_JSON_RECORD(zuvod::LotBrief)

namespace zuvod {

LotBrief LotBrief::from(const Lot& lot) {
  // The values are matched to LotBrief's members by position. Several neighbours share a type, so
  // a reordering of the struct could still compile here and swap, for example, label and
  // received_on.
  return LotBrief{lot.id, lot.label, lot.received_on, lot.left_g, lot.cost_per_kg, lot.moisture, lot.density};
}

}  // namespace zuvod

namespace zuvod::stock {

namespace {

constexpr std::string_view kBadDate = "到货日期要写成 2026-11-14 这样";

// Unicode White_Space, as UTF-8.
AppError invalid(std::string_view message) { return AppError::invalid(std::string(message)); }

// An optional figure of a lot: negative (or not a number) is refused, 0 means none.
AppResult<std::optional<double>> figure(std::optional<double> value, std::string_view name) {
  if (!value) return std::optional<double>{};
  // A NaN compares false with everything, so the sign test alone would let it through; isfinite
  // catches it and infinity too.
  if (!std::isfinite(*value) || *value < 0) return err_of(AppError::invalid(fmt::format("{}不能是负数", name)));
  if (*value == 0) return std::optional<double>{};
  return value;
}

}  // namespace

// Trimming comes first so that a pasted date with blanks around it still parses.
std::optional<date::year_month_day> parse_day(std::string_view text) { return local_date::parse(unitext::trim(text)); }

// Reads the fixed-width part by position, then walks over fraction and offset with a cursor. The
// result is in UTC whole seconds: 2026-11-14T08:00:00+05:30 has an offset of 330 minutes and gives
// 02:30:00 UTC.
std::optional<date::sys_seconds> parse_time(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z" or "+HH:MM"/"-HH:MM".
  auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
    // The length test makes a too short text fail here instead of reading past its end.
    if (text.size() < at + digits) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  // False past the end of the text, so the callers need no length test of their own.
  auto is = [&](std::size_t at, std::string_view chars) { return at < text.size() && chars.find(text[at]) != chars.npos; };
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2), sec = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec || !is(4, "-") || !is(7, "-") || !is(10, "Tt") || !is(13, ":") ||
      !is(16, ":"))
    return std::nullopt;
  const date::year_month_day day{date::year{*y}, date::month(static_cast<unsigned>(*mo)),
                                 date::day(static_cast<unsigned>(*d))};
  // day.ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and runs
  // over into the next minute when added below.
  if (!day.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  std::size_t at = 19;
  if (is(at, ".")) {
    ++at;
    const std::size_t digits = at;
    while (is(at, "0123456789")) ++at;
    // A point needs at least one digit after it. The digits are stepped over but don't count, so
    // 12.9 seconds gives 12.
    if (at == digits) return std::nullopt;
  }
  int offset_min = 0;
  if (is(at, "Zz")) {
    ++at;
  } else if (is(at, "+-")) {
    auto oh = number(at + 1, 2), om = number(at + 4, 2);
    if (!oh || !om || !is(at + 3, ":") || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers hours and minutes together: -03:30 is -210, not -180 plus 30.
    offset_min = (*oh * 60 + *om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  using namespace std::chrono;
  // The offset is subtracted because local time is ahead of UTC when it is positive. This can move
  // the result to the day before.
  return date::sys_days(day) + hours(*h) + minutes(*mi) + seconds(*sec) - minutes(offset_min);
}

// The day can differ from the UTC one: 23:30 UTC on 14 November is already the 15th at two hours
// ahead.
std::optional<date::year_month_day> local_day_of(date::sys_seconds at) {
  const time_t seconds = std::chrono::system_clock::to_time_t(at);
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return date::year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
}

// Adding 0.0 turns a negative zero into a positive one.
double round1(double x) { return round_to_tenth(x) + 0.0; }
// Halves go away from zero: 0.125 becomes 12.5, then 13, then 0.13, and -0.125 becomes -0.13.
double round2(double x) { return std::round(x * 100) / 100 + 0.0; }

// The fraction is cut towards zero, so 3.9 gives 3 and -3.9 gives -3. The range is tested before
// the cast because casting a double outside int64 is undefined.
std::optional<std::int64_t> whole(double x) {
  // 2^63 is the first double beyond int64; -2^63 itself still fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(x) || x >= kLimit || x < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

AppResult<std::optional<double>> check_moisture(std::optional<double> moisture) {
  auto kept = TRY(figure(moisture, "含水率"));
  if (kept && *kept > bounds::kMostMoisture) return err_of(invalid("含水率填百分比，一般在 9% 到 13% 之间"));
  return kept;
}

AppResult<std::optional<double>> check_density(std::optional<double> density) {
  auto kept = TRY(figure(density, "密度"));
  // An entered 0 is none by now, so it clears the density instead of failing the lower bound.
  if (kept && (*kept < bounds::kLeastDensity || *kept > bounds::kMostDensity))
    return err_of(invalid("密度填 g/L，一般在 600 到 850 之间"));
  return kept;
}

// The order of the checks decides which message the user sees when several fields are wrong: the
// date comes first, then moisture, density, price and extra cost.
AppResult<LotInput> check_lot_input(LotInput input) {
  auto day = parse_day(input.received_on);
  if (!day) return err_of(invalid(kBadDate));

  auto moisture = TRY(check_moisture(input.moisture));
  auto density = TRY(check_density(input.density));
  auto price = TRY(figure(input.price_per_kg, "单价"));
  if (price) TRY(bounds::amount_within(*price, bounds::kMostPricePerKg, "单价"));
  auto extra = TRY(figure(input.extra_cost, "杂费"));
  if (extra) TRY(bounds::amount_within(*extra, bounds::kMostExtraCost, "杂费"));

  LotInput clean;
  clean.label = std::string(unitext::trim(input.label));
  clean.supplier = std::string(unitext::trim(input.supplier));
  // Written back from the parsed day, so what is kept has one format however it was typed.
  clean.received_on = local_date::format(*day);
  clean.price_per_kg = price;
  clean.extra_cost = extra;
  clean.moisture = moisture;
  clean.density = density;
  clean.note = std::string(unitext::trim(input.note));
  return clean;
}

// Each figure is replaced separately. With a bean at 11% and 700 g/L and a lot with just 10%
// moisture, the roast gets 10% and 700 g/L. Without a lot the bean's own description is returned
// unchanged.
BeanInfo roast_info(const BeanInfo& info, const std::optional<LotBrief>& lot) {
  BeanInfo out = info;
  if (lot) {
    if (lot->moisture) out.moisture = lot->moisture;
    if (lot->density) out.density = lot->density;
  }
  return out;
}

}  // namespace zuvod::stock

namespace zuvod::db {

// The references point into `lots`, so that vector must outlive the result and must not be resized
// meanwhile.
std::vector<std::reference_wrapper<const Lot>> refs_with_key(const std::vector<Lot>& lots, std::string_view bean_id) {
  std::vector<std::reference_wrapper<const Lot>> out;
  for (const auto& lot : lots)
    if (lot.bean_id == bean_id) out.emplace_back(lot);
  return out;
}

}  // namespace zuvod::db
