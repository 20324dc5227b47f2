#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/thread.h"

namespace zuvod::signals {

namespace {

// The write end of the pipe the handler wakes the watcher through: a
// handler can do nothing but async-signal-safe calls, so this one small
// global is the only way in.
int quit_signal_pipe = -1;

void on_quit_signal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  (void)!::write(quit_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

Status watch_quit(std::function<void()> on_quit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err("cannot create the signal pipe");
  quit_signal_pipe = fds[1];
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
    return err("cannot install the signal handlers");
  auto watching = threads::start_detached([on_quit = std::move(on_quit), fd = fds[0]] {
    char byte = 0;
    for (;;) {
      const auto got = ::read(fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      on_quit();
    }
  });
  if (!watching) return err("cannot start the signal watcher: " + watching.error());
  return {};
}

}  // namespace zuvod::signals
