// Keeps the computer from going to sleep while a roast warms up or runs:
// one child process holds an idle and sleep inhibitor for as long as
// keep-awake is on, and is killed when it is switched off.
//
// The child is told our process id so that it ends by itself when we do,
// even when we are killed; a hold can never outlive the application.
#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zuvod::awake {

// The argv of the holding child for the given process id.
using Command = std::function<std::vector<std::string>(pid_t)>;

// systemd-inhibit blocking idle and sleep around a `tail --pid` that ends
// with the application.
std::vector<std::string> inhibit_command(pid_t pid);

class KeepAwake {
 public:
  explicit KeepAwake(Command command = inhibit_command);
  // Where a failure to start the child is told; one line each time.
  KeepAwake(Command command, std::ostream& log);

  KeepAwake(KeepAwake&&) = default;
  KeepAwake& operator=(KeepAwake&&) = default;
  // Ends the child, if any.
  ~KeepAwake() = default;

  // Switches on or off; asking for the state it is already in does nothing,
  // so the engine loop may call it on every tick.
  void set(bool on);

  bool on() const { return on_; }
  // The holding child while on; none while off or when it could not start.
  std::optional<pid_t> hold_pid() const;

 private:
  Command command_;
  std::ostream* log_;
  bool on_ = false;
  std::optional<process::Child> hold_;
};

}  // namespace zuvod::awake
