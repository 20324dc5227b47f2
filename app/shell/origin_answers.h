// How the origin answers a call: the slot a command's answer arrives in and
// the guard that tells the waiting request when none will, and the texts the
// origin sends, never compressed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/host.h"

namespace httplib {
struct Response;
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

// `text` as a JSON string (bytes that are not UTF-8 replaced).
std::string json_string(std::string_view text);

// The body goes out as it is, with its length.
void send_plain(httplib::Response& res, std::string body, const std::string& type);

// A JSON answer that no cache keeps.
void answer_json(httplib::Response& res, int status, std::string body);

}  // namespace zuvod::shell::origin_answers
