// Free questions about the roaster's own records: the AI writes one
// read-only query over the reporting views (or answers at once), the query
// runs in the sandbox, and the AI turns its result into a short answer.
// This file holds the two reply checks, the request data of both steps and
// the question history kept under "advisor:asks".
#pragma once

#include <date/date.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ai_tasks/request.h"
#include "platform/error.h"
#include "app/store/advisor_query.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod::advisor {

inline constexpr std::size_t kHistoryLength = 10;
inline constexpr std::size_t kHistoryRows = 50;  // rows a stored answer keeps, and rows the AI sees
inline constexpr std::size_t kEarlierQuestions = 3;

// One answered question. Read back, every key may be missing.
struct Answer {
  std::string question;
  std::string answer;
  std::vector<std::string> caveats;
  std::optional<std::string> sql;  // none when the AI answered directly
  std::string note;
  Table table;
  std::string created_at;
  std::string model;
  std::int64_t ms = 0;

  bool operator==(const Answer&) const = default;
};

// What the first step's check accepts: a query that ran, or a direct answer.
struct AskQuery {
  std::string sql;
  std::string note;
  Table table;
};
using AskReply = std::variant<AskQuery, std::string>;

// What the second step's check accepts.
struct AnswerText {
  std::string answer;
  std::vector<std::string> caveats;
};

// The built-in system prompts (a content pack may replace them by name).
extern const std::string_view kAskPrompt;
extern const std::string_view kAnswerPrompt;

// The trimmed question of 1 to 500 characters, or AppError::Invalid.
AppResult<std::string> checked_question(std::string_view question);

// The first step's check: a usable "sql" is run in the sandbox and wins
// over an "answer"; a query that fails is a problem, never a fall-back.
std::variant<AskReply, ai::Problems> check_query(const std::string& reply, QuerySandbox& queries);

// The second step's check.
std::variant<AnswerText, ai::Problems> parse_answer(const std::string& reply);

// {currency, earlier_questions, today}: the newest three questions of the
// history, oldest of them first.
json::Value ask_data(const std::vector<Answer>& history, std::string_view currency, date::year_month_day today);

// {columns, currency, note, question, rows, rows_total, sql, truncated},
// with the first 50 rows.
json::Value answer_data(std::string_view question, const AskQuery& query, std::string_view currency);

// The user message of the first step.
std::string ask_message(const json::Value& data, std::string_view question);

// The copy the history keeps: at most 50 rows, truncated when rows went.
Answer history_copy(Answer answer);

// The stored history; a missing or unreadable value is an empty one.
std::vector<Answer> read_history(const Db& db);

// Reads the history again (so a clear or another answer stored meanwhile
// is kept), puts `copy` in front, keeps 10 and writes it.
AppStatus store_answer(Db& db, const Answer& copy);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Answer);
