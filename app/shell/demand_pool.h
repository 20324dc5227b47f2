// The origin's workers: the page's command calls and event streams run on
// them (a call may wait long on the store or the network, never on the
// server's own thread), made when a job finds none free (up to a cap) and
// ending after a quiet while.
#pragma once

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

// Workers made when a job finds none free, up to a cap, each ending after a
// quiet while: an idle program keeps none, and a job that waits (an event
// stream, a call that waits on the network) never makes another wait for a
// worker, as a fixed pool does.
class DemandPool {
 public:
  explicit DemandPool(std::size_t max_workers) : max_workers_(max_workers) {}
  DemandPool(const DemandPool&) = delete;
  DemandPool& operator=(const DemandPool&) = delete;
  ~DemandPool() { shutdown(); }

  // False once the pool has been shut down: the job then never runs.
  bool enqueue(std::function<void()> job);

  // Runs the jobs already queued and joins every worker.
  void shutdown();

  std::size_t workers() const;

 private:
  void work(std::uint64_t id);

  const std::size_t max_workers_;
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
