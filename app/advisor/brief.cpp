/*
 * Turns the AI's reply into a Brief, carries it to and from its stored text, builds the e-mail
 * request body and decides when the automatic brief is due. parse_brief fills only the headline
 * and the three lists; the figures and the e-mail fields keep their defaults until a caller sets
 * them. brief_text and read_brief are a pair: the stamp and the brief share one JSON object.
 * weekly_brief_due works only on the times handed to it and reads no store.
 */
#include "app/advisor/brief.h"

#include "app/advisor/stored.h"
#include "app/store/stock_records.h"

namespace zuvod::json {
using advisor::Brief;

template <>
struct Record<Brief> {
  static constexpr std::string_view name = "Brief";
  static constexpr auto fields = std::make_tuple(
      field("headline", &Brief::headline, Need::Default), field("highlights", &Brief::highlights, Need::Default),
      field("attention", &Brief::attention, Need::Default), field("todo", &Brief::todo, Need::Default),
      field("figures", &Brief::figures, Need::Default), field("emailed_at", &Brief::emailed_at, Need::Default),
      field("email_error", &Brief::email_error, Need::Default));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Brief)

namespace zuvod::advisor {

// The four keys at the end are the ones parse_brief reads. The lengths asked for are tighter than
// its limits: 30 characters against 80 for the headline, 50 against 160 for an item.
const std::string_view kBriefPrompt =
    "你是烘焙工作室的运营助理，给老板写一份 30 秒能读完的每周库存简报。week.this 是程序算好的最近 7 天，"
    "week.last 是再往前的 7 天，beans 是现在的库存。\n"
    "\n"
    "## 怎么写\n"
    "- highlights：这周发生了什么（烘了几锅、用了多少生豆、出了多少熟豆、进了多少货、花了多少钱），和上周比。"
    "out_g 的原因：self 自用，sold 卖出，sample 样品，cupping 杯测，waste 损耗。\n"
    "- attention：现在要注意的问题，比如快断货、熟豆快过最佳期、老批次、损耗高，写出豆子的名字和数字。\n"
    "- todo：这一周要做的事，具体到豆子和数量。\n"
    "- 每条一句话，不超过五十字，引用具体数字。没有可说的就给空数组，不要凑数。\n"
    "\n"
    "## 输出\n"
    "只输出一个 JSON 对象，不要别的文字，也不要代码块：\n"
    "{\"headline\": \"一句话，不超过 30 字\", \"highlights\": [\"…\"], \"attention\": [\"…\"], \"todo\": [\"…\"]}";

namespace {

using std::chrono::system_clock;

constexpr std::chrono::seconds kWeek{604'800};
constexpr std::chrono::seconds kRetryAfter{21'600};
constexpr std::chrono::seconds kClockSlack{86'400};

// How long ago `text` was; none for a time that does not read or lies more
// than a day ahead.
std::optional<std::chrono::seconds> age(const std::optional<std::string>& text, system_clock::time_point now) {
  if (!text) return std::nullopt;
  auto at = stock::parse_time(*text);
  if (!at) return std::nullopt;
  const auto diff = std::chrono::duration_cast<std::chrono::seconds>(now - *at);
  // A time slightly ahead gives a negative age and counts as recent: two hours ahead is -7200 s,
  // below both waiting times.
  if (diff < -kClockSlack) return std::nullopt;
  return diff;
}

}  // namespace

Checked<Brief> parse_brief(std::string_view reply) {
  auto read = reply_json(reply);
  if (auto* problems = std::get_if<Problems>(&read)) return std::move(*problems);
  const json::Value& v = std::get<json::Value>(read);
  Brief brief;
  brief.headline = text(member(v, "headline"), 80);
  if (brief.headline.empty()) return Problems{"headline 不能为空"};
  // A list that is missing or not an array comes out empty, so a reply with only a headline
  // passes.
  brief.highlights = texts(member(v, "highlights"), 5, 160);
  brief.attention = texts(member(v, "attention"), 5, 160);
  brief.todo = texts(member(v, "todo"), 5, 160);
  return brief;
}

std::optional<SavedBrief> read_brief(std::string_view text) {
  auto value = read_saved(text);
  if (!value) return std::nullopt;
  auto brief = json::from_value<Brief>(*value);
  if (!brief) return std::nullopt;
  SavedBrief out;
  // get throws on a wrong type, so this relies on read_saved accepting only texts whose three
  // stamp keys have these types. The brief is read from the same object, so a Brief field must not
  // take the name of a stamp key.
  out.stamp = Stamp{(*value)["created_at"].get<std::string>(), (*value)["model"].get<std::string>(),
                    (*value)["ms"].get<std::int64_t>()};
  out.brief = std::move(brief).value();
  return out;
}

std::string brief_text(const SavedBrief& saved) { return saved_value(saved.stamp, saved.brief).dump(); }

json::Ordered email_body(const SavedBrief& saved, std::string_view language) {
  json::Ordered body = json::Ordered::object();
  body["lang"] = language;
  body["created_at"] = saved.stamp.created_at;
  body["brief"] = json::to_ordered(saved.brief);
  return body;
}

bool weekly_brief_due(const WeeklyLook& look, system_clock::time_point now) {
  if (!look.auto_brief) return false;
  // An absent age holds nothing back. Both waits must be over: a brief eight days old is not due
  // two hours after an attempt, but is due after seven. An age of exactly seven days is already
  // due.
  if (auto since = age(look.brief_created_at, now); since && *since < kWeek) return false;
  if (auto since = age(look.auto_tried_at, now); since && *since < kRetryAfter) return false;
  return true;
}

}  // namespace zuvod::advisor
