/*
 * Keeps, for each page, the next call number due to start. wait_turn blocks a call until that
 * number is its own; the Turn it returns ends in finish, which moves the number on and wakes the
 * waiters, while skip lets the number pass refused calls. All pages share one mutex and one
 * condition variable, so a wake-up makes each waiter recheck its own page.
 */
#include "app/shell/call_order.h"

namespace zuvod::shell {
namespace {

constexpr std::size_t kMaxIdlePages = 256;

}  // namespace

std::optional<CallOrder::Turn> CallOrder::wait_turn(const IpcTag& tag) {
  std::unique_lock lock(mutex_);
  // This reference stays valid across the waits below: page_for erases only pages with nothing in
  // present, and growth of the map moves no element.
  auto& page = page_for(tag.page);
  if (tag.seq < page.next) return Turn(nullptr, tag.page, tag.seq);  // late or repeated: no one waits for it
  if (!page.present.insert(tag.seq).second) return Turn(nullptr, tag.page, tag.seq);
  ++waiting_;
  for (;;) {
    if (stopping_) break;
    if (page.next == tag.seq) {
      --waiting_;
      return Turn(this, tag.page, tag.seq);
    }
    if (page.present.contains(page.next)) {
      changed_.wait(lock);
      continue;
    }
    // The call numbered `next` has not arrived.
    if (page.missing_seq != page.next) {
      // Timed once per missing number, so later arrivals share the deadline instead of extending
      // it.
      page.missing_seq = page.next;
      page.missing_since = Clock::now();
    }
    auto deadline = page.missing_since + missing_call_wait_;
    if (Clock::now() >= deadline) {
      // With next at 3 and calls 5 and 7 present, next jumps to 5, giving up 3 and 4 together.
      page.next = *page.present.begin();
      advance(page);
      changed_.notify_all();
      continue;
    }
    changed_.wait_until(lock, deadline);
  }
  --waiting_;
  page.present.erase(tag.seq);
  return std::nullopt;
}

void CallOrder::skip(const IpcTag& tag) {
  std::lock_guard lock(mutex_);
  auto& page = page_for(tag.page);
  if (tag.seq < page.next || page.present.contains(tag.seq)) return;
  page.skipped.insert(tag.seq);
  advance(page);
  changed_.notify_all();
}

std::size_t CallOrder::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void CallOrder::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

CallOrder::Page& CallOrder::page_for(const std::string& id) {
  if (!pages_.contains(id) && pages_.size() >= kMaxIdlePages) {
    // Forgetting an idle page costs it at most one wait for a "missing"
    // number should it call again.
    std::erase_if(pages_, [](const auto& entry) { return entry.second.present.empty(); });
  }
  return pages_[id];
}

void CallOrder::advance(Page& page) {
  // With next at 3 and 2, 3 and 4 skipped, this drops 2 and the loop stops at 5.
  page.skipped.erase(page.skipped.begin(), page.skipped.lower_bound(page.next));
  while (page.skipped.erase(page.next) == 1) ++page.next;
}

void CallOrder::finish(const std::string& id, std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  auto found = pages_.find(id);
  if (found == pages_.end()) return;
  auto& page = found->second;
  page.present.erase(seq);
  if (page.next == seq) page.next = seq + 1;
  advance(page);
  changed_.notify_all();
}

}  // namespace zuvod::shell
