// A value reachable only through its mutex, and the lock rule that Debug
// and sanitizer builds check on it: a thread never holds the engine lock
// and the store lock together (either may wait on a device or the disk, and
// the other side's callers take them in the opposite order).
#pragma once

#include <mutex>
#include <utility>

namespace zuvod {

namespace lock_rule {

enum class Slot { free, engine, store };

#if !defined(NDEBUG) || defined(ZUVOD_SANITIZE)
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

// The slot a Locked<T> takes; the engine and the store specialise it.
template <class T>
inline constexpr Slot slot_of = Slot::free;

// This thread is about to take `slot`: aborts with a line on standard error
// when it already holds the other rule-bound slot.
void taking(Slot slot);
// This thread let go of `slot`.
void released(Slot slot);

// Marks a slot as held for as long as it lives; moved-from marks nothing.
template <Slot S, bool Checked>
class Holding {
 public:
  Holding() {
    if constexpr (Checked && S != Slot::free) taking(S);
  }
  Holding(Holding&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  Holding& operator=(Holding&&) = delete;
  ~Holding() {
    if constexpr (Checked && S != Slot::free)
      if (armed_) released(S);
  }

 private:
  bool armed_ = true;
};

}  // namespace lock_rule

//   auto db = state.db.lock(); beans::list_beans(*db);
template <class T, lock_rule::Slot S = lock_rule::slot_of<T>, bool Checked = lock_rule::kChecked>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class Locked;
    Guard(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    // Declared first: the rule is checked before the wait for the mutex,
    // and the mutex is let go before the mark.
    lock_rule::Holding<S, Checked> holding_;
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };
  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace zuvod
