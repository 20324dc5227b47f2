/*
 * Runs a function to its end on a pthread whose stack size the caller picks, since std::thread
 * offers no such choice.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

namespace zuvod::threads {
namespace {

void* run_body(void* arg) {
  const auto& body = *static_cast<const std::function<void()>*>(arg);
  body();
  return nullptr;
}

}  // namespace

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (const int e = ::pthread_attr_init(&attr); e != 0) return err(fmt::format("thread attributes: {}", std::strerror(e)));
  pthread_t thread;
  int e = ::pthread_attr_setstacksize(&attr, stack_bytes);
  // Only the address of body is passed; it stays valid because this call joins the thread before
  // returning. pthread calls return their error code rather than set errno.
  if (e == 0) e = ::pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  ::pthread_attr_destroy(&attr);
  if (e != 0) return err(fmt::format("cannot start a thread with a {} byte stack: {}", stack_bytes, std::strerror(e)));
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace zuvod::threads
