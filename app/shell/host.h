// What the desktop shell and the application offer each other: the shell
// delivers command calls and carries events to the page; the application
// answers calls and emits events. Neither side knows how the other works
// (loopback origin, window, dispatcher, engine loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zuvod::shell {

// One answer per call: a reply is JSON text ("null" for none), a rejection
// is a JSON value too (for a command error, a JSON string with the display text).
// A call that ends the process is `withheld`: the page gets no answer at
// all, and the shell ends the call's connection unanswered as it stops.
struct Answer {
  bool ok = true;
  std::string json;
  bool withheld = false;
};

// Called exactly once, from any thread, when the call is answered.
using Responder = std::function<void(Answer)>;

struct Call {
  std::string name;  // command name as sent by the page
  std::string args;  // one JSON object of camelCase arguments, as text
  Responder respond;
};

// Receives every command call the page makes. Returns false when the name is
// unknown; the call is then handed back untouched (its responder not called)
// and the shell answers it itself.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual bool invoke(Call& call) = 0;
};

// Carries back-end events to every page listening; never blocks the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Asks the shell to leave its event loop and exit with the code; callable from
// any thread (the shell does the exiting on its own thread).
class ExitRequester {
 public:
  virtual ~ExitRequester() = default;
  virtual void request_exit(int code) = 0;
};

}  // namespace zuvod::shell
