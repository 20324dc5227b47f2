/*
 * Runs at most one child process that holds the sleep inhibitor. set() first collects a child that
 * has ended, returns when the request changes nothing, and otherwise starts or kills one. on_
 * records what was asked for and hold_ the child itself, so on_ can be true while hold_ is empty.
 */
#include "app/awake.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"

namespace zuvod::awake {
namespace {

constexpr std::string_view kInhibitor = "systemd-inhibit";

// A killed child is reaped at once, so switching off never blocks for long.
void end_hold(process::Child& child) {
  child.kill(SIGKILL);
  (void)child.wait();
}

}  // namespace

std::string inhibitor_program() {
  const std::string path = env::get_or_empty("PATH");
  // With <= an empty last entry still gets its turn. For "/a:/b" the entries start at 0 and 3; the
  // second find gives npos, min cuts it to 5, and from becomes 6, which ends the loop.
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t colon = std::min(path.find(':', from), path.size());
    const std::string_view folder = std::string_view(path).substr(from, colon - from);
    from = colon + 1;
    // A relative folder (an empty entry is the working folder) would run
    // whatever lies where the program happens to stand.
    if (!folder.starts_with('/')) continue;
    const std::string candidate = fmt::format("{}/{}", folder, kInhibitor);
    if (files::kind_of(candidate, true) == files::Kind::regular) return candidate;
  }
  return fmt::format("/usr/bin/{}", kInhibitor);
}

// tail follows a file that never grows, so it lasts until the watched process is gone, and the
// inhibitor ends with the command it wraps.
std::vector<std::string> inhibit_command(pid_t pid) {
  return {inhibitor_program(),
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
  // Recorded before the start is tried: after a failed start the next set(true) returns above
  // instead of trying and logging again.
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
  // Must follow set(false), which returns early once stopped_ is true and would leave the child
  // running.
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
