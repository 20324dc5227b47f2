// How the origin answers: the slot a command's answer arrives in and the
// guard that tells the waiting request when none will; an answer as the
// origin makes it (status, header lines, and a body of its own, shared or
// stored in the program), written out as HTTP, never compressed; and the
// texts the origin sends itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/host.h"

namespace zuvod::shell {
struct Request;
}

namespace zuvod::shell::origin_answers {

struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Answer> answer;
  bool abandoned = false;

  void set(Answer a) {
    std::lock_guard lock(mutex);
    if (answer || abandoned) return;  // a responder answers once
    answer = std::move(a);
    ready.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex);
    if (answer) return;
    abandoned = true;
    ready.notify_all();
  }
};

// Lives as long as some copy of the responder; when the last copy goes
// without an answer, the waiting request learns it will never get one.
struct AnswerGuard {
  std::shared_ptr<AnswerSlot> slot;
  explicit AnswerGuard(std::shared_ptr<AnswerSlot> s) : slot(std::move(s)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { slot->abandon(); }
};

// One answer. Its body is text of its own, bytes shared with other answers
// (a decoded file), or bytes stored in the program (an embedded file); an
// event stream has none and goes out in chunks instead.
struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> shared;
  std::span<const std::uint8_t> stored;
  bool streamed = false;
  // The connection ends once this answer is out.
  bool closes = false;

  void set_header(std::string_view name, std::string value);
  bool has_header(std::string_view name) const;
  std::string_view body() const;
};

// `text` as a JSON string (bytes that are not UTF-8 replaced).
std::string json_string(std::string_view text);

// The body goes out as it is, with its length.
void send_plain(Response& res, std::string body, const std::string& type);

// A JSON answer that no cache keeps.
void answer_json(Response& res, int status, std::string body);

// The text of a refusal the origin makes for `status` before any route runs.
std::string refusal_text(int status);

// A refusal with its text: the page can show it.
void refuse(Response& res, int status);

// The answer's head as it goes out: status line, its header lines, its
// length (none for 304, chunked for a stream) and whether the connection
// stays. A HEAD request gets the head of the same answer only.
std::string head_text(const Response& res, bool keep_alive);

// One chunk of a streamed answer, and the chunk that ends it.
std::string chunk_text(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace zuvod::shell::origin_answers
