/*
 * Holds the purchasing prompt and turns the AI's reply into a checked PurchasePlan. parse_purchase
 * reads the JSON, resolves each item's ref to a known bean, and has buy_order check the amount and
 * date of a purchase. Problems are gathered along the way, and a single one is enough to return
 * the list of problems in place of a plan. Their texts are in Chinese, like the prompt.
 */
#include "app/advisor/purchase.h"

#include <fmt/format.h>

#include <set>

#include "app/store/local_date.h"

namespace zuvod::json {
using advisor::BuyItem;
using advisor::PurchasePlan;

template <>
struct Record<BuyItem> {
  static constexpr std::string_view name = "BuyItem";
  static constexpr auto fields = std::make_tuple(
      field("bean_id", &BuyItem::bean_id, Need::Default), field("name", &BuyItem::name, Need::Default),
      field("action", &BuyItem::action, Need::Default), field("kg", &BuyItem::kg, Need::Default),
      field("by", &BuyItem::by, Need::Default), field("reason", &BuyItem::reason, Need::Default));
};
template <>
struct Record<PurchasePlan> {
  static constexpr std::string_view name = "PurchasePlan";
  static constexpr auto fields = std::make_tuple(
      field("summary", &PurchasePlan::summary, Need::Default), field("items", &PurchasePlan::items, Need::Default),
      field("notes", &PurchasePlan::notes, Need::Default), field("lead_days", &PurchasePlan::lead_days, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::BuyItem)
ZUVOD_JSON_RECORD(zuvod::advisor::PurchasePlan)

namespace zuvod::advisor {

// The action names and keys here must match those parse_purchase reads; a change on one side needs
// the same change on the other.
const std::string_view kPurchasePrompt =
    "你是一家精品烘焙工作室的生豆采购顾问。数据里的数字都由程序算好。请说清楚接下来该买什么、什么时候下单、买多少，"
    "以及哪些先不要买。\n"
    "\n"
    "## 采购怎么算\n"
    "- lead_time_days 是从下单到到货的天数。\n"
    "- by = 预计用完的那天 − lead_time_days − 几天余量；已经来不及的，by 写今天。\n"
    "- 一次买够到货后 4 到 8 周的用量，按最近几周的平均用量估计，单位公斤，保留一位小数，至少 1.0 公斤。\n"
    "- 最近几周没用、或者早就用完的豆子不再补货（stop），除非它的熟豆还在出库。\n"
    "- 放了超过 180 天的批次：先用掉（use_first），不要再买。\n"
    "- 有价格的才可以提大概花费，没有价格不要编。\n"
    "- 一支豆子只写一条；不用提的不要列出来，免得看漏要紧的事。\n"
    "\n"
    "## 输出\n"
    "只输出一个 JSON 对象，不要别的文字，也不要代码块：\n"
    "{\"summary\": \"一句话总结，不超过 40 字\", "
    "\"items\": [{\"ref\": \"b1\", \"action\": \"buy\", \"kg\": 6.0, \"by\": \"YYYY-MM-DD\", "
    "\"reason\": \"一两句话，引用具体数字\"}], "
    "\"notes\": [\"其他提醒，0 到 3 条\"]}\n"
    "action 只能是 buy（补货，必须给 kg 和 by）、wait（还够用）、use_first（先用老批次）或 stop（不再补货）。"
    "items 只列值得一提的豆子，最急的在前，最多 12 条。";

namespace {

// A little above the 12 items the prompt allows, so a slightly long reply still passes. Items
// beyond it are ignored without a problem.
constexpr std::size_t kItemsLooked = 15;

struct BuyOrder {
  double kg;
  std::string by;
};

// Returns nothing when kg or by is unusable, and the caller reports both with one message. A past
// date is not refused but moved to today: with today at 2024-06-10, a by of 2024-06-03 becomes
// 2024-06-10. Exactly 365 days ahead is still accepted.
std::optional<BuyOrder> buy_order(const json::Value& item, date::year_month_day today) {
  const json::Value& kg = member(item, "kg");
  if (!kg.is_number()) return std::nullopt;
  const double amount = kg.get<double>();
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(amount > 0 && amount <= 1000)) return std::nullopt;
  auto by = day_prefix(member(item, "by"));
  if (!by) return std::nullopt;
  if (date::sys_days(*by) > date::sys_days(today) + date::days(365)) return std::nullopt;
  if (date::sys_days(*by) < date::sys_days(today)) by = today;
  // Kept to a tenth of a kilo: 6.04 becomes 6.0.
  const double rounded = round_half_away(amount * 10) / 10;
  // Checked again after rounding: 0.04 kg would be stored as an order of 0.0 kg.
  if (!(rounded > 0 && rounded <= 1000)) return std::nullopt;
  return BuyOrder{rounded, local_date::format(*by)};
}

}  // namespace

Checked<PurchasePlan> parse_purchase(std::string_view reply, const AdvisorFacts& facts) {
  auto read = reply_json(reply);
  if (auto* problems = std::get_if<Problems>(&read)) return std::move(*problems);
  const json::Value& v = std::get<json::Value>(read);

  Problems problems;
  PurchasePlan plan;
  // Beans already in the plan, by bean_id. The first accepted item for a bean wins; a later one is
  // skipped before its action is checked, so it raises no problem.
  std::set<std::string> taken;
  const json::Value& items = member(v, "items");
  // Items that are missing or not an array leave the plan empty, which is valid as long as there
  // is a summary.
  if (items.is_array()) {
    for (std::size_t i = 0; i < items.size() && i < kItemsLooked; ++i) {
      const json::Value& item = items[i];
      auto ref = bean_ref(facts.refs, member(item, "ref"), problems);
      if (!ref) continue;
      const BeanRef& bean = ref->second;
      if (taken.count(bean.bean_id)) continue;
      const json::Value& action = member(item, "action");
      // An action that is not a string becomes empty text and so ends in the same message as an
      // unknown action.
      const std::string act = action.is_string() ? action.get<std::string>() : std::string();
      // kg and by stay empty for every action but "buy", even if the reply gives them.
      BuyItem out{bean.bean_id, bean.name, act, std::nullopt, std::nullopt, ""};
      if (act == "buy") {
        auto order = buy_order(item, facts.today);
        if (!order) {
          problems.push_back(fmt::format(
              "{} 建议买，要给出 0 到 1000 之间的 kg，和一年内 YYYY-MM-DD 格式的 by", ref->first));
          continue;
        }
        out.kg = order->kg;
        out.by = order->by;
      } else if (act != "wait" && act != "use_first" && act != "stop") {
        problems.push_back(fmt::format("{} 的 action 只能是 buy、wait、use_first 或 stop", ref->first));
        continue;
      }
      out.reason = text(member(item, "reason"), 300);
      // Marked only once accepted, so a refused item does not hide a later one for the same bean
      // from the checks.
      taken.insert(bean.bean_id);
      plan.items.push_back(std::move(out));
    }
  }
  plan.summary = text(member(v, "summary"), 120);
  if (plan.summary.empty()) problems.push_back("summary 不能为空");
  // Returned only here, after all items and the summary are checked, so one pass reports
  // everything it found. Notes are read afterwards because they add no problems.
  if (!problems.empty()) return problems;
  plan.notes = texts(member(v, "notes"), 4, 200);
  return plan;
}

}  // namespace zuvod::advisor
