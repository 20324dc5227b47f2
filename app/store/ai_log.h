// The log of AI calls: one row per call, and the usage summed per task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/json.h"

namespace zuvod {

// One line of the AI usage summary, per task name.
struct TaskUsage {
  std::string task;
  std::int64_t calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<std::int64_t> avg_ms;
  std::optional<std::int64_t> avg_first_ms;
};

// What the log keeps of a finished streamed AI reply.
struct AiReplyLog {
  std::string model;
  std::int64_t ms = 0;
  std::optional<std::int64_t> first_ms;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
  std::optional<std::string> trace_id;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::TaskUsage);

namespace zuvod::ai_log {

// The largest token count or duration a row keeps. The usage sums add them
// over every row, and a backup whose rows hold more is refused by the
// restore, so a gateway's absurd count is kept as unknown rather than making
// every later backup unrestorable.
inline constexpr std::int64_t kLargestCount = 2147483647;

AppStatus log_ai_call(Db& db, std::string_view task, std::string_view model, bool ok, std::int64_t ms,
                      std::optional<std::int64_t> input_tokens, std::optional<std::int64_t> output_tokens,
                      const std::optional<std::string>& trace_id, const std::optional<std::string>& error);
AppStatus log_ai_reply(Db& db, std::string_view task, const AiReplyLog& reply);

// Per-task sums of the calls logged at or after `since` (a db::now text),
// the task with the most calls first.
AppResult<std::vector<TaskUsage>> ai_usage_since(const Db& db, std::string_view since);

}  // namespace zuvod::ai_log
