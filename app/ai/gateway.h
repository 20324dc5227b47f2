// The one road to the AI gateway: a shared HTTP client, the streamed chat
// request with its single quick resend, the reading of the server-sent
// event stream into one reply, the gateway's refusals as Chinese sentences,
// and the progress events the page follows.
//
// The key goes out only in the Authorization header, only to an address
// http::may_carry_secret allows, and never when it holds a control
// character; it is never part of any message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ai/settings.h"
#include "platform/error.h"
#include "platform/http.h"
#include "core/json.h"

namespace zuvod::ai {

// The shared client's settings: 15 s to connect, 330 s for a whole request,
// idle connections kept 300 s, keep-alive probes after 30 s.
http::Options gateway_options();

// The process's one gateway client, made at first use; "无法创建网络连接：{}"
// when it cannot be made (the next call tries again).
AppResult<std::shared_ptr<const http::Client>> http();
// Puts this client in place of the shared one (tests shorten the time-outs
// this way).
void replace_http(std::shared_ptr<const http::Client> client);

// The base address without trailing "/", followed by `path`.
std::string endpoint(std::string_view base_url, std::string_view path);

// The compact request body {model, messages, max_tokens, metadata}.
json::Value chat_body(std::string_view model, const std::vector<ChatMessage>& messages, std::uint32_t max_tokens,
                      std::string_view task);

// A gateway answer outside 200..299 as the user reads it.
AppError http_error(long status, std::string_view body, std::string_view model);

// One event block of the stream: its name ("message" without an event
// line) and its data (null unless the data lines join to one JSON value).
std::pair<std::string, json::Value> parse_sse_block(std::string_view block);

struct StreamReply {
  std::string text;
  std::optional<std::uint64_t> first_ms;
  std::uint64_t ms = 0;
  std::optional<std::string> trace_id;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
};

// Where "ai://progress" goes: the application's emit, or a test's recorder.
using Emit = std::function<void(std::string_view event, std::string payload_json)>;

// Sends {request_id, stage, chars}; a failure to send is ignored.
void emit_progress(const Emit& emit, std::string_view request_id, std::string_view stage, std::uint64_t chars);

// The tasks' common sending step: posts `body` to {base}/v1/chat/stream
// with the key, resends once when the first attempt failed to connect or
// send within 3 s, turns a refusal into http_error and reads a 2xx answer's
// event stream. With a request id the "delta" events emit "streaming": the
// first at once, then at most four a second, and the last count when the
// stream ends.
AppResult<StreamReply> send_chat(std::string_view base_url, std::string_view key, std::string_view model,
                                 const json::Value& body, const Emit& emit,
                                 const std::optional<std::string>& request_id);

// Milliseconds from `start` to now, cut; 0 when the clock reads earlier.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start);

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace zuvod::ai
