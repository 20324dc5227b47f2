/*
 * Builds the weekly numbers by summing two adjoining seven-day windows from the store and adding
 * stock totals the caller has already worked out. The windows are counted back in seconds from one
 * `now`, while the dates shown beside them are local calendar days. A failed sum ends the call
 * with its error, so no partly filled Figures is returned.
 */
#include "app/advisor/figures.h"

#include <date/date.h>

#include <ctime>

#include "app/store/local_date.h"

namespace zuvod::json {
template <>
struct Record<advisor::Figures> {
  static constexpr std::string_view name = "Figures";
  // The week members are written as "this" and "last"; `this` is a C++ keyword, so the member
  // names have to differ from the keys.
  static constexpr auto fields = std::make_tuple(
      field("from", &advisor::Figures::from, Need::Default), field("to", &advisor::Figures::to, Need::Default),
      field("this", &advisor::Figures::this_week, Need::Default), field("last", &advisor::Figures::last_week, Need::Default),
      field("green_g", &advisor::Figures::green_g, Need::Default), field("green_value", &advisor::Figures::green_value, Need::Default),
      field("roasted_g", &advisor::Figures::roasted_g, Need::Default), field("ready_g", &advisor::Figures::ready_g, Need::Default),
      field("currency", &advisor::Figures::currency, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Figures)

namespace zuvod::advisor {

namespace {

// Uses the process's time zone. tm counts years from 1900 and months from 0, so tm_year 124 with
// tm_mon 4 is May 2024.
date::year_month_day local_day(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return date::year{local.tm_year + 1900} / date::month{static_cast<unsigned>(local.tm_mon + 1)} /
         date::day{static_cast<unsigned>(local.tm_mday)};
}

}  // namespace

AppResult<Figures> figures(const Db& db, const StockTotals& totals, std::string currency,
                           std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  // 14 × 86,400 seconds; the next line takes 7 × 86,400.
  const std::string two_weeks_ago = db::rfc3339(now - seconds(1'209'600));
  const std::string week_ago = db::rfc3339(now - seconds(604'800));
  // A move saved while the figures are computed still counts this week.
  const std::string minute_ahead = db::rfc3339(now + seconds(60));

  Figures f;
  const date::year_month_day today = local_day(now);
  f.to = local_date::format(today);
  // Six days back, because both ends are counted: a `to` of the 15th gives a `from` of the 9th,
  // seven dates in all.
  f.from = local_date::format(date::sys_days(today) - date::days(6));
  f.this_week = TRY(period_sums(db, week_ago, minute_ahead));
  // Ends at the same week_ago text where this week starts, so the two periods meet without a gap.
  f.last_week = TRY(period_sums(db, two_weeks_ago, week_ago));
  f.green_g = totals.green_g;
  f.green_value = totals.green_value;
  f.roasted_g = totals.roasted_g;
  f.ready_g = totals.ready_g;
  f.currency = std::move(currency);
  return f;
}

json::Value figures_value(const Figures& f) { return json::to_value(f); }

}  // namespace zuvod::advisor
