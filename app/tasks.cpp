#include "app/tasks.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

namespace zuvod::tasks {
namespace {

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::cerr << fmt::format("background task failed: {}\n", e.what()) << std::flush;
  } catch (...) {
    std::cerr << "background task failed\n" << std::flush;
  }
}

std::size_t thread_count(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace

struct TaskPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_shared<Impl>(thread_count(threads))) {}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  impl_->pool.stop();
  impl_->pool.join();
}

void TaskPool::post(std::function<void()> task) { post_on(impl_, std::move(task)); }

void TaskPool::post_on(const std::shared_ptr<Impl>& impl, std::function<void()> task) {
  asio::post(impl->pool, [task = std::move(task)] { guarded(task); });
}

void TaskPool::post_after(std::chrono::nanoseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->pool.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) guarded(task);
  });
}

Status TaskPool::spawn_worker(std::shared_ptr<Impl> impl,
                              std::function<void(const std::shared_ptr<Impl>&)> body) {
  try {
    std::thread([impl = std::move(impl), body = std::move(body)] { body(impl); }).detach();
  } catch (const std::system_error& e) {
    return err(fmt::format("cannot start a worker thread: {}", e.what()));
  }
  return {};
}

}  // namespace zuvod::tasks
