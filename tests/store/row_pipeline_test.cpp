#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/store/row_pipeline.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

struct Slot {
  std::int64_t n = 0;
  std::string text;
  std::int64_t prepared = 0;
};

// Each decoding thread's own.
struct Context {
  std::int64_t rows = 0;
};

// Row numbers 1..rows, each copied and decoded; a copy or decode can be made
// to fail (or throw) at one row.
struct Case {
  std::int64_t rows;
  std::optional<std::int64_t> copy_fails_at, decode_fails_at, decode_throws_at;
  std::string expected_error;  // empty: the reading succeeds
  std::int64_t expected_taken;
};

class RowPipeline : public store_testing::StoreTest {
 protected:
  sqlite::Statement numbers(std::int64_t rows) {
    auto st = db().prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "SELECT i, 'row ' || i FROM n");
    EXPECT_TRUE(st) << st.error().display();
    st->bind(1, rows);
    return std::move(st).value();
  }
};

TEST_F(RowPipeline, DecodesEveryRowInOrderAndReportsTheFirstFailureInRowOrder) {
  const Case cases[] = {
      {0, {}, {}, {}, "", 0},
      {1, {}, {}, {}, "", 1},
      {255, {}, {}, {}, "", 255},
      {256, {}, {}, {}, "", 256},
      {257, {}, {}, {}, "", 257},
      {1024, {}, {}, {}, "", 1024},
      {5000, {}, {}, {}, "", 5000},
      // Within the first batch everything runs on the calling thread.
      {100, 50, {}, {}, "copy 50", 49},
      {100, 50, 10, {}, "decode 10", 9},
      // Across batches the decoder's failure ends the reading, and one
      // before the reader's failing row wins over it.
      {5000, {}, 1000, {}, "decode 1000", 999},
      {5000, 2000, {}, {}, "copy 2000", 1999},
      {5000, 2000, 1500, {}, "decode 1500", 1499},
      {5000, 700, 1500, {}, "copy 700", 699},
      {5000, {}, {}, 3000, "thrown at 3000", 2999},
      {100, {}, {}, 7, "thrown at 7", 6},
  };
  for (const Case& c : cases) {
    const std::string label = fmt::format("{} rows, copy fails {}, decode fails {}, throws {}", c.rows,
                                          c.copy_fails_at.value_or(0), c.decode_fails_at.value_or(0),
                                          c.decode_throws_at.value_or(0));
    auto st = numbers(c.rows);
    std::vector<std::int64_t> taken;
    const auto caller = std::this_thread::get_id();
    auto copy = [&](const sqlite::Statement& row, Slot& slot) -> AppStatus {
      slot.n = *row.int64(0);
      slot.text = *row.text(1);
      if (slot.n == c.copy_fails_at) return err_of(AppError::invalid(fmt::format("copy {}", slot.n)));
      return {};
    };
    std::atomic<bool> prepared_elsewhere = false;
    auto prepare = [&](Context& context, Slot& slot) -> AppStatus {
      ++context.rows;
      if (std::this_thread::get_id() != caller) prepared_elsewhere = true;
      if (slot.n == c.decode_fails_at) return err_of(AppError::invalid(fmt::format("decode {}", slot.n)));
      if (slot.n == c.decode_throws_at) throw std::runtime_error(fmt::format("thrown at {}", slot.n));
      if (slot.text != fmt::format("row {}", slot.n)) return err_of(AppError::invalid("torn row"));
      slot.prepared = slot.n * 2;
      return {};
    };
    // Handed on one at a time: a plain vector, no lock.
    auto deliver = [&](const Slot& slot) -> AppStatus {
      if (slot.prepared != slot.n * 2) return err_of(AppError::invalid("not prepared"));
      taken.push_back(slot.n);
      return {};
    };
    const AppStatus read = db::pipelined_rows<Slot, Context>(st, copy, prepare, deliver);

    if (c.expected_error.empty()) {
      EXPECT_TRUE(read) << label << ": " << read.error().display();
    } else {
      ASSERT_FALSE(read) << label;
      EXPECT_EQ(read.error().display(), c.expected_error) << label;
    }
    ASSERT_EQ(static_cast<std::int64_t>(taken.size()), c.expected_taken) << label;
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<std::int64_t>(i) + 1) << label;
    // Only a reading that fills its first batch is worth another thread.
    EXPECT_EQ(prepared_elsewhere.load(), c.rows >= 256 && c.copy_fails_at.value_or(c.rows + 1) > 256) << label;
  }
}

}  // namespace
}  // namespace zuvod
