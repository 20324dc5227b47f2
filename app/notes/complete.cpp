/*
 * Builds the chat messages that ask a model to continue a half-typed roasting note, and cuts the
 * model's reply down to the text to insert. On the way out, messages() picks the prompt wording,
 * and context_line() serializes the roast data once without_nulls() has thinned it. On the way
 * back, clean() decodes reply and typed text to code points, so that its limits and comparisons
 * count characters and not UTF-8 bytes. Nothing is kept between calls; the two directions share
 * only the conventions of the prompt, such as the <<< >>> markers.
 */
#include "app/notes/complete.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<complete::CompleteReq> {
  using R = complete::CompleteReq;
  static constexpr std::string_view name = "CompleteReq";
  static constexpr auto fields =
      std::make_tuple(field("field", &R::field), field("text", &R::text),
                      field("roast_id", &R::roast_id, Need::Optional), field("extra", &R::extra, Need::Default));
};

template <>
struct Record<complete::CompleteReply> {
  static constexpr std::string_view name = "CompleteReply";
  static constexpr auto fields = std::make_tuple(field("text", &complete::CompleteReply::text));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::complete::CompleteReq)
ZUVOD_JSON_RECORD(zuvod::complete::CompleteReply)

namespace zuvod::complete {

namespace {

// Code points, applied last in clean(). The prompt asks for far less, so this only bounds a reply
// that ignores it.
constexpr std::size_t kReplyChars = 80;
constexpr std::size_t kLongestOverlap = 12;
// A match of one or two characters can easily be chance, so it stays in the reply.
constexpr std::size_t kShortestOverlap = 3;

constexpr std::string_view kSystem =
    "你是咖啡烘焙师的笔记助手，像代码编辑器的自动补全一样工作：烘焙师正在写一条笔记，"
    "你只写光标后面接着的那一小段。\n"
    "\n"
    "规则：\n"
    "- 只输出接下来的文字；不要重复已经写了的内容，不要引号，不要解释，不要换行。\n"
    "- 最多 25 个字（英文最多 15 个单词），通常写完当前这句就停。\n"
    "- 保持烘焙师自己的语气和用词，顺着他正在说的往下写；拿不准时少写。\n"
    "- 只依据消息里给出的这一锅的数据和杯测，没有依据的风味和数字不要编。\n"
    "- 一句话已经写完、后面没有明显要接的内容时，输出空字符串。";

// clean() depends on the space rule: a leading space means a new word, none means the last typed
// word is being finished ("swe" then "et").
constexpr std::string_view kEnglish =
    "\n\n烘焙师用的是英文界面：请用英文续写，最多 15 个单词。续写如果开始一个新单词，开头加一个空格；"
    "如果是补完最后一个没写完的单词，不加空格。";

constexpr std::string_view kCuppingLabel = "杯测后的一句话描述（风味、酸甜、口感、余韵、问题）";
constexpr std::string_view kRoastLabel = "出豆后的备注（操作上的事、豆表、闻到的味道、下次要改什么）";

// An empty string is not a container, so without_nulls() keeps it.
bool empty_container(const json::Value& v) { return (v.is_array() || v.is_object()) && v.empty(); }

std::string context_line(const json::Value& context) {
  // A context that cannot be serialized leaves that section of the prompt empty instead of failing
  // the request.
  try {
    return without_nulls(context).dump();
  } catch (const std::exception&) {
    return "";
  }
}

std::u32string_view trim_start(std::u32string_view s) {
  std::size_t i = 0;
  while (i < s.size() && unitext::is_white(s[i])) ++i;
  return s.substr(i);
}

std::u32string_view trim_end(std::u32string_view s) {
  std::size_t n = s.size();
  while (n > 0 && unitext::is_white(s[n - 1])) --n;
  return s.substr(0, n);
}

// Removes every copy at the front, then every copy at the back; copies inside the text stay. The
// empty check matters because any text starts with an empty piece, which would loop forever.
std::u32string_view strip_all(std::u32string_view s, std::u32string_view piece) {
  while (!piece.empty() && s.starts_with(piece)) s.remove_prefix(piece.size());
  while (!piece.empty() && s.ends_with(piece)) s.remove_suffix(piece.size());
  return s;
}

// The reply's first line, with leading line breaks gone first.
std::u32string_view first_line(std::u32string_view s) {
  while (!s.empty() && (s.front() == U'\r' || s.front() == U'\n')) s.remove_prefix(1);
  const std::size_t end = s.find(U'\n');
  if (end == std::u32string_view::npos) return s;
  std::u32string_view line = s.substr(0, end);
  if (line.ends_with(U'\r')) line.remove_suffix(1);
  return line;
}

// Drops what the reply repeats of the typed text: all of it, or its last
// 12 … 3 characters. Unchanged when nothing matches.
std::u32string without_overlap(std::u32string result, std::u32string_view typed) {
  // Blanks at the seam are ignored on both sides, so a space in the reply does not hide a repeat.
  const std::u32string_view t = trim_end(typed);
  if (t.empty()) return result;
  const std::u32string_view r = trim_start(result);
  if (r.starts_with(t)) return std::u32string(r.substr(t.size()));
  if (t.size() < kShortestOverlap) return result;
  // Longest tail first, so the whole repeat goes. Typed "nice sweet finish" and reply "finish,
  // long" match at k = 6 and leave ", long".
  for (std::size_t k = std::min(kLongestOverlap, t.size()); k >= kShortestOverlap; --k) {
    if (r.starts_with(t.substr(t.size() - k))) return std::u32string(r.substr(k));
  }
  return result;
}

}  // namespace

json::Value without_nulls(const json::Value& value) {
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, member] : value.items()) {
      // Members are cleaned before they are judged, so {"a":{"b":null}} loses "a" as well and
      // becomes {}.
      json::Value cleaned = without_nulls(member);
      if (cleaned.is_null() || empty_container(cleaned)) continue;
      out[key] = std::move(cleaned);
    }
    return out;
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    // Items are never dropped, which keeps their positions: [null, {"a":null}] becomes [null, {}].
    for (const json::Value& item : value) out.push_back(without_nulls(item));
    return out;
  }
  return value;
}

std::vector<ai::ChatMessage> messages(std::string_view field, std::string_view prompt_text, const json::Value& context,
                                  std::string_view language) {
  std::string system(kSystem);
  if (language == "en") system += kEnglish;
  // Any field other than "cupping_note" gets the after-roast label.
  const std::string_view label = field == "cupping_note" ? kCuppingLabel : kRoastLabel;
  std::string user = fmt::format("正在写：{}\n\n这一锅的情况：\n{}\n\n已经写的内容（续写从最后一个字后面开始）：\n<<<{}>>>",
                                 label, context_line(context), prompt_text);
  return {{"system", std::move(system)}, {"user", std::move(user)}};
}

std::string clean(std::string_view reply, std::string_view typed_text) {
  const std::u32string all = unitext::decode(reply);
  const std::u32string typed = unitext::decode(typed_text);

  const std::u32string_view line = trim_end(first_line(all));
  const std::u32string_view body_start = trim_start(line);
  // The leading blank is set aside while markers and quotes are stripped, then put back, because
  // it tells a new word from the rest of an unfinished one.
  const std::u32string_view lead = line.substr(0, line.size() - body_start.size());
  std::u32string_view body = body_start;
  while (body.starts_with(U"<<<")) body.remove_prefix(3);
  while (body.ends_with(U">>>")) body.remove_suffix(3);
  for (std::u32string_view quote : {U"\"", U"\u201c", U"\u201d", U"\u300c", U"\u300d", U"'"})
    body = strip_all(body, quote);

  std::u32string result = without_overlap(std::u32string(lead) + std::u32string(body), typed);
  if (result.size() > kReplyChars) result.resize(kReplyChars);
  const std::u32string_view rest = trim_start(result);
  const bool typed_ends_white = !typed.empty() && unitext::is_white(typed.back());
  // The leading blank goes when the typed text already ends in one, or when the piece starts with
  // a non-ASCII character such as an ideograph. After "nice", " sweet cup" keeps its space; after
  // "nice " it becomes "sweet cup".
  if (typed_ends_white || (!rest.empty() && rest.front() > 127)) result = std::u32string(rest);
  return unitext::encode(trim_end(result));
}

std::string last_chars(std::string_view text, std::size_t n) {
  const std::u32string all = unitext::decode(text);
  // Short text is returned byte for byte. Otherwise the cut falls between characters: the last 2
  // of "浅烘豆" are "烘豆", six bytes.
  if (all.size() <= n) return std::string(text);
  return unitext::encode(std::u32string_view(all).substr(all.size() - n));
}

}  // namespace zuvod::complete
