// The checked AI request every structured task runs: gateway access, one
// streamed request, the task's reply check, one repair round when the check
// finds problems, one call-log row per request sent and the progress stages
// on "ai://progress". Nothing here holds the store lock across a network
// wait; the task stores its checked value itself and then emits "done".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ai/gateway.h"
#include "app/ai/settings.h"
#include "app/app.h"
#include "app/cloud/access.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::ai {

// What a task reads afresh before each call: the settings and the
// interface language of the preferences.
struct Setup {
  AiSettings settings;
  std::string language;
};

struct Task {
  std::string name;                       // metadata.task and the call log's task
  std::optional<std::string> request_id;  // none: no progress events
  std::vector<ChatMessage> messages;      // system message first
  std::uint32_t max_tokens = 0;
};

// One complete Chinese sentence each; a failing check gives at least one.
using Problems = std::vector<std::string>;
// Empty when the reply passed (the check keeps what it read).
using Check = std::function<Problems(const std::string& reply)>;

struct CheckedRun {
  std::string model;     // the alias sent
  std::uint64_t ms = 0;  // the streams that ended well, summed
};

// The JSON object in a reply: from its first "{" to its last "}".
AppResult<json::Value> extract_json(std::string_view text);

// The assistant's reply as received, then the request to fix these problems.
std::vector<ChatMessage> repair_message(std::string_view reply, const Problems& problems);

// The application's emit, as the gateway's progress sink.
Emit emit_of(App& app);

// One request of a task: sends, reads, and on failure writes the failure
// row. The caller writes the row of a reply that arrived (its check decides ok).
AppResult<StreamReply> send_logged(App& app, commands::AppState& state, const cloud::AiAccess& access,
                                   std::string_view model, const Task& task,
                                   const std::vector<ChatMessage>& messages);
// The row of a reply that arrived; a failure to write is ignored.
void log_reply(commands::AppState& state, std::string_view task, std::string_view model, const StreamReply& reply,
               const std::optional<std::string>& error);

AppResult<CheckedRun> request_json(App& app, commands::AppState& state, const Setup& setup, const Task& task,
                                   const Check& check);

template <class T>
struct CheckedReply {
  T value;
  std::string model;
  std::uint64_t ms = 0;
};

// The same with a check that gives its value or its problems.
template <class T>
AppResult<CheckedReply<T>> request_json(App& app, commands::AppState& state, const Setup& setup, const Task& task,
                                        const std::function<std::variant<T, Problems>(const std::string&)>& check) {
  std::optional<T> value;
  auto run = TRY(request_json(app, state, setup, task, [&](const std::string& reply) -> Problems {
    auto checked = check(reply);
    if (auto* problems = std::get_if<Problems>(&checked)) return std::move(*problems);
    value = std::move(std::get<T>(checked));
    return {};
  }));
  return CheckedReply<T>{std::move(*value), std::move(run.model), run.ms};
}

}  // namespace zuvod::ai
