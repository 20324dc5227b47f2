/*
 * Answers a free question in up to two AI steps. The first reply is either a direct answer or a
 * query; for a query, its result table goes into a second request that words the answer. Both
 * steps share one setup and one request id, and the finished answer is stored before "done" is
 * sent.
 */
#include "app/commands/advisor_ask.h"

#include <functional>
#include <utility>

#include "app/ai/gateway.h"
#include "app/commands/ai.h"
#include "app/commands/prefs.h"
#include "app/store/local_date.h"
#include "app/state.h"
#include "app/updates/prompt.h"

namespace zuvod::advisor {

namespace {

constexpr std::uint32_t kQueryTokens = 4000;
constexpr std::uint32_t kAnswerTokens = 2000;

struct AskInputs {
  std::vector<Answer> history;
  std::string currency;
};

// Returns copies taken under one hold of the lock, which ends here, before the AI is called.
AskInputs read_inputs(commands::AppState& state) {
  auto db = state.db.lock();
  return AskInputs{read_history(*db), commands::prefs(*db).currency};
}

// The answer step for a query that ran.
AppResult<ai::CheckedReply<AnswerText>> answer_query(App& app, commands::AppState& state, const ai::Setup& setup,
                                                     const std::string& request_id, const std::string& question,
                                                     const AskQuery& query, const std::string& currency) {
  // Dumped without indentation; bytes that are not valid UTF-8 are replaced, where the default
  // handler would throw.
  const json::Value data = answer_data(question, query, currency);
  const ai::Task task{"ask_answer",
                      request_id,
                      {{"system", updates::prompt("answer", kAnswerPrompt)},
                       {"user", data.dump(-1, ' ', false, json::Value::error_handler_t::replace)}},
                      kAnswerTokens};
  return ai::request_json<AnswerText>(app, state, setup, task, std::function(parse_answer));
}

}  // namespace

AppResult<Answer> ask_job(App& app, commands::AppState& state, const std::string& request_id,
                          const std::string& question_text) {
  // Runs first, so a refused question costs neither a database read nor an AI request.
  const std::string question = TRY(checked_question(question_text));
  const AskInputs in = read_inputs(state);
  const ai::Setup setup = TRY(commands::ai_setup(state));

  const json::Value data = ask_data(in.history, in.currency, local_date::today());
  const ai::Task task{"ask_sql",
                      request_id,
                      {{"system", updates::prompt("ask", kAskPrompt)}, {"user", ask_message(data, question)}},
                      kQueryTokens};
  // The check turns the reply into a value or a list of problems. A query it accepts already
  // carries its table, which the second step and the final answer both use.
  std::function<std::variant<AskReply, ai::Problems>(const std::string&)> check =
      [&state](const std::string& reply) { return check_query(reply, state.queries); };
  ai::CheckedReply<AskReply> first = TRY(ai::request_json<AskReply>(app, state, setup, task, check));

  Answer answer;
  answer.question = question;
  answer.created_at = db::now();
  answer.model = first.model;
  answer.ms = static_cast<std::int64_t>(first.ms);
  // A direct answer skips the second step and leaves sql, note, caveats and table at their
  // defaults.
  if (auto* direct = std::get_if<std::string>(&first.value)) {
    answer.answer = std::move(*direct);
  } else {
    AskQuery& query = std::get<AskQuery>(first.value);
    // This must come before the table is moved into the answer below, because the request is built
    // from it.
    const auto second = TRY(answer_query(app, state, setup, request_id, question, query, in.currency));
    answer.answer = second.value.answer;
    answer.caveats = second.value.caveats;
    answer.sql = query.sql;
    answer.note = query.note;
    answer.table = std::move(query.table);
    // The time covers both steps: 1200 ms and 800 ms give 2000. The model stays the one that wrote
    // the first reply.
    answer.ms += static_cast<std::int64_t>(second.ms);
  }

  // The lambda limits the lock to this one write. The history gets what history_copy makes of the
  // answer, while the caller receives the answer itself.
  TRY(([&] { return store_answer(*state.db.lock(), history_copy(answer)); }()));
  // Sent after the write, so a listener that reloads the history on "done" finds the new entry.
  ai::emit_progress(ai::emit_of(app), request_id, "done", 0);
  return answer;
}

AppResult<Answer> advisor_ask(App& app, commands::AppState& state, const std::string& request_id,
                              const std::string& question) {
  return ask_job(app, state, request_id, question);
}

}  // namespace zuvod::advisor
