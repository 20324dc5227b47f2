// Child processes started from an argv array (posix_spawn, never a shell
// line), their output read through pipes, and waiting for exactly that
// child by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zuvod::process {

enum class Stream {
  inherit,  // shares ours
  null,     // /dev/null
  pipe,     // read by the parent, or for stdin written once by it (write_input)
};

struct Options {
  Stream in = Stream::null;
  Stream out = Stream::pipe;
  Stream err = Stream::inherit;
  // Puts the child at the head of its own process group, so that kill
  // reaches what it starts in turn.
  bool own_group = false;
  // Starts the child in a session of its own, which also heads its own
  // group: it has no controlling terminal, so nothing it runs (an
  // interactive shell, say) can read from, stop or take over the terminal
  // that started us. Implies own_group for kill.
  bool own_session = false;
  // Variables set (or replaced) in the child's copy of our environment.
  std::vector<std::pair<std::string, std::string>> env{};
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it

  bool success() const { return code == 0; }
};

struct Output {
  std::string out;
  std::string err;
  bool complete = true;  // false when the deadline came before both streams ended
};

class Child {
 public:
  // argv[0] is the program: an absolute path is run as it stands, a bare
  // name is looked up in PATH. Fails when it cannot be started.
  static Result<Child> spawn(const std::vector<std::string>& argv, const Options& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed (its group with own_group) and reaped,
  // so none is left behind as a zombie.
  ~Child();

  pid_t pid() const { return pid_; }

  // Writes all of `data` to a piped stdin, then closes it so the child sees
  // its end. Fails when the child stops reading (exits, or the deadline
  // passes first); a child gone early never raises SIGPIPE in this process.
  Status write_input(std::string_view data, std::chrono::steady_clock::time_point deadline);

  // Reads the piped streams until both end or the deadline passes.
  Output read_output(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Nothing while the child still runs.
  std::optional<ExitStatus> try_wait();
  Result<ExitStatus> wait();
  // Sends `signal` to the child, or to its whole group with own_group.
  // Does nothing once the child has been reaped.
  void kill(int signal);

 private:
  Child() = default;
  void close_pipes();

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool own_group_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

struct RunResult {
  ExitStatus status;
  Output output;
};

// Starts argv, reads its output to the end and waits for it.
Result<RunResult> run(const std::vector<std::string>& argv, const Options& options = {});

// This process's id.
pid_t own_id();

// Process ids (as text) of running processes of this user named exactly
// `name`, leaving out `own`; none when they cannot be listed.
std::vector<std::string> instances_of(std::string_view name, pid_t own);
// pgrep's output split into ids, leaving out `own`.
std::vector<std::string> other_ids(std::string_view pgrep_output, pid_t own);

}  // namespace zuvod::process
