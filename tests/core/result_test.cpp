#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zuvod {
namespace {

Result<std::unique_ptr<int>> boxed(bool ok) {
  if (ok) return std::make_unique<int>(7);
  return err("no box");
}

Status step(bool ok) {
  if (ok) return {};
  return err("step failed");
}

// Counts how far the body got, so a test sees that TRY returned early.
Result<int> both(bool first, bool second, int& reached) {
  TRY(step(first));
  reached = 1;
  auto box = TRY(boxed(second));  // a move-only value comes out whole
  reached = 2;
  return *box + 1;
}

TEST(ResultTryTest, PassesValuesOnAndReturnsTheFirstErrorEarly) {
  struct Case {
    bool first, second;
    int reached;
    const char* error;  // null: success with 8
  };
  for (const Case& c : {Case{true, true, 2, nullptr}, Case{false, true, 0, "step failed"},
                        Case{true, false, 1, "no box"}}) {
    int reached = 0;
    auto r = both(c.first, c.second, reached);
    EXPECT_EQ(reached, c.reached);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 8);
    }
  }
}

}  // namespace
}  // namespace zuvod
