// The order in which a page's calls start: the order the page numbered them
// in, whatever order the browser delivered them in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/shell/origin_guard.h"

namespace zuvod::shell {

// The browser may deliver a page's parallel requests out of order; the
// commands must still start in the order the page made them (a save followed
// by a read must read what was saved). A call waits for the calls numbered
// before it to have started, and gives up on a missing number after a while,
// since that request may never come.
class CallOrder {
 public:
  using IpcTag = origin_guard::IpcTag;

  explicit CallOrder(std::chrono::milliseconds missing_call_wait) : missing_call_wait_(missing_call_wait) {}

  class Turn {
   public:
    Turn(CallOrder* order, std::string page, std::uint64_t seq) : order_(order), page_(std::move(page)), seq_(seq) {}
    Turn(Turn&& other) noexcept : order_(std::exchange(other.order_, nullptr)), page_(std::move(other.page_)), seq_(other.seq_) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() { finish(); }
    // The call has started: the next one may go.
    void finish() {
      if (auto* order = std::exchange(order_, nullptr)) order->finish(page_, seq_);
    }

   private:
    CallOrder* order_;
    std::string page_;
    std::uint64_t seq_;
  };

  // Blocks until it is this call's turn; nullopt when the origin stops first.
  std::optional<Turn> wait_turn(const IpcTag& tag);

  // A call refused before it could wait for its turn (too large, say) is
  // over: the calls after it must not wait for it.
  void skip(const IpcTag& tag);

  std::size_t waiting() const;

  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  struct Page {
    std::uint64_t next = 1;
    std::set<std::uint64_t> present;  // arrived and not yet started
    std::set<std::uint64_t> skipped;  // refused ahead of their turn
    std::uint64_t missing_seq = 0;
    Clock::time_point missing_since;
  };

  Page& page_for(const std::string& id);
  static void advance(Page& page);
  void finish(const std::string& id, std::uint64_t seq);

  const std::chrono::milliseconds missing_call_wait_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Page> pages_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace zuvod::shell
