/*
 * Checks the rule that one thread must not hold the engine lock and the store lock together,
 * whichever it takes first. The tests nest the two locks, take them in turn, move a guard and
 * spread the locks over two threads. Nesting must end the process with a message naming both
 * locks, so those cases run as death tests; the permitted patterns run in the test process itself.
 */
#include "app/locked.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "app/engine.h"
#include "app/state.h"
#include "app_fixture.h"

namespace zuvod {
namespace {

using lock_rule::Slot;

// The check forced on, whatever the build, so that it can be seen to work.
using EngineSide = Locked<int, Slot::engine, true>;
using StoreSide = Locked<int, Slot::store, true>;

// EXPECT_DEATH searches the dying child's stderr for these texts, so they must follow the wording
// the lock prints.
constexpr const char* kStoreWhileEngine = "lock rule broken: the store lock is taken while this thread holds the engine lock";
constexpr const char* kEngineWhileStore = "lock rule broken: the engine lock is taken while this thread holds the store lock";

static_assert(lock_rule::slot_of<Engine> == Slot::engine);
static_assert(lock_rule::slot_of<Db> == Slot::store);

TEST(LockRuleDeathTest, BothLocksOnOneThreadAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The nested locking happens only in the child process of each EXPECT_DEATH, so the second one
  // starts with both locks free.
  EngineSide engine(1);
  StoreSide store(2);
  EXPECT_DEATH(
      {
        auto held = engine.lock();
        auto also = store.lock();
      },
      kStoreWhileEngine);
  EXPECT_DEATH(
      {
        auto held = store.lock();
        auto also = engine.lock();
      },
      kEngineWhileStore);
}

TEST(LockRuleDeathTest, TheApplicationStateIsBoundByIt) {
  // Without the check the nested locks would not abort, and EXPECT_DEATH would fail.
  if (!lock_rule::kChecked) GTEST_SKIP() << "the lock rule is checked in Debug and sanitizer builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  app_testing::Harness h;
  auto& state = h.publish();
  EXPECT_DEATH(
      {
        auto engine = state.engine.lock();
        auto db = state.db.lock();
      },
      kStoreWhileEngine);
}

TEST(LockRuleTest, OneAfterTheOtherIsFine) {
  EngineSide engine(1);
  StoreSide store(2);
  {
    auto held = engine.lock();
    *held += 1;
  }
  {
    auto held = store.lock();
    *held += 1;
  }
  auto engine_again = engine.lock();
  EXPECT_EQ(*engine_again, 2);
}

TEST(LockRuleDeathTest, AMovedGuardIsCountedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EngineSide engine(1);
  StoreSide store(2);
  // Were the moved-out guard released twice, the engine lock taken next
  // would not count as held and the store lock would slip through.
  EXPECT_DEATH(
      {
        {
          std::optional<EngineSide::Guard> kept;
          kept.emplace(engine.lock());
          auto moved = std::move(*kept);
          kept.reset();
        }
        auto held = engine.lock();
        auto also = store.lock();
      },
      kStoreWhileEngine);
}

TEST(LockRuleTest, TheRuleIsPerThread) {
  EngineSide engine(1);
  StoreSide store(2);
  auto held = engine.lock();
  std::thread other([&] {
    auto db = store.lock();
    *db += 1;
  });
  // The engine guard stays held through the join, so the store lock really is taken while another
  // thread holds the engine lock.
  other.join();
  EXPECT_EQ(*held, 1);
}

}  // namespace
}  // namespace zuvod
