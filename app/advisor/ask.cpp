/*
 * Checks and prepares both steps of a free question, and keeps its history. check_query reads the
 * first reply and either runs its SQL or takes the direct answer; answer_data then packs the table
 * that came back for the second request, whose reply parse_answer reads. The history is one
 * setting holding a list with the newest answer at the front: store_answer inserts there, and
 * ask_data counts on that order when it picks the earlier questions. The caller passes an answer
 * through history_copy before storing it, because store_answer cuts the number of answers but not
 * their rows.
 */
#include "app/advisor/ask.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/advisor/checks.h"
#include "app/advisor/stored.h"
#include "app/store/local_date.h"
#include "core/unitext.h"

namespace zuvod::json {

// All keys are Need::Default so that an answer stored with fewer keys still reads. This matters
// for the whole list: read_history returns nothing at all when the stored text fails to read.
template <>
struct Record<advisor::Answer> {
  using A = advisor::Answer;
  static constexpr std::string_view name = "Answer";
  static constexpr auto fields = std::make_tuple(
      field("question", &A::question, Need::Default), field("answer", &A::answer, Need::Default),
      field("caveats", &A::caveats, Need::Default), field("sql", &A::sql, Need::Default),
      field("note", &A::note, Need::Default), field("table", &A::table, Need::Default),
      field("created_at", &A::created_at, Need::Default), field("model", &A::model, Need::Default),
      field("ms", &A::ms, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Answer)

namespace zuvod::advisor {

namespace {

// Counted in characters, not bytes, after trimming. The message in checked_question spells out the
// same 500, so change both together.
constexpr std::size_t kMostQuestionChars = 500;
// The reply limits are looser than the answer prompt asks (600 characters against 120, three
// caveats against two), so a slightly long reply is cut instead of refused.
constexpr std::size_t kAnswerChars = 600;
constexpr std::size_t kNoteChars = 200;
constexpr std::size_t kCaveats = 3;
constexpr std::size_t kCaveatChars = 200;

// Dumps on one line. The replace handler turns invalid UTF-8 into U+FFFD; the default handler
// would throw on it.
std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

AppResult<std::string> checked_question(std::string_view question) {
  const std::string_view trimmed = unitext::trim(question);
  const std::size_t chars = unitext::char_count(trimmed);
  if (chars == 0 || chars > kMostQuestionChars) return err_of(AppError::invalid("问题要在 1 到 500 个字之间"));
  return std::string(trimmed);
}

std::variant<AskReply, ai::Problems> check_query(const std::string& reply, QuerySandbox& queries) {
  auto read = reply_json(reply);
  if (auto* problems = std::get_if<ai::Problems>(&read)) return std::move(*problems);
  const json::Value& value = std::get<json::Value>(read);

  const json::Value sql = member(value, "sql");
  // A missing, non-string or blank "sql" falls through to "answer": {"sql": " ", "answer": "x"}
  // gives the direct answer "x".
  if (sql.is_string()) {
    const std::string_view trimmed = unitext::trim(sql.get_ref<const std::string&>());
    if (!trimmed.empty()) {
      // The sandbox has its own connection and lock: the store stays free.
      auto table = queries.run(trimmed);
      if (!table) return ai::Problems{fmt::format("SQL 运行出错：{}", table.error())};
      return AskReply{AskQuery{std::string(trimmed), text(member(value, "note"), kNoteChars),
                               std::move(table).value()}};
    }
  }
  std::string answer = text(member(value, "answer"), kAnswerChars);
  if (!answer.empty()) return AskReply{std::move(answer)};
  return ai::Problems{"要给出 sql 或 answer"};
}

std::variant<AnswerText, ai::Problems> parse_answer(const std::string& reply) {
  auto read = reply_json(reply);
  if (auto* problems = std::get_if<ai::Problems>(&read)) return std::move(*problems);
  const json::Value& value = std::get<json::Value>(read);
  std::string answer = text(member(value, "answer"), kAnswerChars);
  if (answer.empty()) return ai::Problems{"answer 不能为空"};
  // Only the answer is required; caveats that are missing or not an array become an empty list.
  return AnswerText{std::move(answer), texts(member(value, "caveats"), kCaveats, kCaveatChars)};
}

json::Value ask_data(const std::vector<Answer>& history, std::string_view currency, date::year_month_day today) {
  json::Value earlier = json::Value::array();
  const std::size_t count = std::min(history.size(), kEarlierQuestions);
  // Walks back from the oldest of the picked entries, so ten stored answers give indexes 2, 1, 0.
  // The test comes before the decrement, so the unsigned index never wraps inside the body and an
  // empty history runs no round.
  for (std::size_t i = count; i-- > 0;) {
    const Answer& a = history[i];
    earlier.push_back({{"question", a.question}, {"sql", a.sql ? json::Value(*a.sql) : json::Value(nullptr)}});
  }
  json::Value out = json::Value::object();
  out["currency"] = std::string(currency);
  out["earlier_questions"] = std::move(earlier);
  out["today"] = local_date::format(today);
  return out;
}

json::Value answer_data(std::string_view question, const AskQuery& query, std::string_view currency) {
  const Table& table = query.table;
  json::Value rows = json::Value::array();
  for (std::size_t i = 0; i < table.rows.size() && i < kHistoryRows; ++i) rows.push_back(table.rows[i]);
  json::Value out = json::Value::object();
  out["columns"] = table.columns;
  out["currency"] = std::string(currency);
  out["note"] = query.note;
  out["question"] = std::string(question);
  out["rows"] = std::move(rows);
  // Counts the rows the table holds, not the ones sent: with 80 held, the AI gets 50 rows and
  // reads 80 here.
  out["rows_total"] = table.rows.size();
  out["sql"] = query.sql;
  out["truncated"] = table.truncated;
  return out;
}

std::string ask_message(const json::Value& data, std::string_view question) {
  return fmt::format("{}\n\n问题：{}", compact(data), question);
}

// Works on its own copy, so a caller that passes an lvalue keeps its full table. With 51 rows the
// last one goes and truncated is set; with 50 or fewer the flag stays as the query left it.
Answer history_copy(Answer answer) {
  if (answer.table.rows.size() > kHistoryRows) {
    answer.table.rows.resize(kHistoryRows);
    answer.table.truncated = true;
  }
  return answer;
}

std::vector<Answer> read_history(const Db& db) {
  auto text = db.get_setting(kAsksKey);
  // Two layers: the read itself may fail, or it may succeed and find no setting.
  if (!text || !*text) return {};
  auto history = json::from_text<std::vector<Answer>>(**text);
  if (!history) return {};
  return std::move(history).value();
}

AppStatus store_answer(Db& db, const Answer& copy) {
  std::vector<Answer> history = read_history(db);
  history.insert(history.begin(), copy);
  // The oldest answers are at the back, so an eleventh entry pushes out the oldest one.
  if (history.size() > kHistoryLength) history.resize(kHistoryLength);
  return db.put_json(kAsksKey, history);
}

}  // namespace zuvod::advisor
