/*
 * Sums stock moves and roasts in SQL and shapes the rows into a period's Week, per-bean weekly
 * series or per-bean Activity. Every function binds its time bounds as text, and a failed prepare,
 * step or column read leaves through TRY with no partial result. Grams are rounded only after SQL
 * has added them up, so fractions of single moves don't pile up as rounding error.
 */
#include "app/store/advisor_sums.h"

#include <fmt/format.h>

#include <cmath>

namespace zuvod::json {
template <>
struct Record<advisor::Week> {
  static constexpr std::string_view name = "Week";
  static constexpr auto fields = std::make_tuple(
      field("roasts", &advisor::Week::roasts, Need::Default), field("green_used_g", &advisor::Week::green_used_g, Need::Default),
      field("roasted_g", &advisor::Week::roasted_g, Need::Default), field("out_g", &advisor::Week::out_g, Need::Default),
      field("received_g", &advisor::Week::received_g, Need::Default), field("spent", &advisor::Week::spent, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Week)

namespace zuvod::advisor {

namespace {

constexpr std::string_view kPeriod = "AND undone=0 AND created_at>=?1 AND created_at<?2";
// The cast cuts toward zero: a move 10 days old gives 1.43 and so week 1, one 3 days ahead gives
// -0.43 and so week 0. Here ?1 is the present moment, whereas kPeriod uses ?1 for the lower bound,
// so the two can't share one statement.
constexpr std::string_view kWeekIndex = "CAST((julianday(?1) - julianday(created_at)) / 7 AS INTEGER)";

// One number from a query with the two bounds; NULL (no row matched) is none.
AppResult<std::optional<double>> one_sum(const Db& db, const std::string& sql, const std::string& from,
                                         const std::string& to) {
  auto st = TRY(db.prepare(sql));
  st.bind_all(from, to);
  const bool row = TRY(st.step());
  if (!row) return std::optional<double>{};
  return TRY(st.opt_real(0));
}

}  // namespace

double round_whole(double v) { return std::round(v); }
// Works on the binary value: 1.005 * 100 falls just below 100.5, so the result is 1.00.
double round_cents(double v) { return std::round(v * 100) / 100; }

AppResult<Week> period_sums(const Db& db, const std::string& from, const std::string& to) {
  Week week;
  {
    // The minus turns stock taken out, summed as negative grams, into a positive figure: -250
    // becomes 250. A reason without moves in the period has no key in out_g.
    auto st = TRY(db.prepare(
        fmt::format("SELECT reason, -SUM(grams) FROM roasted_moves WHERE kind='out' {} GROUP BY reason", kPeriod)));
    st.bind_all(from, to);
    TRY(st.each_row([&]() -> AppStatus {
      const std::string reason = TRY(st.text(0));
      week.out_g[reason] = round_whole(TRY(st.opt_real(1)).value_or(0));
      return {};
    }));
  }
  {
    auto st = TRY(db.prepare("SELECT COUNT(*) FROM roasts WHERE created_at>=?1 AND created_at<?2"));
    st.bind_all(from, to);
    if (TRY(st.step())) week.roasts = TRY(st.int64(0));
  }
  // The query text arrives at run time, hence fmt::runtime; its one {} takes kPeriod. An empty
  // period becomes 0 here, while spent below stays none.
  auto grams = [&](std::string_view sql) -> AppResult<double> {
    auto sum = TRY(one_sum(db, fmt::format(fmt::runtime(sql), kPeriod), from, to));
    return sum ? round_whole(*sum) : 0.0;
  };
  week.green_used_g = TRY(grams("SELECT -SUM(grams) FROM stock_moves WHERE kind='roast' {}"));
  week.roasted_g = TRY(grams("SELECT SUM(grams) FROM roasted_moves WHERE kind='roast' {}"));
  week.received_g = TRY(grams("SELECT SUM(grams) FROM stock_moves WHERE kind='receive' {}"));
  // The conditions are spelled out with m. because kPeriod's bare column names don't say which
  // side of the join they mean. SUM skips lots with a NULL cost, so spent covers just the priced
  // ones: 15000 g at 42.5 per kg adds 637.5.
  auto spent = TRY(one_sum(db,
                           "SELECT SUM(m.grams / 1000.0 * l.landed_per_kg) FROM stock_moves m "
                           "JOIN v_lots l ON l.lot_id=m.lot_id WHERE m.kind='receive' AND m.undone=0 "
                           "AND m.created_at>=?1 AND m.created_at<?2",
                           from, to));
  if (spent) week.spent = round_cents(*spent);
  return week;
}

AppResult<std::unordered_map<std::string, std::vector<double>>> weekly_series(
    const Db& db, Series series, int weeks, std::chrono::system_clock::time_point now) {
  const std::string table = series == Series::green_use ? "stock_moves" : "roasted_moves";
  const std::string kind = series == Series::green_use ? "roast" : "out";
  auto st = TRY(db.prepare(fmt::format(
      "SELECT bean_id, {}, -SUM(grams) FROM {} WHERE kind='{}' AND undone=0 AND created_at>=?2 GROUP BY 1, 2",
      kWeekIndex, table, kind)));
  st.bind_all(db::rfc3339(now), db::rfc3339(now - std::chrono::seconds(604'800LL * weeks)));
  std::unordered_map<std::string, std::vector<double>> out;
  TRY(st.each_row([&]() -> AppStatus {
    const std::string bean = TRY(st.text(0));
    const std::int64_t index = TRY(st.opt_int64(1)).value_or(-1);
    // A move exactly 7 * weeks days old passes the SQL bound yet gets index == weeks, one past the
    // end. An unreadable date gives NULL, read as -1. Both are dropped before the vector is made,
    // so weeks <= 0 yields an empty map.
    if (index < 0 || index >= weeks) return {};
    auto [it, fresh] = out.try_emplace(bean, std::vector<double>(static_cast<std::size_t>(weeks), 0.0));
    it->second[static_cast<std::size_t>(index)] += TRY(st.opt_real(2)).value_or(0);
    return {};
  }));
  for (auto& [bean, grams] : out)
    for (double& g : grams) g = round_whole(g);
  return out;
}

AppResult<std::unordered_map<std::string, Activity>> roast_stats(const Db& db,
                                                                 std::chrono::system_clock::time_point now) {
  // MAX runs over all of a bean's roasts, so one last roasted long ago still appears, with count 0
  // and last set. AVG ignores NULL: scores 80 and 84 plus an unscored roast give 82, and no recent
  // score gives none.
  auto st = TRY(db.prepare(
      "SELECT bean_id, SUM(created_at >= ?1), MAX(created_at), AVG(CASE WHEN created_at >= ?1 THEN "
      "json_extract(cupping,'$.overall') END)\n         FROM roasts WHERE bean_id IS NOT NULL GROUP BY bean_id"));
  st.bind(1, db::rfc3339(now - std::chrono::seconds(7'776'000)));
  std::unordered_map<std::string, Activity> out;
  TRY(st.each_row([&]() -> AppStatus {
    Activity a;
    a.count = TRY(st.opt_int64(1)).value_or(0);
    a.last = TRY(st.opt_text(2));
    a.score_avg = TRY(st.opt_real(3));
    out[TRY(st.text(0))] = std::move(a);
    return {};
  }));
  return out;
}

}  // namespace zuvod::advisor
