// Gives memory back once the page has gone quiet. A history or statistics
// call over thousands of roasts leaves tens of megabytes behind: the store's
// page cache and freed heap in the allocator's arenas. Both are kept while
// calls keep coming (the next call reuses them), and handed back to the
// system when no call has come for `quiet`.
#pragma once

#include <atomic>
#include <chrono>

#include "app/app.h"
#include "app/shell/host.h"

namespace zuvod {

class IdleRelease final : public shell::CommandHandler {
 public:
  static constexpr std::chrono::seconds kQuiet{3};

  // Hands every call on to `inner`; the timer runs on the app's task pool.
  IdleRelease(App& app, shell::CommandHandler& inner, std::chrono::nanoseconds quiet = kQuiet)
      : app_(app), inner_(inner), quiet_(quiet) {}

  bool invoke(shell::Call& call) override;

  // How many times memory was given back so far.
  int releases() const { return releases_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  void answered();
  void check();
  void release();

  App& app_;
  shell::CommandHandler& inner_;
  const std::chrono::nanoseconds quiet_;
  std::atomic<int> running_{0};
  std::atomic<Clock::rep> last_answer_{0};
  std::atomic<bool> armed_{false};
  std::atomic<int> releases_{0};
};

}  // namespace zuvod
