/*
 * Carries wake-ups and pass status between threads. A wait parks one waiter and starts a timer on
 * the pool; whichever of wake and timer fires it first posts its continuation. A wake that finds
 * no waiter leaves a permit, which the next wait uses up.
 */
#include "app/sync/shared.h"

#include <utility>

#include "app/tasks.h"

namespace zuvod::sync {

struct Kick::Waiter {
  tasks::TaskPool* pool = nullptr;
  std::atomic<bool> fired{false};
  std::function<void()> then;
  Kick* owner = nullptr;
};

void Kick::fire(const std::shared_ptr<Waiter>& waiter) {
  // The exchange lets one caller through, so a wake racing the timer cannot post the continuation
  // twice.
  if (waiter->fired.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(waiter->owner->mutex_);
    if (waiter->owner->waiter_ == waiter) waiter->owner->waiter_.reset();
  }
  waiter->pool->post(std::move(waiter->then));
}

void Kick::wake() {
  std::shared_ptr<Waiter> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiter_) {
      permit_ = true;
      return;
    }
    waiting = waiter_;
  }
  // Runs after the lock is released, because fire takes the same non-recursive mutex.
  fire(waiting);
}

bool Kick::take_permit() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(permit_, false);
}

void Kick::wait(tasks::TaskPool& pool, std::chrono::nanoseconds limit, std::function<void()> then) {
  auto waiter = std::make_shared<Waiter>();
  waiter->pool = &pool;
  waiter->then = std::move(then);
  waiter->owner = this;
  bool at_once = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    at_once = std::exchange(permit_, false);
    if (!at_once) waiter_ = waiter;
  }
  if (at_once) {
    pool.post(std::move(waiter->then));
    return;
  }
  // The weak pointer lets a waiter that was already woken be freed; its timer then finds nothing
  // to do.
  pool.post_after(limit, [weak = std::weak_ptr<Waiter>(waiter)] {
    if (auto w = weak.lock()) fire(w);
  });
}

PassState Shared::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void Shared::update(const std::function<void(PassState&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(state_);
}

std::shared_ptr<Shared> make_shared_state() { return std::make_shared<Shared>(); }

}  // namespace zuvod::sync
