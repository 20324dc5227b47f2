#include "app/store/stock_records.h"

#include "app/local_date.h"
#include "core/format.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>

namespace zuvod::json {

template <>
struct Record<LotInput> {
  using T = LotInput;
  static constexpr std::string_view name = "LotInput";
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

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::LotInput)
ZUVOD_JSON_RECORD(zuvod::Lot)
ZUVOD_JSON_RECORD(zuvod::LotBrief)

namespace zuvod {

LotBrief LotBrief::from(const Lot& lot) {
  return LotBrief{lot.id, lot.label, lot.received_on, lot.left_g, lot.cost_per_kg, lot.moisture, lot.density};
}

}  // namespace zuvod

namespace zuvod::stock {

namespace {

constexpr std::string_view kBadDate = "到货日期要写成 2026-11-14 这样";

// Unicode White_Space, as UTF-8.
constexpr std::array<std::string_view, 25> kSpaces{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t leading_space(std::string_view s) {
  for (auto sp : kSpaces)
    if (s.starts_with(sp)) return sp.size();
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (auto sp : kSpaces)
    if (s.ends_with(sp)) return sp.size();
  return 0;
}

AppError invalid(std::string_view message) { return AppError::invalid(std::string(message)); }

// An optional figure of a lot: negative (or not a number) is refused, 0 means none.
AppResult<std::optional<double>> figure(std::optional<double> value, std::string_view name) {
  if (!value) return std::optional<double>{};
  if (!std::isfinite(*value) || *value < 0) return err_of(AppError::invalid(fmt::format("{}不能是负数", name)));
  if (*value == 0) return std::optional<double>{};
  return value;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::optional<date::year_month_day> parse_day(std::string_view text) { return local_date::parse(trim(text)); }

double round1(double x) { return round_to_tenth(x); }
double round2(double x) { return std::round(x * 100) / 100; }

AppResult<LotInput> check_lot_input(LotInput input) {
  auto day = parse_day(input.received_on);
  if (!day) return err_of(invalid(kBadDate));

  auto moisture = figure(input.moisture, "含水率");
  if (!moisture) return err_of(std::move(moisture).error());
  if (*moisture && **moisture > 30) return err_of(invalid("含水率填百分比，一般在 9% 到 13% 之间"));

  auto density = figure(input.density, "密度");
  if (!density) return err_of(std::move(density).error());
  if (*density && (**density < 200 || **density > 1200)) return err_of(invalid("密度填 g/L，一般在 600 到 850 之间"));

  auto price = figure(input.price_per_kg, "单价");
  if (!price) return err_of(std::move(price).error());
  auto extra = figure(input.extra_cost, "杂费");
  if (!extra) return err_of(std::move(extra).error());

  LotInput clean;
  clean.label = std::string(trim(input.label));
  clean.supplier = std::string(trim(input.supplier));
  clean.received_on = local_date::format(*day);
  clean.price_per_kg = *price;
  clean.extra_cost = *extra;
  clean.moisture = *moisture;
  clean.density = *density;
  clean.note = std::string(trim(input.note));
  return clean;
}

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

std::vector<std::reference_wrapper<const Lot>> refs_with_key(const std::vector<Lot>& lots, std::string_view bean_id) {
  std::vector<std::reference_wrapper<const Lot>> out;
  for (const auto& lot : lots)
    if (lot.bean_id == bean_id) out.emplace_back(lot);
  return out;
}

}  // namespace zuvod::db
