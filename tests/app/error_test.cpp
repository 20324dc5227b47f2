/*
 * Pins down the exact text of errors, generated ids and timestamps. An error is built by the
 * factory for its kind and read back in three forms: the display text, that text as a JSON string,
 * and a debug form that names the kind. Ids and times are checked by their shape and by one
 * property: ids do not repeat, and times sort as plain strings.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace zuvod {
namespace {

TEST(AppError, DisplayTextsOfEveryKind) {
  struct Case {
    AppError error;
    std::string display;
  };
  // The kind decides what surrounds the payload: invalid and ai show it unchanged, the others put
  // fixed words before it, so 方案 becomes 找不到方案.
  const Case cases[] = {
      {AppError::db("no such table: beans"), "数据库错误：no such table: beans"},
      {AppError::json("expected value at line 1 column 1"), "数据格式错误：expected value at line 1 column 1"},
      {AppError::not_found("方案"), "找不到方案"},
      {AppError::not_found("豆子"), "找不到豆子"},
      {AppError::invalid("豆子名称不能为空"), "豆子名称不能为空"},
      {AppError::ai("AI 出错：timeout"), "AI 出错：timeout"},
      {AppError::keychain("item not found"), "钥匙串错误：item not found"},
      {AppError::device("设备没有连上，现在不能入豆。"), "设备错误：设备没有连上，现在不能入豆。"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(AppError, JsonFormIsTheDisplayTextAsAString) {
  EXPECT_EQ(AppError::not_found("方案").to_json(), "\"找不到方案\"");
  EXPECT_EQ(AppError::invalid("say \"hi\"\n").to_json(), R"("say \"hi\"\n")");
  // A payload with bytes that are not UTF-8 (a file name) must still report.
  EXPECT_EQ(AppError::db(std::string("bad \xff name")).to_json(), "\"数据库错误：bad \xEF\xBF\xBD name\"");
}

TEST(AppError, DebugFormsNameTheKindAndQuoteThePayload) {
  EXPECT_EQ(AppError::not_found("豆子").debug(), "NotFound(\"豆子\")");
  EXPECT_EQ(AppError::db("a \"b\"\n").debug(), R"(Db("a \"b\"\n"))");
  EXPECT_EQ(AppError::invalid("x").debug(true), "Invalid(\n    \"x\",\n)");
}

TEST(Ids, AreVersion4UuidsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = db::new_id();
    // Stops the test on a wrong length, since the fixed positions read below need all 36
    // characters: 32 hex digits and four dashes.
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        ASSERT_EQ(id[k], '-') << id;
      else
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
    }
    // Position 14 opens the third group and holds the version; position 19 opens the fourth, where
    // the variant bits 10xx leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Timestamps, CutFractionsOffAndSortInTimeOrder) {
  using namespace std::chrono;
  const sys_days day = 2025y / January / 31;
  struct Case {
    system_clock::time_point t;
    std::string text;
  };
  const Case cases[] = {
      {day + 8h + 15min + 999ms, "2025-01-31T08:15:00Z"},
      {day + 8h + 15min, "2025-01-31T08:15:00Z"},
      {day + 23h + 59min + 59s + 999999us, "2025-01-31T23:59:59Z"},
      // Before 1970 the cut still goes towards the earlier second.
      {sys_days(1969y / December / 31) + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::rfc3339(c.t), c.text);

  const std::string now = db::now();
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  // Zero-padded fields of fixed width make string order match time order: "T09" sorts before
  // "T10", where "T9" would not.
  EXPECT_LT(db::rfc3339(day + 9h), db::rfc3339(day + 10h));
}

}  // namespace
}  // namespace zuvod
