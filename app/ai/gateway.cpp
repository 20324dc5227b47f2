#include "app/ai/gateway.h"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <mutex>

#include "app/devices/machine.h"
#include "core/unitext.h"

namespace zuvod::ai {

namespace {

constexpr std::string_view kChatPath = "/v1/chat/stream";
constexpr std::string_view kApp = "tavro-mvp";
constexpr auto kQuickFailure = std::chrono::seconds(3);
// What a gateway's own words (a refusal's body or JSON detail, an "error"
// event's message) may take of a message, in characters: a sentence or two.
// A longer text is no message for a person.
constexpr std::size_t kDetailChars = 300;
// A refusal's body is read for its detail only: reading stops here, so a
// body without end still gives its first part as the detail.
constexpr std::size_t kLongestRefusal = 64 * 1024;
// One event is a piece of text of a few dozen bytes, or the closing "done";
// a block still without its blank line at this size is no event stream.
constexpr std::size_t kLongestEvent = 1024 * 1024;
// The longest replies (16000 tokens of a plan) come to some 100 KiB of
// text; a reply past this is a gateway that does not stop.
constexpr std::size_t kLongestReply = 8 * 1024 * 1024;
// "streaming" goes out at most this often per request (the first piece at
// once, the count at the stream's end always): the page shows a count, and
// a gateway sending one character per event would otherwise fill the
// page's event queue and cost the live roast its ticks.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

constexpr std::string_view kInsecureAddress = "the key is sent only over https or to this computer";
constexpr std::string_view kKeyWithControls = "the key holds control characters";

struct SharedClient {
  std::mutex mutex;
  std::shared_ptr<const http::Client> client;
};

SharedClient& shared_client() {
  static SharedClient shared;
  return shared;
}

std::string valid_utf8(std::string_view bytes) {
  std::string text(bytes);
  if (!utf8::is_valid(text.begin(), text.end())) text = utf8::replace_invalid(text);
  return text;
}

// Unicode white space removed at the front only.
std::string_view trim_front(std::string_view text) {
  const std::string_view trimmed = unitext::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The stream ended before its end: a read failure, or a cap.
AppError broken(std::string_view why) { return AppError::ai(fmt::format("AI 回答中途断开：{}", why)); }

AppError unreachable(std::string_view base_url, std::string_view why) {
  return AppError::ai(fmt::format("连不上 AI 网关（{}）：{}", base_url, why));
}

std::optional<std::int64_t> token_count(const json::Value& usage, const char* key) {
  if (!usage.is_object()) return std::nullopt;
  const auto found = usage.find(key);
  if (found == usage.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_at(const json::Value& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find(key);
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Reads one 2xx answer's event stream. Bytes wait in the buffer until their
// block is complete, so a character split between chunks stays whole.
class StreamReader {
 public:
  StreamReader(const Emit& emit, const std::optional<std::string>& request_id,
               std::chrono::steady_clock::time_point start)
      : emit_(emit), request_id_(request_id), start_(start) {}

  // False once an "error" event or a cap ended the stream.
  bool feed(std::string_view chunk) {
    // The buffer held no blank line before this chunk: the search starts at
    // its last byte, which may begin one.
    std::size_t searched = buffer_.size() >= 1 ? buffer_.size() - 1 : 0;
    buffer_.append(chunk);
    std::size_t begin = 0;
    std::size_t end;
    bool going = true;
    while (going && (end = buffer_.find("\n\n", std::max(begin, searched))) != std::string::npos) {
      const std::string block = valid_utf8(std::string_view(buffer_).substr(begin, end + 2 - begin));
      begin = end + 2;
      auto [event, data] = parse_sse_block(block);
      going = act(event, data);
    }
    buffer_.erase(0, begin);
    if (going && buffer_.size() > kLongestEvent) {
      error_ = broken(fmt::format("一个事件超过 {} MiB 还没有结束，已停止读取", kLongestEvent >> 20));
      going = false;
    }
    return going;
  }

  AppResult<StreamReply> finish(const std::optional<http::Failure>& failure) {
    if (progress_owed_) send_progress(std::chrono::steady_clock::now());
    if (error_) return err_of(std::move(*error_));
    if (failure) return err_of(broken(failure->text));
    if (!done_ && reply_.text.empty()) return err_of(AppError::ai("AI 网关没有返回内容"));
    reply_.ms = ms_since(start_);
    return std::move(reply_);
  }

 private:
  bool act(const std::string& event, const json::Value& data) {
    if (event == "delta") {
      if (auto piece = text_at(data, "delta")) return on_delta(*piece);
    } else if (event == "done") {
      on_done(data);
    } else if (event == "error") {
      on_error(data);
      return false;
    }
    return true;
  }

  // False when the reply grew past its cap.
  bool on_delta(const std::string& piece) {
    if (reply_.text.size() + piece.size() > kLongestReply) {
      error_ = broken(fmt::format("回答超过 {} MiB，已停止读取", kLongestReply >> 20));
      return false;
    }
    if (!reply_.first_ms && !piece.empty()) reply_.first_ms = ms_since(start_);
    reply_.text += piece;
    // Pieces are whole JSON strings, so counting each once equals counting
    // the whole text each time, without going over it again per event.
    chars_ += unitext::char_count(piece);
    if (request_id_) pace_progress();
    return true;
  }

  void pace_progress() {
    const auto now = std::chrono::steady_clock::now();
    if (last_progress_ && now - *last_progress_ < kProgressEvery) {
      progress_owed_ = true;
      return;
    }
    send_progress(now);
  }

  void send_progress(std::chrono::steady_clock::time_point now) {
    emit_progress(emit_, *request_id_, "streaming", chars_);
    last_progress_ = now;
    progress_owed_ = false;
  }

  void on_done(const json::Value& data) {
    reply_.trace_id = text_at(data, "trace_id");
    if (data.is_object()) {
      const auto usage = data.find("usage");
      if (usage != data.end() && !usage->is_null()) {
        reply_.input_tokens = token_count(*usage, "input_tokens");
        reply_.output_tokens = token_count(*usage, "output_tokens");
      }
    }
    done_ = true;
  }

  void on_error(const json::Value& data) {
    const std::string message = unitext::limit_chars(text_at(data, "message").value_or("未知错误"), kDetailChars);
    const std::string kind = text_at(data, "kind").value_or("");
    error_ = AppError::ai(kind.find("timeout") != std::string::npos
                              ? fmt::format("AI 超时了（{}）。可以再试一次，或在设置里换更快的模型。", message)
                              : fmt::format("AI 出错：{}", message));
  }

  const Emit& emit_;
  const std::optional<std::string>& request_id_;
  std::chrono::steady_clock::time_point start_;
  std::string buffer_;
  StreamReply reply_;
  std::uint64_t chars_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_progress_;
  bool progress_owed_ = false;  // a count newer than the last one sent
  bool done_ = false;
  std::optional<AppError> error_;
};

bool worth_resending(const http::Failure& failure, std::chrono::steady_clock::time_point start) {
  const bool before_any_answer =
      failure.kind == http::FailureKind::connect || failure.kind == http::FailureKind::send;
  return before_any_answer && std::chrono::steady_clock::now() - start < kQuickFailure;
}

}  // namespace

http::Options gateway_options() {
  http::Options options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(330);
  options.max_idle = std::chrono::seconds(300);
  options.keepalive_idle = std::chrono::seconds(30);
  return options;
}

AppResult<std::shared_ptr<const http::Client>> http() {
  SharedClient& shared = shared_client();
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.client) return shared.client;
  }
  // The network module is the library of this client: without it there is
  // no client to make.
  if (auto loaded = http::load_network(); !loaded)
    return err_of(AppError::ai(fmt::format("无法创建网络连接：{}", loaded.error())));
  auto made = http::Client::make(gateway_options());
  if (!made) return err_of(AppError::ai(fmt::format("无法创建网络连接：{}", made.error())));
  std::lock_guard<std::mutex> lock(shared.mutex);
  // Two first callers may both have made one; the first stored wins.
  if (!shared.client) shared.client = std::move(made).value();
  return shared.client;
}

void replace_http(std::shared_ptr<const http::Client> client) {
  SharedClient& shared = shared_client();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.client = std::move(client);
}

std::string endpoint(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

json::Value chat_body(std::string_view model, const std::vector<ChatMessage>& messages, std::uint32_t max_tokens,
                      std::string_view task) {
  json::Value body = json::Value::object();
  body["model"] = model;
  body["messages"] = json::Value::array();
  for (const ChatMessage& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  body["max_tokens"] = max_tokens;
  body["metadata"] = {{"app", kApp}, {"task", task}};
  return body;
}

AppError http_error(long status, std::string_view body, std::string_view model) {
  std::string detail;
  auto parsed = json::parse(body);
  const json::Value* found = nullptr;
  if (parsed && parsed->value.is_object()) {
    auto it = parsed->value.find("detail");
    if (it != parsed->value.end()) found = &*it;
  }
  if (found)
    detail = unitext::limit_chars(found->is_string() ? found->get<std::string>() : json::dump(*found), kDetailChars);
  else
    detail = first_chars(valid_utf8(body), kDetailChars);

  switch (status) {
    case 401:
    case 403:
      return AppError::ai("AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。");
    case 422:
      return AppError::ai(fmt::format("网关不接受这个请求格式：{}", detail));
    case 429:
      return AppError::ai("AI 网关限流了，稍等一分钟再试。");
    case 503:
      return AppError::ai(fmt::format("网关上这个模型的服务商没有配置：{}", detail));
    case 404:
      if (detail.find("alias") != std::string::npos || detail.find("model") != std::string::npos)
        return AppError::ai(
            fmt::format("网关上没有模型别名「{}」。到「设置」里换一个，或者先给网关加上这个别名。", model));
      break;
    default:
      break;
  }
  return AppError::ai(fmt::format("AI 网关返回 {} {}：{}", status, http::reason_phrase(status), detail));
}

std::pair<std::string, json::Value> parse_sse_block(std::string_view block) {
  std::string event = "message";
  std::vector<std::string_view> data_lines;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event:"))
      event = std::string(unitext::trim(line.substr(6)));
    else if (line.starts_with("data:"))
      data_lines.push_back(trim_front(line.substr(5)));
  }
  if (data_lines.empty()) return {event, nullptr};
  std::string joined;
  for (std::size_t i = 0; i < data_lines.size(); ++i) {
    if (i) joined += '\n';
    joined += data_lines[i];
  }
  auto parsed = json::parse(joined);
  if (!parsed) return {event, nullptr};
  return {event, std::move(parsed->value)};
}

void emit_progress(const Emit& emit, std::string_view request_id, std::string_view stage, std::uint64_t chars) {
  if (!emit) return;
  try {
    json::Ordered progress = json::Ordered::object();
    progress["request_id"] = request_id;
    progress["stage"] = stage;
    progress["chars"] = chars;
    emit("ai://progress", progress.dump(-1, ' ', false, json::Ordered::error_handler_t::replace));
  } catch (const std::exception&) {
    // Progress is best effort; the task goes on without it.
  }
}

AppResult<StreamReply> send_chat(std::string_view base_url, std::string_view key, std::string_view model,
                                 const json::Value& body, const Emit& emit,
                                 const std::optional<std::string>& request_id) {
  const std::string url = endpoint(base_url, kChatPath);
  const auto start = std::chrono::steady_clock::now();
  auto client = TRY(http());
  // Refused before anything leaves, like an invalid header: no resend.
  if (!http::may_carry_secret(url)) return err_of(unreachable(base_url, kInsecureAddress));
  if (has_control(key)) return err_of(unreachable(base_url, kKeyWithControls));

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + std::string(key)},
                     {"Accept", "text/event-stream"},
                     {"Content-Type", "application/json"}};
  request.body = json::dump(body);

  for (int attempt = 1;; ++attempt) {
    StreamReader reader(emit, request_id, start);
    long status = 0;
    std::string refusal;
    const auto success = [&] { return status >= 200 && status <= 299; };
    auto answered = client->stream(
        request, [&](long s, const http::Headers&) { status = s; },
        [&](std::string_view chunk) {
          if (success()) return reader.feed(chunk);
          refusal.append(chunk.substr(0, kLongestRefusal - refusal.size()));
          return refusal.size() < kLongestRefusal;
        });
    if (status == 0) {
      const http::Failure failure =
          answered ? http::Failure{http::FailureKind::receive, "no answer"} : answered.error();
      if (attempt == 1 && worth_resending(failure, start)) continue;
      return err_of(unreachable(base_url, failure.text));
    }
    // What came of a refusal's body is its detail, also when reading it
    // ended early: at the cap, or a body that never ended.
    if (!success()) return err_of(http_error(status, refusal, model));
    std::optional<http::Failure> failure;
    if (!answered) failure = answered.error();
    return reader.finish(failure);
  }
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string first_chars(std::string_view text, std::size_t n) {
  auto it = text.begin();
  for (std::size_t i = 0; i < n && it != text.end(); ++i) utf8::unchecked::next(it);
  return std::string(text.begin(), it);
}

}  // namespace zuvod::ai
