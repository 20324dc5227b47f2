// SQLite's memory budget on one thread, on real connections: it stops a
// statement that takes more, it holds no other thread back, it ends with
// its scope, and it counts each block as the heap holds it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <future>
#include <string>

#include "app/store/sqlite.h"
#include "app/store/sqlite_budget.h"
#include "fixtures/sanitizer.h"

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

// Bytes the C library's heap has handed out, in every arena.
std::int64_t heap_in_use() { return static_cast<std::int64_t>(mallinfo2().uordblks); }

// A schema of thousands of small tables is held in many small blocks
// (names, columns, their types) beside its pages. Counted by what SQLite
// asked for, they came to 95.5% of what the heap gave; a compile that copies
// itself without end, all in blocks of a few dozen bytes, was stopped at
// 64 MB of payload after taking 85 MB of the process.
TEST(MemoryBudget, CountsSmallBlocksAsTheHeapHoldsThem) {
  ZUVOD_SKIP_MEMORY_FIGURES_WHEN_SANITIZED();
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  std::string schema;
  for (int i = 0; i < 3000; ++i) schema += fmt::format("CREATE TABLE t{}(a, b, c, d);", i);

  std::int64_t grown = 0;
  std::int64_t counted = 0;
  {
    sqlite::MemoryBudget budget(std::int64_t{1} << 30);
    const std::int64_t before = heap_in_use();
    ASSERT_TRUE(conn->exec(schema));
    grown = heap_in_use() - before;
    counted = budget.used();
    EXPECT_GE(budget.peak(), counted);
  }
  ASSERT_GT(grown, 2 << 20) << "the schema should hold megabytes";
  // Within 2% either way.
  EXPECT_GE(counted, grown * 98 / 100);
  EXPECT_LE(counted, grown * 102 / 100);
}

}  // namespace
}  // namespace zuvod
