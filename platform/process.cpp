/*
 * Starts programs with posix_spawn, moves bytes over their standard streams and collects how they
 * ended. Child::spawn gathers pipes, file actions and attributes in a SpawnSetup, moves our pipe
 * ends into the Child, and leaves the child's ends for the setup's destructor to close. A Child
 * owns its pid and up to three descriptors, -1 standing for none; once reaped_ is set the pid is
 * left alone, since the system may reuse it. run calls spawn, read_output and wait in that order,
 * because a child blocked on a full pipe cannot exit. instances_of uses run to ask pgrep and
 * other_ids to split the answer.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <utf8cpp/utf8.h>

extern char** environ;

namespace zuvod::process {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

struct Pipe {
  int read = -1;
  int write = -1;
};

// Resets the field to -1, so several clean-up paths may pass over the same descriptor and it is
// closed once.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Fills one of the two fields: exit code 3 gives code 3 and no signal, a SIGKILL gives signal 9
// and no code, so success() is false for it.
ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Owns what spawn sets up until the child exists.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
    close_fd(in_.read);
    close_fd(in_.write);
    close_fd(out_.read);
    close_fd(out_.write);
    close_fd(err_.read);
    close_fd(err_.write);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  Status stream(int target, Stream how, Pipe& pipe) {
    switch (how) {
      case Stream::inherit:
        return {};
      case Stream::null:
        if (int e = ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                       target == 0 ? O_RDONLY : O_WRONLY, 0))
          return err(errno_text(e));
        return {};
      case Stream::pipe: {
        int fds[2];
        // Both ends close on exec; the child gets its copy through dup2,
        // which clears that flag on the target only.
        if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno_text(errno));
        // Stored before the dup2 action is added, so that the destructor closes both ends if
        // adding it fails.
        pipe = {fds[0], fds[1]};
        // Standard input runs the other way: with fds {5, 6}, target 0 gives the child 5 and
        // leaves us 6, target 1 gives it 6 and leaves us 5.
        const int childs_end = target == 0 ? pipe.read : pipe.write;
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, childs_end, target)) return err(errno_text(e));
        return {};
      }
    }
    return {};
  }

  // An exec keeps blocked and ignored signals as they are, so the child is given an empty mask and
  // default handling; otherwise it could start deaf to a signal that this process blocks or
  // ignores.
  Status attributes(bool own_group, bool own_session) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session leader already heads its group, and may not change it.
    if (own_session) {
      flags |= POSIX_SPAWN_SETSID;
      own_group = false;
    }
    if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &none)) return err(errno_text(e));
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return err(errno_text(e));
    // Group 0 means a new group whose id is the child's own pid, which is what lets kill address
    // it as -pid.
    if (own_group)
      if (int e = ::posix_spawnattr_setpgroup(&attr_, 0)) return err(errno_text(e));
    // The mask, defaults and group set above take effect through these flags; without its flag a
    // value is ignored.
    if (int e = ::posix_spawnattr_setflags(&attr_, flags)) return err(errno_text(e));
    return {};
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  Pipe in_;
  Pipe out_;
  Pipe err_;
};

// Our environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // Cuts at the first '=', so "A=b=c" is named "A"; an entry without one is its own name.
    const std::string_view name = text.substr(0, text.find('='));
    // Inherited entries that are about to be replaced are left out, or the child would find two
    // values under one name.
    const bool replaced =
        std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  return entries;
}

// Holds SIGPIPE back from this thread while it lives; one raised meanwhile
// (a write to a pipe nobody reads) is taken off again, unless it was already
// pending for someone else before.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before the destructor takes signals off: a SIGPIPE pending from earlier is not ours to
    // swallow.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalHeld() {
    if (!was_pending_) {
      // A zero time-out takes what is pending without waiting. This has to happen before the old
      // mask returns, as unblocking would deliver the signal.
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool was_pending_ = false;
};

}  // namespace

Result<Child> Child::spawn(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty() || argv.front().empty()) return err("no program to run");
  SpawnSetup setup;
  TRY(setup.stream(0, options.in, setup.in_));
  TRY(setup.stream(1, options.out, setup.out_));
  TRY(setup.stream(2, options.err, setup.err_));
  TRY(setup.attributes(options.own_group, options.own_session));

  // Pointers into argv's own strings, which outlive the call; the null at the end marks where the
  // array stops.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_entries;
  std::vector<char*> env;
  char** envp = environ;
  if (!options.env.empty()) {
    // All entries are in place before their addresses are taken: a vector growing later could move
    // the strings and leave env pointing at old memory.
    env_entries = environment_with(options.env);
    for (auto& entry : env_entries) env.push_back(entry.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid = -1;
  // A name with a slash ("./tool", "/usr/bin/pgrep") is run as given, while a bare "pgrep" is
  // searched for in PATH.
  const bool by_path = argv.front().find('/') != std::string::npos;
  const int e = by_path ? ::posix_spawn(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), envp)
                        : ::posix_spawnp(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), envp);
  if (e != 0) return err(fmt::format("cannot start {}: {}", argv.front(), errno_text(e)));

  Child child;
  child.pid_ = pid;
  // A session leader heads a group with its own pid too, so both options let kill signal the
  // group.
  child.own_group_ = options.own_group || options.own_session;
  // What is taken here escapes the setup's destructor. The child's ends stay behind and are closed
  // on return; if we kept the write end of its output, read_output would not see the end of the
  // stream.
  child.in_fd_ = std::exchange(setup.in_.write, -1);
  child.out_fd_ = std::exchange(setup.out_.read, -1);
  child.err_fd_ = std::exchange(setup.err_.read, -1);
  return child;
}

// The source is left without pid or descriptors, so its destructor neither kills the child nor
// closes the pipes. Its own_group_ may stay, having no meaning without a pid.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      own_group_(other.own_group_),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  // Moving a Child onto itself must change nothing, or it would kill the very child it holds.
  if (this != &other) {
    this->~Child();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    own_group_ = other.own_group_;
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  close_pipes();
  if (pid_ > 0 && !reaped_) {
    // Comes before the wait, which would otherwise last as long as the child cares to run.
    kill(SIGKILL);
    (void)wait();
  }
  pid_ = -1;
}

void Child::close_pipes() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

Status Child::write_input(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  if (in_fd_ < 0) return err("the child's standard input is not piped to us");
  // Non-blocking, because a write larger than the pipe's free space would otherwise block past the
  // deadline. The child's read end has flags of its own and keeps blocking.
  const int flags = ::fcntl(in_fd_, F_GETFL);
  if (flags < 0 || ::fcntl(in_fd_, F_SETFL, flags | O_NONBLOCK) != 0) return err(errno_text(errno));
  // A child that exits unread would otherwise end this whole process.
  PipeSignalHeld held;
  std::string failure;
  while (!data.empty() && failure.empty()) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = "the child did not read its input in time";
      break;
    }
    pollfd fd{in_fd_, POLLOUT, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) failure = errno_text(errno);
    // Time ran out or a signal came: the loop's head decides whether to go on.
    if (n <= 0) continue;
    // May take a part: of 100000 bytes an empty 65536-byte pipe accepts 65536, and 34464 wait for
    // the next round. When the reader is gone poll reports an error condition, and this write
    // turns it into EPIPE.
    const ssize_t put = ::write(in_fd_, data.data(), data.size());
    if (put > 0)
      data.remove_prefix(static_cast<std::size_t>(put));
    else if (put < 0 && errno != EINTR && errno != EAGAIN)
      failure = errno == EPIPE ? "the child stopped reading its input" : errno_text(errno);
  }
  // Closed after a failure in the loop as well, so a second write_input is refused.
  close_fd(in_fd_);
  if (!failure.empty()) return err(std::move(failure));
  return {};
}

// A stream ends when its last writer closes it, so a process the child started and left holding
// its output keeps this reading after the child itself has exited.
Output Child::read_output(std::optional<std::chrono::steady_clock::time_point> deadline) {
  Output output;
  char buffer[4096];
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    // Both streams are watched together: reading one to its end first could hang while the child
    // is stuck filling the other. poll skips an entry whose descriptor is -1, leaving its revents
    // 0.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        output.complete = false;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd_ : err_fd_;
      if (fd < 0 || fds[i].revents == 0) continue;
      // One read per report from poll: the pipes are blocking, and a second read could wait beyond
      // the deadline.
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0)
        (i == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
    }
  }
  // After a missed deadline the pipes stay open, and a further call returns what arrives from then
  // on.
  if (!output.complete) return output;
  close_pipes();
  return output;
}

// Also empty when the child was reaped before or waitpid fails, so an empty answer alone does not
// prove that it runs.
std::optional<ExitStatus> Child::try_wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int raw = 0;
  const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
  if (got != pid_) return std::nullopt;
  reaped_ = true;
  return decode(raw);
}

Result<ExitStatus> Child::wait() {
  if (pid_ <= 0 || reaped_) return err("the child has already been waited for");
  int raw = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &raw, 0);
    if (got == pid_) break;
    if (got < 0 && errno == EINTR) continue;
    return err(errno_text(errno));
  }
  // Set after a successful wait; from here on kill and the destructor leave the pid alone.
  reaped_ = true;
  return decode(raw);
}

void Child::kill(int signal) {
  // Matters beyond tidiness: with pid_ at -1 the call below would signal every process we are
  // allowed to signal.
  if (pid_ <= 0 || reaped_) return;
  ::kill(own_group_ ? -pid_ : pid_, signal);
}

Result<RunResult> run(const std::vector<std::string>& argv, const Options& options) {
  auto child = TRY(Child::spawn(argv, options));
  RunResult result;
  result.output = child.read_output();
  // A child that ended badly is still a result, with its status inside; errors are kept for
  // failing to start it or wait for it.
  result.status = TRY(child.wait());
  return result;
}

// With own 12, "12\n345\n" gives {"345"}. Ids are compared as whole tokens, so 123 is not mistaken
// for 12.
std::vector<std::string> other_ids(std::string_view pgrep_output, pid_t own) {
  std::string text(pgrep_output);
  if (!utf8::is_valid(text.begin(), text.end())) text = utf8::replace_invalid(text);
  const std::string own_text = std::to_string(own);
  std::vector<std::string> ids;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    // Trailing white space leaves an empty token, which is dropped.
    if (j > i) {
      std::string token = text.substr(i, j - i);
      if (token != own_text) ids.push_back(std::move(token));
    }
    i = j;
  }
  return ids;
}

pid_t own_id() { return ::getpid(); }

std::vector<std::string> instances_of(std::string_view name, pid_t own) {
  // Another user's processes cannot hold what ours hold, so only our own count.
  Options options;
  options.out = Stream::pipe;
  options.err = Stream::null;
  // The exit status is not looked at: no match shows as empty output and so as an empty list.
  auto listed = run({"/usr/bin/pgrep", "-u", std::to_string(::geteuid()), "-x", std::string(name)}, options);
  if (!listed) return {};
  return other_ids(listed->output.out, own);
}

}  // namespace zuvod::process
