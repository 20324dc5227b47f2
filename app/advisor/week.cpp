/*
 * Holds the prompt that asks the model for a seven-day roast plan and turns its JSON reply into a
 * checked WeekPlan. Each roast entry is checked alone against the day, batch and size limits, and
 * the accepted ones are then added up per bean against the green stock. Problems from all these
 * steps gather in one list, and a plan comes back only if that list stays empty. Ids, names,
 * weights and ready days are computed from the facts, not read from the reply.
 */
#include "app/advisor/week.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/store/local_date.h"

namespace zuvod::json {
using advisor::PlannedRoast;
using advisor::Skipped;
using advisor::WeekPlan;

template <>
struct Record<PlannedRoast> {
  static constexpr std::string_view name = "PlannedRoast";
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &PlannedRoast::bean_id, Need::Default), field("name", &PlannedRoast::name, Need::Default),
      field("day", &PlannedRoast::day, Need::Default), field("batches", &PlannedRoast::batches, Need::Default),
      field("batch_g", &PlannedRoast::batch_g, Need::Default), field("green_g", &PlannedRoast::green_g, Need::Default),
      field("roasted_g", &PlannedRoast::roasted_g, Need::Default),
      field("ready_on", &PlannedRoast::ready_on, Need::Default), field("reason", &PlannedRoast::reason, Need::Default));
};
template <>
struct Record<Skipped> {
  static constexpr std::string_view name = "Skipped";
  static constexpr auto fields =
      std::make_tuple(field("bean_id", &Skipped::bean_id, Need::Default), field("name", &Skipped::name, Need::Default),
                      field("reason", &Skipped::reason, Need::Default));
};
template <>
struct Record<WeekPlan> {
  static constexpr std::string_view name = "WeekPlan";
  static constexpr auto fields = std::make_tuple(
      field("summary", &WeekPlan::summary, Need::Default), field("roasts", &WeekPlan::roasts, Need::Default),
      field("skip", &WeekPlan::skip, Need::Default), field("warnings", &WeekPlan::warnings, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::PlannedRoast)
ZUVOD_JSON_RECORD(zuvod::advisor::Skipped)
ZUVOD_JSON_RECORD(zuvod::advisor::WeekPlan)

namespace zuvod::advisor {

// The keys in the sample reply (ref, day, batches, batch_g, reason and the four outer ones) are
// those parse_week looks up, so a key renamed here must be renamed there too.
const std::string_view kWeekPrompt =
    "你是一家精品烘焙工作室的生产主管。根据熟豆库存、出库速度、养豆天数和生豆库存，排出从今天起 7 天的烘焙计划："
    "每支豆子在需要的时候都有养好的熟豆可用，也不要让熟豆堆到过了最佳期。\n"
    "\n"
    "## 怎么排\n"
    "- 按 weekly_out_g 的走势估计每支豆子接下来两周的出库量，至少留住 keep_at_least_g 克；"
    "减去还能用的熟豆（ready_g 加 resting_g，不算快过最佳期的），差多少就烘多少。\n"
    "- 一锅大约出 batch_g × (1 − loss_pct/100) 的熟豆；batch_g 用常用批量，不超过 machine.capacity_g；锅数向上取整。\n"
    "- 烘焙日加上 rest_days 不能晚于要用豆的那天；不急的往后排，免得熟豆过了最佳期。\n"
    "- 同一支豆子所有锅次的生豆加起来不能超过它的 green.stock_g；不够时少排几锅，在 skip 里说明，并提醒补货。\n"
    "- 同一天有几锅时从浅到深排，一天最多 8 锅。\n"
    "- 熟豆已经够用的豆子不用列出来，省得干扰。\n"
    "\n"
    "## 输出\n"
    "只输出一个 JSON 对象，不要别的文字，也不要代码块：\n"
    "{\"summary\": \"一句话说这周烘什么，不超过 40 字\", "
    "\"roasts\": [{\"ref\": \"b1\", \"day\": \"YYYY-MM-DD\", \"batches\": 2, \"batch_g\": 500, "
    "\"reason\": \"一句话说为什么是这天、这个量，引用具体数字\"}], "
    "\"skip\": [{\"ref\": \"b2\", \"reason\": \"该烘却烘不了的原因，比如生豆不够\"}], "
    "\"warnings\": [\"其他提醒，0 到 3 条\"]}";

namespace {

// Both days are inclusive: with today the 1st, last is the 7th.
struct Limits {
  date::year_month_day today;
  date::year_month_day last;
  double max_batch_g;
};

std::optional<std::int64_t> batches_of(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  // Rounding comes before the range check, so 20.4 counts as 20 batches. The check in turn comes
  // before the cast, which therefore only sees 1 to 20.
  const double rounded = round_half_away(v.get<double>());
  if (!(rounded >= 1 && rounded <= 20)) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::optional<double> batch_g_of(const json::Value& v, double max_batch_g) {
  if (!v.is_number()) return std::nullopt;
  const double g = v.get<double>();
  // The raw weight is tested here, before rounding: 49.6 is refused although it would round to 50.
  // The negated form also refuses NaN.
  if (!(g >= 50 && g <= max_batch_g)) return std::nullopt;
  return round_half_away(g);
}

std::optional<date::year_month_day> day_of(const json::Value& v, const Limits& limits) {
  auto day = day_prefix(v);
  if (!day || date::sys_days(*day) < date::sys_days(limits.today) || date::sys_days(*day) > date::sys_days(limits.last))
    return std::nullopt;
  return day;
}

// One entry of "roasts"; none after adding its problem.
std::optional<PlannedRoast> planned(const json::Value& entry, const AdvisorFacts& facts, const Limits& limits,
                                    Problems& problems) {
  // No problem is added here for an unknown ref; bean_ref gets the list for that.
  auto ref = bean_ref(facts.refs, member(entry, "ref"), problems);
  if (!ref) return std::nullopt;
  const auto day = day_of(member(entry, "day"), limits);
  const auto batches = batches_of(member(entry, "batches"));
  const auto batch_g = batch_g_of(member(entry, "batch_g"), limits.max_batch_g);
  // The three values are read before any is judged, so one message states all the limits together.
  if (!day || !batches || !batch_g) {
    problems.push_back(fmt::format("{}：day 要在 {} 到 {} 之间，batches 是 1 到 20 锅，batch_g 在 50 到 {} g 之间",
                                   ref->first, local_date::format(limits.today), local_date::format(limits.last),
                                   plain_number(limits.max_batch_g)));
    return std::nullopt;
  }
  const BeanRef& bean = ref->second;
  PlannedRoast roast;
  roast.bean_id = bean.bean_id;
  roast.name = bean.name;
  roast.day = local_date::format(*day);
  roast.batches = *batches;
  roast.batch_g = *batch_g;
  // Two batches of 500 g need 1000 g green; with a loss of 15 percent that gives 850 g roasted.
  // Without a known loss roasted_g stays empty.
  roast.green_g = static_cast<double>(*batches) * *batch_g;
  if (bean.loss_pct) roast.roasted_g = round_half_away(roast.green_g * (1 - *bean.loss_pct / 100));
  // Adding on sys_days carries over month ends: a roast on 30 April with 5 rest days is ready on 5
  // May.
  roast.ready_on = local_date::format(date::sys_days(*day) + date::days(bean.rest_days));
  roast.reason = text(member(entry, "reason"), 300);
  return roast;
}

// Adds up all accepted roasts of a bean, since entries that fit the stock singly may exceed it
// together. Beans without a stock figure are not limited.
void check_green_stock(const AdvisorFacts& facts, const std::vector<PlannedRoast>& roasts, Problems& problems) {
  for (const auto& [ref, bean] : facts.refs) {
    if (!bean.green_g) continue;
    double sum = 0;
    for (const PlannedRoast& r : roasts)
      if (r.bean_id == bean.bean_id) sum += r.green_g;
    // One gram of slack: a plan of 1000 g passes with 999.5 g in stock.
    if (sum > *bean.green_g + 1)
      problems.push_back(fmt::format("{} 一共要 {} g 生豆，库存只有 {} g：少排几锅，或者放进 skip 说明要先补货", ref,
                                     plain_number(sum), plain_number(*bean.green_g)));
  }
}

}  // namespace

Checked<WeekPlan> parse_week(std::string_view reply, const AdvisorFacts& facts) {
  auto read = reply_json(reply);
  if (auto* problems = std::get_if<Problems>(&read)) return std::move(*problems);
  const json::Value& v = std::get<json::Value>(read);

  // Six days after today makes seven with today. The floor of 50 keeps the batch range from being
  // empty when the capacity is smaller or zero; then exactly 50 g is accepted.
  const Limits limits{facts.today, date::sys_days(facts.today) + date::days(6), std::max(facts.capacity_g, 50.0)};
  Problems problems;
  WeekPlan plan;
  const json::Value& roasts = member(v, "roasts");
  if (roasts.is_array()) {
    // Entries past the fortieth are dropped without a problem. A rejected entry does not end the
    // loop, so later ones still report theirs.
    for (std::size_t i = 0; i < roasts.size() && i < 40; ++i)
      if (auto roast = planned(roasts[i], facts, limits, problems)) plan.roasts.push_back(std::move(*roast));
  }
  check_green_stock(facts, plan.roasts, problems);
  const json::Value& skip = member(v, "skip");
  if (skip.is_array()) {
    for (std::size_t i = 0; i < skip.size() && i < 20; ++i) {
      auto ref = bean_ref(facts.refs, member(skip[i], "ref"), problems);
      if (ref)
        plan.skip.push_back({ref->second.bean_id, ref->second.name, text(member(skip[i], "reason"), 300)});
    }
  }
  plan.summary = text(member(v, "summary"), 120);
  if (plan.summary.empty()) problems.push_back("summary 不能为空");
  // Returning only now hands over the problems of roasts, stock, skips and summary in one go.
  if (!problems.empty()) return problems;

  // The days are year-month-day text, so comparing strings orders them by date. The sort must be
  // stable to keep the reply's order within a day, where the prompt asks for light roasts before
  // dark.
  std::stable_sort(plan.roasts.begin(), plan.roasts.end(),
                   [](const PlannedRoast& a, const PlannedRoast& b) { return a.day < b.day; });
  plan.warnings = texts(member(v, "warnings"), 4, 200);
  return plan;
}

}  // namespace zuvod::advisor
