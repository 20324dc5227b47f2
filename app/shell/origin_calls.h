// The page's command calls once their body is in: each waits its turn in
// the order the page numbered them (call_order), goes to the handler, and
// its answer is awaited and made into the reply (with a validator of its
// text, so a reply the page already holds goes back without it). Runs on a
// worker: a command may take long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/call_order.h"
#include "app/shell/host.h"
#include "app/shell/origin_answers.h"

namespace zuvod::shell {

class CallDesk {
 public:
  CallDesk(std::chrono::milliseconds missing_call_wait, CommandHandler* handler)
      : order_(missing_call_wait), handler_(handler) {}

  struct Outcome {
    origin_answers::Response response;
    // The command ends the process: its connection ends unanswered, once
    // the origin stops (run returns only then).
    bool withheld = false;
  };

  // Runs the call `name` with its arguments; `held_tag` is the validator the
  // page names (If-None-Match). Blocks until the answer is in.
  Outcome run(const origin_guard::IpcTag& tag, const std::string& name, std::string args,
              const std::string& held_tag);

  // A call refused before its turn: the calls after it must not wait for it.
  void skip(const origin_guard::IpcTag& tag) { order_.skip(tag); }

  void set_handler(CommandHandler* handler);

  // Calls still waiting get 503; a withheld one ends its connection.
  void stop();

  // Calls held back until the calls before them have started or until
  // there is a handler.
  std::size_t waiting() const { return order_.waiting() + waiting_for_handler_.load(); }

 private:
  CommandHandler* wait_for_handler();
  bool is_stopping();
  void track(const std::shared_ptr<origin_answers::AnswerSlot>& slot);

  CallOrder order_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable handler_set_;
  CommandHandler* handler_;
  bool stopping_ = false;
  std::atomic<std::size_t> waiting_for_handler_ = 0;

  std::mutex slots_mutex_;
  std::vector<std::weak_ptr<origin_answers::AnswerSlot>> live_slots_;
};

}  // namespace zuvod::shell
