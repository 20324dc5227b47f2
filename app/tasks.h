// Where work that must not hold the caller runs: one shared pool for the
// background tasks and the asynchronous commands, timers that wait without
// holding a pool thread, and plain worker threads for blocking jobs (file
// dialogs, backups, imports, port probing), whose outcome comes back to the
// pool.
//
// The pool is sized by demand: at rest one thread waits (and serves the
// timers); a thread is added whenever work is queued with no thread free to
// take it, and one is kept free while tasks run, so a due timer never waits
// behind a slow task; threads beyond the one left idle for `idle_limit`
// leave again.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace zuvod::tasks {

class TaskPool {
 public:
  static constexpr std::chrono::seconds kIdleLimit{10};

  // max_threads 0: as many as the machine has cores, at least 4. With 1,
  // tasks run one after another in posting order.
  explicit TaskPool(std::size_t max_threads = 0, std::chrono::nanoseconds idle_limit = kIdleLimit);
  // Stops the pool: tasks not yet started and timers not yet due are
  // dropped; waits for the tasks running now to finish.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The same as the destructor, for an owner that must stop the pool before
  // what its tasks use goes away. Idempotent.
  void stop();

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
  // The worker keeps the pool's innards alive, so that a job finishing after
  // the pool was stopped posts into the void instead of freed memory.
  static Status spawn_worker(std::shared_ptr<Impl> impl, std::function<void(const std::shared_ptr<Impl>&)> body);
  static void post_on(const std::shared_ptr<Impl>& impl, std::function<void()> task);

  std::shared_ptr<Impl> impl_;
};

}  // namespace zuvod::tasks
