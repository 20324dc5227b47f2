// SQLite's memory budget on one thread, on real connections: it stops a
// statement that takes more, it holds no other thread back, and it ends
// with its scope.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/store/sqlite.h"
#include "app/store/sqlite_budget.h"

namespace zuvod {
namespace {

// 8 MB taken at once, in a value SQLite holds while it measures it.
constexpr const char* kLarge = "SELECT length(randomblob(8000000))";

AppResult<bool> run_large() {
  auto conn = TRY(sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  auto st = TRY(conn.prepare(kLarge));
  return st.step();
}

TEST(MemoryBudget, StopsOnlyTheStatementsOfItsThreadWhileInScope) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(sqlite::install_memory_budget());
  {
    sqlite::MemoryBudget budget(1 << 20);
    auto st = conn->prepare(kLarge);
    ASSERT_TRUE(st) << st.error().display();
    auto row = st->step();
    ASSERT_FALSE(row);
    EXPECT_NE(row.error().display().find("out of memory"), std::string::npos) << row.error().display();
    EXPECT_TRUE(budget.exhausted());
    EXPECT_LT(budget.used(), 1 << 20);

    // Another thread meanwhile is not counted.
    auto other = std::async(std::launch::async, run_large).get();
    ASSERT_TRUE(other) << other.error().display();
    EXPECT_TRUE(*other);
  }
  auto after = run_large();
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_TRUE(*after);
}

TEST(MemoryBudget, AllowsWhatFitsAndCountsWhatIsGivenBack) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  sqlite::MemoryBudget budget(16 << 20);
  // Three 8 MB values one after the other fit, as each is freed in turn.
  for (int i = 0; i < 3; ++i) {
    auto st = conn->prepare(kLarge);
    ASSERT_TRUE(st);
    auto row = st->step();
    ASSERT_TRUE(row) << i << ": " << row.error().display();
  }
  EXPECT_FALSE(budget.exhausted());
  EXPECT_LT(budget.used(), 1 << 20);
}

}  // namespace
}  // namespace zuvod
