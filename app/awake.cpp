#include "app/awake.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include <fmt/format.h>

namespace zuvod::awake {
namespace {

// A killed child is reaped at once, so switching off never blocks for long.
void end_hold(process::Child& child) {
  child.kill(SIGKILL);
  (void)child.wait();
}

}  // namespace

std::vector<std::string> inhibit_command(pid_t pid) {
  return {"/usr/bin/systemd-inhibit",
          "--what=idle:sleep",
          "--who=zuvod",
          "--why=A roast is in progress",
          "--mode=block",
          "/usr/bin/tail",
          fmt::format("--pid={}", pid),
          "-f",
          "/dev/null"};
}

KeepAwake::KeepAwake(Command command) : KeepAwake(std::move(command), std::cerr) {}

KeepAwake::KeepAwake(Command command, std::ostream& log) : command_(std::move(command)), log_(&log) {}

void KeepAwake::set(bool on) {
  reap_ended_hold();
  if (stopped_ || on == on_) return;
  on_ = on;
  std::optional<process::Child> next;
  if (on) {
    process::Options options;
    options.in = process::Stream::null;
    options.out = process::Stream::null;
    options.err = process::Stream::null;
    // Killing the group also ends what the inhibitor started.
    options.own_group = true;
    auto child = process::Child::spawn(command_(process::own_id()), options);
    if (child)
      next.emplace(std::move(child).value());
    else
      *log_ << fmt::format("keep-awake not started: {}\n", child.error()) << std::flush;
  }
  if (hold_) end_hold(*hold_);
  hold_ = std::move(next);
}

void KeepAwake::stop() {
  set(false);
  stopped_ = true;
}

void KeepAwake::reap_ended_hold() {
  if (!hold_) return;
  const auto ended = hold_->try_wait();
  if (!ended) return;
  *log_ << fmt::format("keep-awake ended by itself ({})\n",
                       ended->code ? fmt::format("exit code {}", *ended->code)
                                   : fmt::format("signal {}", ended->signal.value_or(0)))
        << std::flush;
  hold_.reset();
}

std::optional<pid_t> KeepAwake::hold_pid() const {
  if (!hold_) return std::nullopt;
  return hold_->pid();
}

}  // namespace zuvod::awake
