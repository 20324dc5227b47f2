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

// A failure inside a lambda ends the lambda only; TRY around its call
// then passes the same error on from the enclosing function.
Result<int> through_lambda(bool ok, int& reached) {
  const int three = TRY([&]() -> Result<int> {
    TRY(step(ok));
    reached = 1;
    return 3;
  }());
  reached = 2;
  return three;
}

// A Result handed in by value is unwrapped with its value moved out.
Result<int> unboxed(Result<std::unique_ptr<int>> given) {
  auto box = TRY(std::move(given));
  return *box;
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

TEST(ResultTryTest, ALambdaReturnsItsOwnErrorAndTheCallerPassesItOn) {
  int reached = 0;
  auto fine = through_lambda(true, reached);
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 3);
  EXPECT_EQ(reached, 2);

  reached = 0;
  auto failed = through_lambda(false, reached);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "step failed");
  EXPECT_EQ(reached, 0);
}

TEST(ResultTryTest, UnwrapsAResultHandedInByValue) {
  auto fine = unboxed(boxed(true));
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 7);
  auto failed = unboxed(boxed(false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no box");
}

}  // namespace
}  // namespace zuvod
