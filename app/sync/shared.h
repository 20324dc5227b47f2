// What the background sync shares with the rest of the process: the state
// of the pass that the settings page shows, the wake-up signal, the count of
// stock records left unsent and the generation of the per-account records.
// One value of it lives in the application handle (`App::sync`); the
// roast-active flag the sync obeys is `App::roast_active`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuvod::tasks {
class TaskPool;
}

namespace zuvod::sync {

// The state of the bean and roast pass.
struct PassState {
  std::optional<std::string> last_at;  // when the last pass completed, UTC "…Z"
  std::optional<std::string> error;    // the message of the last failed pass
  std::uint64_t waiting = 0;           // records of the current or last pass not yet accepted
  bool running = false;                // a pass is sending
};

// A wake-up signal with one stored permit: a wake while nobody waits makes
// the next wait end at once, and several such wakes count as one. Waiting
// holds no thread: the continuation is posted when the wait ends.
class Kick {
 public:
  void wake();
  // Runs `then` on the pool once: at once when a permit is stored, else at
  // the first wake or after `limit`. One wait at a time.
  void wait(tasks::TaskPool& pool, std::chrono::nanoseconds limit, std::function<void()> then);
  // Takes the stored permit, if any; for a wait that must only end by time.
  bool take_permit();

 private:
  struct Waiter;
  static void fire(const std::shared_ptr<Waiter>& waiter);

  std::mutex mutex_;
  bool permit_ = false;
  std::shared_ptr<Waiter> waiter_;
};

class Shared {
 public:
  // A copy of the pass state, taken under its lock.
  PassState status() const;
  // Changes the pass state under its lock; never call it holding the store lock.
  void update(const std::function<void(PassState&)>& change);

  Kick kick;
  std::atomic<std::uint64_t> stock_waiting{0};
  // Bumped when the per-account records are thrown away, so that a pass that
  // read them earlier does not write its bookkeeping back afterwards. Read
  // and bumped under the store lock.
  std::atomic<std::uint64_t> generation{0};

 private:
  mutable std::mutex mutex_;
  PassState state_;
};

std::shared_ptr<Shared> make_shared_state();

}  // namespace zuvod::sync
