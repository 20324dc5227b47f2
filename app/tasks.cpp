#include "app/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <vector>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "platform/thread.h"

namespace zuvod::tasks {
namespace {

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    // Written without building a text: the failure may be that memory ran
    // out, and nothing may escape a pool thread's function.
    std::cerr << "background task failed: " << e.what() << '\n' << std::flush;
  } catch (...) {
    std::cerr << "background task failed\n" << std::flush;
  }
}

std::size_t thread_limit(std::size_t asked) { return asked > 0 ? asked : TaskPool::kMostThreads; }

}  // namespace

// ---- lanes ----

struct Lane::Impl {
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;
  std::condition_variable changed;
  // Due time, then posting order: a multimap keeps equal keys in insertion
  // order.
  std::multimap<Clock::time_point, std::function<void()>> due;
  bool stopped = false;
  std::thread::id runner;
  std::thread thread;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopped) return;
      if (due.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto first = due.begin();
      if (first->first > Clock::now()) {
        // A copy: wait_until reads its time point again after waking, and
        // stop() may have freed the node holding it by then.
        const Clock::time_point until = first->first;
        changed.wait_until(lock, until);
        continue;
      }
      auto task = std::move(first->second);
      due.erase(first);
      lock.unlock();
      guarded(task);
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
    }
  }

  bool add(Clock::time_point when, std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      due.emplace(when, std::move(task));
    }
    changed.notify_one();
    return true;
  }
};

Lane::Lane() : impl_(std::make_shared<Impl>()) {
  auto started = threads::start([impl = impl_] { impl->serve(); });
  if (started) {
    impl_->thread = std::move(started).value();
    impl_->runner = impl_->thread.get_id();  // fixed from here on: read without the lock
  } else {
    // Without its thread the lane takes nothing: run_and_wait still runs.
    impl_->stopped = true;
    std::cerr << fmt::format("lane not started: {}\n", started.error()) << std::flush;
  }
}

Lane::~Lane() { stop(); }

void Lane::post(std::function<void()> task) { impl_->add(Impl::Clock::now(), std::move(task)); }

void Lane::post_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  impl_->add(Impl::Clock::now() + std::chrono::duration_cast<Impl::Clock::duration>(delay), std::move(task));
}

void Lane::run_and_wait(const std::function<void()>& task) {
  if (std::this_thread::get_id() == impl_->runner) return guarded(task);
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The lane drops the task unrun when it stops first: the broken promise
  // says so, and the task runs here instead.
  const bool taken = impl_->add(Impl::Clock::now(), [&task, done = std::move(done)] {
    guarded(task);
    done->set_value();
  });
  if (!taken) return guarded(task);
  try {
    finished.get();
  } catch (const std::future_error&) {
    guarded(task);
  }
}

void Lane::stop() {
  std::multimap<Impl::Clock::time_point, std::function<void()>> dropped;
  std::thread thread;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    dropped.swap(impl_->due);
    thread = std::move(impl_->thread);  // one stopper joins
  }
  impl_->changed.notify_all();
  dropped.clear();
  if (!thread.joinable()) return;
  if (std::this_thread::get_id() == impl_->runner) thread.detach();
  else thread.join();
}

struct TaskPool::Impl {
  Impl(std::size_t max, std::chrono::nanoseconds idle) : max_threads(max), idle_limit(idle) {}

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  const std::size_t max_threads;
  const std::chrono::nanoseconds idle_limit;

  mutable std::mutex mutex;
  std::condition_variable gone;
  std::size_t threads = 0;  // alive
  std::size_t free = 0;     // alive and not running a task
  std::size_t queued = 0;   // posted, not started
  bool stopped = false;
};

namespace {

using Impl = TaskPool::Impl;

// The pool whose thread this is, so that stop() called from a task does not
// wait for its own thread.
thread_local const Impl* own_pool = nullptr;

void serve(const std::shared_ptr<Impl>& impl);

// Called with the lock held; counts the thread before it runs, so a second
// caller does not start one for the same need.
void add_thread(const std::shared_ptr<Impl>& impl) {
  ++impl->threads;
  ++impl->free;
  if (auto started = threads::start_detached([impl] { serve(impl); }); !started) {
    --impl->threads;
    --impl->free;
    // Said without building a text: this is where memory may be short.
    std::cerr << "task pool cannot grow: " << started.error() << '\n' << std::flush;
  }
}

bool may_grow(const Impl& impl) { return !impl.stopped && impl.threads < impl.max_threads; }

void serve(const std::shared_ptr<Impl>& impl) {
  own_pool = impl.get();
  for (;;) {
    const auto ran = impl->io.run_one_for(impl->idle_limit);
    std::lock_guard lock(impl->mutex);
    // One idle thread stays to serve the timers; the others leave.
    const bool leave = impl->io.stopped() || (ran == 0 && impl->free > 1 && impl->queued == 0);
    if (leave) {
      --impl->threads;
      --impl->free;
      impl->gone.notify_all();
      return;
    }
  }
}

void run_counted(const std::shared_ptr<Impl>& impl, const std::function<void()>& task) {
  {
    std::lock_guard lock(impl->mutex);
    --impl->queued;
    --impl->free;
    if (impl->free == 0 && may_grow(*impl)) add_thread(impl);
  }
  guarded(task);
  std::lock_guard lock(impl->mutex);
  ++impl->free;
}

}  // namespace

TaskPool::TaskPool(std::size_t max_threads, std::chrono::nanoseconds idle_limit)
    : impl_(std::make_shared<Impl>(thread_limit(max_threads), idle_limit)) {
  std::lock_guard lock(impl_->mutex);
  add_thread(impl_);
}

TaskPool::~TaskPool() { stop(); }

Lane& TaskPool::lane(std::string_view name) {
  std::lock_guard lock(lanes_mutex_);
  auto found = lanes_.find(name);
  if (found == lanes_.end()) {
    found = lanes_.emplace(std::string(name), std::make_unique<Lane>()).first;
    if (lanes_stopped_) found->second->stop();
  }
  return *found->second;
}

void TaskPool::stop() {
  // Lanes are never removed, so they can be stopped outside the lock (a
  // lane's task may ask for a lane).
  std::vector<Lane*> lanes;
  {
    std::lock_guard lock(lanes_mutex_);
    lanes_stopped_ = true;
    for (auto& [name, lane] : lanes_) lanes.push_back(lane.get());
  }
  for (Lane* lane : lanes) lane->stop();
  bool first = false;
  {
    std::lock_guard lock(impl_->mutex);
    first = !impl_->stopped;
    impl_->stopped = true;
  }
  if (first) impl_->keep_running.reset();
  impl_->io.stop();
  std::unique_lock lock(impl_->mutex);
  const std::size_t self = own_pool == impl_.get() ? 1 : 0;
  impl_->gone.wait(lock, [&] { return impl_->threads <= self; });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

void TaskPool::post(std::function<void()> task) { post_on(impl_, std::move(task)); }

void TaskPool::post_on(const std::shared_ptr<Impl>& impl, std::function<void()> task) {
  {
    std::lock_guard lock(impl->mutex);
    if (impl->stopped) return;
    ++impl->queued;
    if (impl->queued > impl->free && may_grow(*impl)) add_thread(impl);
  }
  // A weak reference: a task dropped unrun must not keep the pool alive.
  asio::post(impl->io, [weak = std::weak_ptr<Impl>(impl), task = std::move(task)] {
    if (auto impl = weak.lock()) run_counted(impl, task);
  });
}

void TaskPool::post_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  // Handed on as an ordinary task when due, so that the thread serving the
  // timers is free again at once.
  timer->async_wait([timer, weak = std::weak_ptr<Impl>(impl_), task = std::move(task)](const std::error_code& ec) {
    if (ec) return;
    if (auto impl = weak.lock()) post_on(impl, task);
  });
}

Status TaskPool::spawn_worker(std::shared_ptr<Impl> impl,
                              std::function<void(const std::shared_ptr<Impl>&)> body) {
  // The job's own failure comes back as a value; handing that value on may
  // still fail while memory is short, and that must not end the program, as
  // anything escaping a thread's function would. The call is then answered
  // as one that lost its answer.
  auto guarded_body = [impl = std::move(impl), body = std::move(body)] {
    try {
      body(impl);
    } catch (...) {
      std::cerr << "a background job's answer was lost\n" << std::flush;
    }
  };
  if (auto started = threads::start_detached(std::move(guarded_body));
      !started)
    return err(fmt::format("cannot start a worker thread: {}", started.error()));
  return {};
}

}  // namespace zuvod::tasks
