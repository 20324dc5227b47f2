// Where the program's threads are started: a thread with a stack of a
// chosen size, for work that needs more stack than the platform's default
// thread gives, and plain threads whose failure to start is a value rather
// than an exception.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"

namespace zuvod::threads {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for
// it to end; fails, without running `body`, when that thread cannot be
// created.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// A new thread running `body`, for the caller to join; the error is the
// system's text when no thread could be started (`body` then never runs),
// for want of memory too: a heavy job elsewhere may have taken it for a
// moment, and a pool growing then must not end the program.
template <class Body>
Result<std::thread> start(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    return err(e.what());
  } catch (const std::bad_alloc& e) {
    return err(e.what());
  }
}

// The same for a thread nobody waits for: it ends when `body` returns.
template <class Body>
Status start_detached(Body&& body) {
  auto thread = start(std::forward<Body>(body));
  if (!thread) return err(std::move(thread).error());
  thread->detach();
  return {};
}

}  // namespace zuvod::threads
