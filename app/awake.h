// Keeps the computer from going to sleep while a roast warms up or runs:
// one child process holds an idle and sleep inhibitor for as long as
// keep-awake is on, and is killed when it is switched off.
//
// The child is told our process id so that it ends by itself when we do,
// even when we are killed; a hold can never outlive the application. A
// child that ends by itself (no session manager to hold the inhibitor) is
// waited for at the next set(), which the engine loop calls every tick, so
// none is left a zombie for the rest of a roast.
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

// Where systemd-inhibit is: the first absolute folder of PATH that holds
// it, as the user's session finds it (where it lives differs between
// systems), else /usr/bin. Relative folders are passed over.
std::string inhibitor_program();

class KeepAwake {
 public:
  explicit KeepAwake(Command command = inhibit_command);
  // Where a failure to start the child is told; one line each time.
  KeepAwake(Command command, std::ostream& log);

  KeepAwake(KeepAwake&&) = default;
  KeepAwake& operator=(KeepAwake&&) = default;
  // Ends the child, if any.
  ~KeepAwake() = default;

  // Switches on or off; asking for the state it is already in does nothing
  // but wait for a child that ended by itself (told on the log, once), so
  // the engine loop may call it on every tick. An ended hold is not started
  // again until keep-awake is next switched on.
  void set(bool on);

  // Off for good: the hold is ended and waited for, and set() does nothing
  // more. For a process about to end or to run an installed update in its
  // place, which would never know of a child left running.
  void stop();

  bool on() const { return on_; }
  // The holding child while on; none while off or when it could not start.
  std::optional<pid_t> hold_pid() const;

 private:
  void reap_ended_hold();

  Command command_;
  std::ostream* log_;
  bool on_ = false;
  bool stopped_ = false;
  std::optional<process::Child> hold_;
};

}  // namespace zuvod::awake
