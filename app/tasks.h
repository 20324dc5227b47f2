// Where work that must not hold the caller runs: one shared pool for the
// background tasks and the asynchronous commands, timers that wait without
// holding a pool thread, plain worker threads for blocking jobs (file
// dialogs, backups, imports, port probing, the key lookup), and lanes:
// threads of their own for work that must never wait for a pool thread.
//
// The pool is sized by demand: at rest one thread waits (and serves the
// timers); a thread is added whenever work is queued with no thread free to
// take it, and one is kept free while tasks run, so a due timer or a short
// command never waits behind tasks that sit in a network or SQL wait;
// threads beyond the one left idle for `idle_limit` leave again. The
// default limit is far above what the page can keep waiting at once: the
// tasks mostly wait, and a waiting thread costs no CPU.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "platform/thread.h"

namespace zuvod::tasks {

namespace detail {
template <class T>
Result<T> run_job(std::function<T()>& job) {
  try {
    if constexpr (std::is_void_v<T>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("unknown failure");
  }
}
}  // namespace detail

// Runs `job` on a worker thread of its own and waits for it: its value, or
// the failure text when it threw or no thread could be started. For a
// caller that has to wait anyway, so that what the job does (start child
// processes, wait on a lock) happens apart from the caller's thread and a
// failure comes back as a value.
template <class T>
Result<T> wait_job(std::function<T()> job) {
  Result<T> outcome = err("the job did not run");
  auto worker = threads::start([&] { outcome = detail::run_job(job); });
  if (!worker) return err(std::string("cannot start a worker thread: ") + worker.error());
  worker->join();
  return outcome;
}

// A thread of its own that runs what is posted to it one after another, in
// posting order, and what is posted after a delay once it is due. For work
// that must never wait for a pool thread (the engine's ticks) or that must
// keep its order apart from everything else (the roast keeping).
class Lane {
 public:
  Lane();
  // Stops the lane (see stop).
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Nobody waits for the task; an exception that escapes it is printed as
  // one line on standard error. Dropped once the lane has stopped.
  void post(std::function<void()> task);
  void post_after(std::chrono::nanoseconds delay, std::function<void()> task);
  // Runs `task` after everything posted before it and waits for it. On the
  // caller's thread instead when that is the lane's own thread or when the
  // lane has stopped (or stops before reaching it): the task always runs.
  void run_and_wait(const std::function<void()>& task);
  // Drops what has not started and waits for the task running now, unless
  // called from that task. Idempotent.
  void stop();

  struct Impl;  // in tasks.cpp

 private:
  std::shared_ptr<Impl> impl_;
};

class TaskPool {
 public:
  static constexpr std::chrono::seconds kIdleLimit{10};
  static constexpr std::size_t kMostThreads = 256;

  // max_threads 0: kMostThreads. With 1, tasks run one after another in
  // posting order.
  explicit TaskPool(std::size_t max_threads = 0, std::chrono::nanoseconds idle_limit = kIdleLimit);
  // Stops the pool: tasks not yet started and timers not yet due are
  // dropped; waits for the tasks running now to finish.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The same as the destructor, for an owner that must stop the pool before
  // what its tasks use goes away; the pool's lanes stop with it. Idempotent.
  void stop();

  // The lane of this name, started on first use and stopped with the pool;
  // after the pool stopped, a stopped lane. The same name gives the same
  // lane, so that work handed to it from different places keeps its order.
  Lane& lane(std::string_view name);

  // Runs the task on some pool thread. Nobody waits for it; an exception
  // that escapes it is printed as one line on standard error.
  void post(std::function<void()> task);
  // The same after `delay`, without holding a pool thread while waiting.
  void post_after(std::chrono::nanoseconds delay, std::function<void()> task);

  // The pool's threads alive now (not counting blocking jobs' workers).
  std::size_t thread_count() const;

  struct Impl;  // the pool's innards, in tasks.cpp

  // Runs `job` on a worker thread of its own and then `then` on the pool
  // with its value, or with the failure text when the job threw.
  template <class T>
  void blocking(std::function<T()> job, std::function<void(Result<T>)> then) {
    auto shared_then = std::make_shared<std::function<void(Result<T>)>>(std::move(then));
    auto started = spawn_worker(impl_, [job = std::move(job), shared_then](const std::shared_ptr<Impl>& impl) mutable {
      auto outcome = run_job(job);
      post_on(impl, [shared_then, outcome = std::move(outcome)]() mutable { (*shared_then)(std::move(outcome)); });
    });
    if (!started) post([shared_then, why = started.error()] { (*shared_then)(err(why)); });
  }

 private:
  template <class T>
  static Result<T> run_job(std::function<T()>& job) {
    return detail::run_job(job);
  }
  // The worker keeps the pool's innards alive, so that a job finishing after
  // the pool was stopped posts into the void instead of freed memory.
  static Status spawn_worker(std::shared_ptr<Impl> impl, std::function<void(const std::shared_ptr<Impl>&)> body);
  static void post_on(const std::shared_ptr<Impl>& impl, std::function<void()> task);

  std::shared_ptr<Impl> impl_;
  std::mutex lanes_mutex_;
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
  bool lanes_stopped_ = false;
};

}  // namespace zuvod::tasks
