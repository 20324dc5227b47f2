// The task pool sized by demand: one thread at rest, more when work waits,
// never more than asked for, back to one when the work is done; a due timer
// or a short task never waits behind slow ones. Lanes: threads of their own
// that keep their order. Jobs waited for on a worker of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/tasks.h"

namespace {

using namespace std::chrono_literals;
using zuvod::tasks::Lane;
using zuvod::tasks::TaskPool;

// A guard against hanging, never a measure of speed.
constexpr auto kPatience = 60s;

// Asks the kernel for the thread count of the whole process, so a thread the pool does not report
// still shows. "Threads:" is eight characters long, hence the offset, and strtol skips the blank
// after it. Gives -1 if the file cannot be read or lacks that line.
long process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

// Counts tasks in and out, and holds them until opened.
class Room {
 public:
  // Keeps the calling thread here until the room is open, so each task inside ties up one thread.
  // The wait lets go of the mutex, which is how others can enter and be counted meanwhile. Once
  // the room is open, a late task is counted in and out without blocking.
  void enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    ++entered_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    changed_.notify_all();
  }
  // entered_ never goes down, so tasks that have already left still count. False means the
  // patience ran out first.
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return entered_ >= n; });
  }
  // A room is also empty before the first task arrives, so the entries are checked as well. Tests
  // call this before they end because the tasks hold a reference to a Room on the test's stack.
  bool wait_empty_after(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return entered_ >= n && inside_ == 0; });
  }
  // The flag changes under the mutex, so a task between checking it and falling asleep cannot miss
  // the wake-up.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int entered_ = 0;
  // The highest value inside_ has reached. It is not lowered when tasks leave, so it can be
  // checked after the room has emptied.
  int most_ = 0;
  // Set once and not cleared: a second round of held tasks needs a new Room.
  bool open_ = false;
};

// For state that sends no notification, such as thread_count(). The condition is tried before the
// clock, so one that already holds returns without sleeping. It runs on the calling thread and
// must take the locks it needs.
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(TaskPool, AtRestOneThreadWaits) {
  // Taken before the pool exists, so the threads of the test program itself drop out of the
  // comparison.
  const long before = process_threads();
  TaskPool pool;
  EXPECT_EQ(pool.thread_count(), 1u);
  // Checks the pool's own count against the kernel's: a hidden helper thread would make this
  // before + 2.
  EXPECT_EQ(process_threads(), before + 1);
}

TEST(TaskPool, GrowsWhileTasksWaitForEachOtherAndShrinksBackAfter) {
  TaskPool pool(4, 20ms);
  Room room;
  for (int i = 0; i < 4; ++i) pool.post([&] { room.enter(); });
  // All four inside at once: only four threads can hold them.
  ASSERT_TRUE(room.wait_entered(4)) << "the pool did not grow to the work waiting";
  EXPECT_EQ(room.most(), 4);
  EXPECT_EQ(pool.thread_count(), 4u);
  room.open();
  ASSERT_TRUE(room.wait_empty_after(4));
  // An empty room says the tasks are over, not that their threads have ended, so the count is
  // polled.
  EXPECT_TRUE(wait_until([&] { return pool.thread_count() == 1; }))
      << "idle threads stayed: " << pool.thread_count();
  // And it grows again.
  Room second;
  // The room stays shut until all three are in, so the pool has to grow from one thread to three
  // again.
  for (int i = 0; i < 3; ++i) pool.post([&] { second.enter(); });
  EXPECT_TRUE(second.wait_entered(3));
  second.open();
  EXPECT_TRUE(second.wait_empty_after(3));
}

TEST(TaskPool, NeverRunsMoreThanItsLimitAndRunsEveryTask) {
  TaskPool pool(2);
  Room room;
  for (int i = 0; i < 6; ++i) pool.post([&] { room.enter(); });
  // Waits for two, not six: the other four cannot enter until the room opens.
  ASSERT_TRUE(room.wait_entered(2));
  room.open();
  ASSERT_TRUE(room.wait_empty_after(6));
  // Two were held together, so the peak is at least 2; a third thread taking a task at that time
  // would have made it 3.
  EXPECT_EQ(room.most(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(TaskPool, WithOneThreadTasksRunInPostingOrder) {
  TaskPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    // The task copies i because the loop changes it before the task may run; the rest outlives the
    // tasks and is shared by reference.
    pool.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      // Raised after the push, so a count of 200 means that all 200 numbers are in the vector.
      ++done;
    });
  }
  ASSERT_TRUE(wait_until([&] { return done.load() == 200; }));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, ADueTimerDoesNotWaitBehindASlowTask) {
  TaskPool pool;
  Room slow;
  pool.post([&] { slow.enter(); });
  ASSERT_TRUE(slow.wait_entered(1));
  std::atomic<bool> fired{false};
  // The thread the pool keeps at rest is held in the room, so the timer can fire only on another
  // one. The room opens after that has been seen.
  pool.post_after(1ms, [&] { fired = true; });
  EXPECT_TRUE(wait_until([&] { return fired.load(); })) << "the timer waited for the slow task";
  slow.open();
  EXPECT_TRUE(slow.wait_empty_after(1));
}

TEST(TaskPool, ABlockingJobHandsItsValueOrFailureBackToThePool) {
  TaskPool pool;
  std::atomic<int> value{0};
  std::mutex mutex;
  std::string failure;
  pool.blocking<int>([] { return 42; }, [&](zuvod::Result<int> got) { value = got ? *got : -1; });
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  pool.blocking<int>([]() -> int { throw std::runtime_error("disk gone"); },
                     [&](zuvod::Result<int> got) {
                       std::lock_guard lock(mutex);
                       failure = got ? "no failure" : got.error();
                     });
  EXPECT_TRUE(wait_until([&] { return value.load() == 42; }));
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return failure == "disk gone";
  })) << failure;
}

TEST(TaskPool, StopWaitsForTheTaskRunning) {
  TaskPool pool(1);
  Room room;
  std::atomic<bool> finished{false};
  pool.post([&] {
    room.enter();
    finished = true;
  });
  ASSERT_TRUE(room.wait_entered(1));
  // stop() blocks this thread while the task is held, so the room has to be opened from another
  // one. The pause gives stop() time to start waiting.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    room.open();
  });
  pool.stop();
  EXPECT_TRUE(finished.load()) << "stop returned while a task still ran";
  opener.join();
}

// Stopped from its own only thread, which cannot run what it queued: what
// waits is dropped, and the stop does not wait for the thread calling it.
TEST(TaskPool, StopDropsWhatHasNotStartedAndDoesNotWaitForItself) {
  TaskPool pool(1);
  std::atomic<bool> stopped{false};
  std::atomic<bool> dropped_ran{false};
  pool.post([&] {
    // The pool's one thread is busy with this very task, so neither of the two queued here can
    // start before the stop below.
    pool.post([&] { dropped_ran = true; });
    pool.post_after(0ms, [&] { dropped_ran = true; });
    pool.stop();
    stopped = true;
  });
  ASSERT_TRUE(wait_until([&] { return stopped.load(); }));
  // stopped is set while the thread is still inside the task; its end comes a little later and is
  // polled for.
  ASSERT_TRUE(wait_until([&] { return pool.thread_count() == 0; }));
  EXPECT_FALSE(dropped_ran.load());
  pool.post([&] { dropped_ran = true; });
  EXPECT_EQ(pool.thread_count(), 0u) << "a stopped pool grew again";
}

// Twice as many tasks waiting as the old limit of cores ever allowed (at
// least four), say on a gateway that drips: a short task still runs.
TEST(TaskPool, AShortTaskRunsWhileManyTasksWait) {
  TaskPool pool;
  Room waiting;
  // hardware_concurrency() may return 0 when unknown, so max() keeps the number at 8 or more.
  // Eight cores give 16.
  const int many = static_cast<int>(2 * std::max(4u, std::thread::hardware_concurrency()));
  for (int i = 0; i < many; ++i) pool.post([&] { waiting.enter(); });
  ASSERT_TRUE(waiting.wait_entered(many));
  std::atomic<bool> short_ran{false};
  pool.post([&] { short_ran = true; });
  EXPECT_TRUE(wait_until([&] { return short_ran.load(); })) << "the short task waited for the slow ones";
  waiting.open();
  EXPECT_TRUE(waiting.wait_empty_after(many));
}

TEST(Lane, RunsInPostingOrderAndDelayedTasksWhenDue) {
  Lane lane;
  std::mutex mutex;
  std::vector<int> order;
  // Makes a task that records i. The inner lambda copies i, since the parameter is gone when the
  // task runs.
  auto note = [&](int i) {
    return [&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    };
  };
  // The numbers follow the order expected: 0 to 99 at once, 500 after about 1 ms and 1000 last,
  // although it is posted first. One sorted check over all 102 entries then covers both rules.
  lane.post_after(50ms, note(1000));
  for (int i = 0; i < 100; ++i) lane.post(note(i));
  lane.post_after(1ms, note(500));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 102;
  }));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(Lane, RunAndWaitComesAfterWhatWasPostedBeforeIt) {
  Lane lane;
  Room first;
  std::atomic<int> step{0};
  lane.post([&] {
    first.enter();
    step = 1;
  });
  ASSERT_TRUE(first.wait_entered(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    first.open();
  });
  // A plain int will do, because run_and_wait returns after the job has finished.
  int seen = -1;
  lane.run_and_wait([&] { seen = step.load(); });
  EXPECT_EQ(seen, 1) << "ran before the task posted ahead of it";
  opener.join();
  // From the lane's own thread it runs at once instead of waiting for itself.
  std::atomic<bool> inner{false};
  lane.run_and_wait([&] { lane.run_and_wait([&] { inner = true; }); });
  EXPECT_TRUE(inner.load());
}

TEST(Lane, AStoppedLaneDropsWhatWaitsButRunAndWaitStillRuns) {
  Lane lane;
  Room running;
  std::atomic<bool> dropped_ran{false};
  lane.post([&] { running.enter(); });
  ASSERT_TRUE(running.wait_entered(1));
  lane.post([&] { dropped_ran = true; });
  // Waits behind the running task; the stop drops it, so it runs here.
  std::atomic<bool> waited_ran{false};
  // Both calls can block while the room is shut, so each gets a thread and this one stays free to
  // open it.
  std::thread waiter([&] { lane.run_and_wait([&] { waited_ran = true; }); });
  std::thread stopper([&] { lane.stop(); });
  std::this_thread::sleep_for(20ms);
  running.open();
  stopper.join();
  waiter.join();
  EXPECT_TRUE(waited_ran.load());
  EXPECT_FALSE(dropped_ran.load());
  lane.post([&] { dropped_ran = true; });
  bool after = false;
  lane.run_and_wait([&] { after = true; });
  EXPECT_TRUE(after);
  // Nothing signals that a task did not run, so a wrongly accepted one is given a moment to show
  // itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(dropped_ran.load());
}

TEST(TaskPool, ALaneRunsWhileEveryPoolThreadIsBusyAndStopsWithThePool) {
  TaskPool pool(1);
  Room busy;
  pool.post([&] { busy.enter(); });
  ASSERT_TRUE(busy.wait_entered(1));
  Lane& lane = pool.lane("ticks");
  EXPECT_EQ(&lane, &pool.lane("ticks"));
  EXPECT_NE(&lane, &pool.lane("other"));
  std::atomic<int> ticks{0};
  // A named std::function, so that the task can refer to itself and post itself again. Runs 1 to 4
  // schedule the next one and run 5 ends the chain.
  std::function<void()> tick = [&] {
    if (++ticks < 5) lane.post_after(1ms, tick);
  };
  lane.post(tick);
  EXPECT_TRUE(wait_until([&] { return ticks.load() == 5; })) << "the lane waited for the pool";
  busy.open();
  ASSERT_TRUE(busy.wait_empty_after(1));
  pool.stop();
  std::atomic<bool> ran{false};
  lane.post([&] { ran = true; });
  // A lane first asked for after the stop must drop its work too, not start fresh.
  pool.lane("made after the stop").post([&] { ran = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran.load());
}

TEST(WaitJob, GivesTheJobsValueFromAnotherThreadOrItsFailure) {
  const auto caller = std::this_thread::get_id();
  // The job returns the id of the thread it ran on, so one value shows both that results come back
  // and that the caller's thread was not used.
  auto got = zuvod::tasks::wait_job<std::thread::id>([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(got);
  EXPECT_NE(*got, caller);
  auto failed = zuvod::tasks::wait_job<int>([]() -> int { throw std::runtime_error("keychain gone"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "keychain gone");
}

}  // namespace
