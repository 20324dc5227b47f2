/*
 * Runs a structured AI task from gateway access to a checked reply, giving the model one chance to
 * repair its answer. request_json drives the loop: send_logged sends and records failed requests,
 * the task's check judges the text, log_reply records the verdict, and repair_message extends the
 * conversation for the second round. The store lock is taken only inside the two log helpers.
 */
#include "app/ai_tasks/request.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/devices/machine.h"
#include "app/state.h"
#include "app/store/ai_log.h"
#include "core/unitext.h"

namespace zuvod::ai {

namespace {

// The first request plus one repair. The final error text says "两次", so it must change with this
// number.
constexpr int kMostAttempts = 2;

// The write's result is discarded, so the caller still reports the request's own error.
void log_failure(commands::AppState& state, std::string_view task, std::string_view model, const AppError& error) {
  auto db = state.db.lock();
  (void)ai_log::log_ai_call(*db, task, model, false, 0, std::nullopt, std::nullopt, std::nullopt, error.display());
}

}  // namespace

// Prose or a code fence around the object is cut off: 好的 {"a":1} 完 gives {"a":1}. Two separate
// objects are taken as one span and fail to parse.
AppResult<json::Value> extract_json(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return err_of(AppError::ai("AI 没有返回 JSON"));
  const std::size_t close = text.rfind('}');
  // A "}" that stands only before the first "{" would make the length below wrap around.
  if (close == std::string_view::npos || close < open) return err_of(AppError::ai("AI 返回的 JSON 不完整"));
  auto parsed = json::parse(text.substr(open, close - open + 1));
  if (!parsed) return err_of(AppError::ai(fmt::format("AI 返回的 JSON 解析失败：{}", parsed.error())));
  return std::move(parsed->value);
}

std::vector<ChatMessage> repair_message(std::string_view reply, const Problems& problems) {
  return {{"assistant", std::string(reply)},
          {"user", fmt::format("上面的方案有这些问题：\n- {}\n请修正后重新输出完整的 JSON 对象，只输出 JSON。",
                               fmt::join(problems, "\n- "))}};
}

Emit emit_of(App& app) {
  // Holds the App by reference, so the Emit must not outlive it.
  return [&app](std::string_view event, std::string payload) { app.emit(event, std::move(payload)); };
}

AppResult<StreamReply> send_logged(App& app, commands::AppState& state, const cloud::AiAccess& access,
                                   std::string_view model, const Task& task,
                                   const std::vector<ChatMessage>& messages) {
  const json::Value body = chat_body(model, messages, task.max_tokens, task.name);
  auto reply = send_chat(access.base_url, access.key, model, body, emit_of(app), task.request_id);
  if (!reply) log_failure(state, task.name, model, reply.error());
  return reply;
}

void log_reply(commands::AppState& state, std::string_view task, std::string_view model, const StreamReply& reply,
               const std::optional<std::string>& error) {
  auto db = state.db.lock();
  (void)ai_log::log_ai_call(*db, task, model, !error, static_cast<std::int64_t>(reply.ms), reply.input_tokens,
                            reply.output_tokens, reply.trace_id, error);
}

AppResult<CheckedRun> request_json(App& app, commands::AppState& state, const Setup& setup, const Task& task,
                                   const Check& check) {
  // Fetched once, so both rounds use the same key and model. A failure here returns before any log
  // row is written.
  auto access = TRY(cloud::ai_access(app, setup.settings));
  const std::string& model = access.model;
  // Done once, before the loop, so the English section isn't added again for the repair round.
  std::vector<ChatMessage> messages = in_language(task.messages, setup.language);
  const Emit emit = emit_of(app);
  if (task.request_id) emit_progress(emit, *task.request_id, "sending", 0);

  std::uint64_t total_ms = 0;
  for (int attempt = 1;; ++attempt) {
    // A failed request returns at once; only a reply that fails its check earns a second round.
    auto reply = TRY(send_logged(app, state, access, model, task, messages));
    total_ms += reply.ms;
    if (task.request_id) emit_progress(emit, *task.request_id, "validating", unitext::char_count(reply.text));
    Problems problems = check(reply.text);
    // Written before the outcome is decided, so a rejected first reply keeps its own row even when
    // the repair succeeds.
    log_reply(state, task.name, model, reply,
              problems.empty() ? std::nullopt : std::optional<std::string>(fmt::format("{}", fmt::join(problems, "; "))));
    if (problems.empty()) return CheckedRun{model, total_ms};
    if (attempt == kMostAttempts)
      return err_of(AppError::ai(fmt::format("AI 的回答两次都没通过检查：{}", fmt::join(problems, "；"))));
    if (task.request_id) emit_progress(emit, *task.request_id, "repairing", 0);
    // The second request carries the whole exchange: the task's messages, the rejected reply, then
    // its problems.
    for (ChatMessage& m : repair_message(reply.text, problems)) messages.push_back(std::move(m));
  }
}

}  // namespace zuvod::ai
