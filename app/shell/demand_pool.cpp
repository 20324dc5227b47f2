#include "app/shell/demand_pool.h"

#include <chrono>

#include "platform/thread.h"

namespace zuvod::shell {
namespace {

// A worker with nothing to do for this long ends.
constexpr auto kWorkerLinger = std::chrono::seconds(3);

}  // namespace

bool DemandPool::enqueue(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ended.swap(ended_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && workers_.size() < max_workers_) {
      const auto id = next_id_++;
      if (auto worker = threads::start([this, id] { work(id); }))
        workers_.emplace(id, std::move(worker).value());
      else
        ready_.notify_one();  // no new worker: the ones there are take it in turn
    } else {
      ready_.notify_one();
    }
  }
  for (auto& thread : ended) thread.join();
  return true;
}

void DemandPool::shutdown() {
  std::map<std::uint64_t, std::thread> workers;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    workers.swap(workers_);
  }
  for (auto& [id, thread] : workers) thread.join();
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

std::size_t DemandPool::workers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void DemandPool::work(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = ready_.wait_for(lock, kWorkerLinger, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_ || !woken) break;
  }
  // Joined by the next enqueue or by shutdown; shutdown may have taken
  // this thread already.
  if (auto self = workers_.find(id); self != workers_.end()) {
    ended_.push_back(std::move(self->second));
    workers_.erase(self);
  }
}

}  // namespace zuvod::shell
