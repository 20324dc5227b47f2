// The origin's workers: one for each open connection, made when a
// connection finds none free (up to a cap) and ending after a quiet while.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zuvod::shell {

// Workers made when a connection finds none free, up to a cap, each ending
// after a quiet while: an idle program keeps none, and a connection that
// stays open (an event stream, a slow or idle client, a call that waits on
// the network) never makes another wait for a worker, as a fixed pool does.
class DemandPool final : public httplib::TaskQueue {
 public:
  DemandPool(std::size_t max_workers, std::function<void()> on_idle)
      : max_workers_(max_workers), on_idle_(std::move(on_idle)) {}

  void enqueue(std::function<void()> job) override;

  void shutdown() override;

  // The listener calls this when no connection came for a while.
  void on_idle() override { on_idle_(); }

  std::size_t workers() const;

 private:
  void work(std::uint64_t id);

  const std::size_t max_workers_;
  const std::function<void()> on_idle_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::uint64_t, std::thread> workers_;
  std::vector<std::thread> ended_;
  std::uint64_t next_id_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zuvod::shell
