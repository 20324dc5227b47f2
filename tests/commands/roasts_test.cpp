/*
 * Runs the roast commands by name with JSON arguments, then reads the tables back with SQL, so
 * both the reply and what was stored are checked. The delete tests start from one seeded roast
 * that has green and roasted stock, and use SQLite triggers to make a chosen step fail. That
 * separates a failure that must undo everything from one that is rolled back alone. The refusal
 * tables compare the rows before and after, because a refused command must write nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/roasts.h"
#include "app/store/stock.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;

// Building the text through the JSON library keeps it valid whatever characters the id holds.
std::string id_args(const std::string& id) { return json::Value{{"id", id}}.dump(); }

class RoastRecordsTest : public RecordsTest {
 protected:
  // A lookup error is recorded as a failure and gives -1, so the error is never dereferenced and
  // no expected weight here can match it. The lock is a temporary that ends with its statement.
  double left_g(const std::string& lot_id) {
    auto lot = stock::get_lot(*state.db.lock(), lot_id);
    EXPECT_TRUE(lot) << lot.error().display();
    return lot ? lot->left_g : -1;
  }
  // Takes the first cell as text, which is why callers compare with "1" and not 1. With no row,
  // `at` throws and the test fails.
  std::string count(const std::string& sql_text) { return rows(sql_text).at(0).at(0); }

  // A bean with 1000 g of green stock, a roast that drew 200 g of it and
  // was weighed at 170 g, so it also has a roasted lot.
  void seed_stocked_roast() {
    bean = add_bean("耶加");
    lot = add_lot(bean, 1000);
    roast = add_roast(bean, 200);
    // add_roast only records the roast; the draw is a separate step, and it takes the lot from
    // 1000 to 800 g.
    auto drawn = stock::take_for_roast(*state.db.lock(), bean, roast, 200);
    ASSERT_TRUE(drawn) << drawn.error().display();
    // Weighing the roast is what creates its roasted lot, checked two lines below.
    ok("save_outcome", json::Value{{"id", roast}, {"outcome", {{"roasted_g", 170}}}}.dump());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(left_g(lot), 800);
    ASSERT_EQ(count("SELECT COUNT(*) FROM roasted_lots WHERE roast_id='" + roast + "'"), "1");
  }
  // Filled by seed_stocked_roast and empty before it; tests that don't seed use locals instead.
  std::string bean, lot, roast;
};

TEST_F(RoastRecordsTest, DeleteRoastGivesTheStockBackAndDeletesTheRoast) {
  seed_stocked_roast();
  EXPECT_EQ(ok("delete_roast", id_args(roast)), json::Value());
  // The 200 g drawn go back to the lot they came from: 800 + 200 = 1000.
  EXPECT_EQ(left_g(lot), 1000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasted_lots"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasted_moves"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasts"), "0");
  // An id that names no roast is no error.
  EXPECT_EQ(ok("delete_roast", id_args("no-such-roast")), json::Value());
}

TEST_F(RoastRecordsTest, AFailedDeleteLeavesTheStockAndTheRoastAsTheyWere) {
  seed_stocked_roast();
  // Whole rows are kept, not just totals, so a draw that was undone and then written again would
  // also show up.
  const auto moves_before = rows("SELECT * FROM stock_moves ORDER BY rowid");
  const auto roasted_before = rows("SELECT * FROM roasted_moves ORDER BY rowid");
  // ABORT fails the DELETE on roasts itself, so any stock change made in the same command has to
  // be undone with it.
  sql("CREATE TRIGGER keep_roasts BEFORE DELETE ON roasts BEGIN SELECT RAISE(ABORT, 'roast is kept'); END");

  // The trigger's own text reaches the caller behind the general database error prefix.
  EXPECT_EQ(refused("delete_roast", id_args(roast)), "数据库错误：roast is kept");
  EXPECT_EQ(rows("SELECT * FROM stock_moves ORDER BY rowid"), moves_before);
  EXPECT_EQ(rows("SELECT * FROM roasted_moves ORDER BY rowid"), roasted_before);
  EXPECT_EQ(left_g(lot), 800);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasted_lots"), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasts"), "1");
  // No transaction is left open behind the refusal.
  EXPECT_FALSE(state.db.lock()->conn().in_transaction());
}

TEST_F(RoastRecordsTest, AStockStepThatFailsAloneDoesNotStopTheDelete) {
  seed_stocked_roast();
  // The roasted lot cannot be removed: that step is rolled back alone.
  sql("CREATE TRIGGER keep_roasted BEFORE DELETE ON roasted_lots BEGIN SELECT RAISE(ABORT, 'lot is kept'); END");
  EXPECT_EQ(ok("delete_roast", id_args(roast)), json::Value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasts"), "0");
  // The green stock still comes back in full: the failed roasted step does not undo the green one.
  EXPECT_EQ(left_g(lot), 1000);
  // Its moves went back with the savepoint, not half-deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasted_moves"), "1");
}

TEST_F(RoastRecordsTest, SaveOutcomeCleansTheValuesAndRefusesMoreRoastedThanGreen) {
  // The three roasts differ in green weight: a whole number, a fraction, and none at all.
  const std::string batch250 = add_roast(std::nullopt, 250);
  const std::string batch240_5 = add_roast(std::nullopt, 240.5);
  const std::string imported = add_roast(std::nullopt, std::nullopt);
  struct Case {
    // `stored_or_message` holds the exact stored outcome when `ok` is true, and the refusal text
    // when it is false.
    std::string id;
    const char* outcome;
    std::string stored_or_message;
    bool ok;
  };
  // Equal weights pass and 250.1 against 250 is refused. Zero or negative readings are stored as
  // null and notes are trimmed. An outcome may also be an array, read in the order roasted_g,
  // color_whole, color_ground, notes. Without a green weight there is nothing to compare with, so
  // 5000 is accepted.
  const std::vector<Case> cases = {
      {batch250, R"({"roasted_g":250})", R"({"roasted_g":250.0,"color_whole":null,"color_ground":null,"notes":""})",
       true},
      {batch250, R"({"roasted_g":250.1})", "熟豆 250.1 g 比生豆 250 g 还重，检查一下数字。", false},
      {batch240_5, R"({"roasted_g":241,"notes":"x"})", "熟豆 241 g 比生豆 240.5 g 还重，检查一下数字。", false},
      {batch250, R"({"roasted_g":0,"color_whole":-3,"color_ground":55.5,"notes":"  浓郁  "})",
       R"({"roasted_g":null,"color_whole":null,"color_ground":55.5,"notes":"浓郁"})", true},
      {batch250, R"([210, 60, null, ""])", R"({"roasted_g":210.0,"color_whole":60.0,"color_ground":null,"notes":""})", true},
      {imported, R"({"roasted_g":5000})", R"({"roasted_g":5000.0,"color_whole":null,"color_ground":null,"notes":""})",
       true},
      {"no-such-roast", R"({"roasted_g":1})", "找不到炉次", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Taken anew for each case, because several cases write to the same roast and change what the
    // next one starts from.
    const auto stored_before = rows("SELECT id, outcome FROM roasts ORDER BY number");
    // Joined as text so that each outcome reaches the command just as written in the table, object
    // or array.
    const std::string args = R"({"id":")" + c.id + R"(","outcome":)" + c.outcome + "}";
    if (c.ok) {
      const auto reply = ok("save_outcome", args);
      EXPECT_EQ(reply["id"], c.id);
      EXPECT_EQ(reply["outcome"], json::Value::parse(c.stored_or_message));
      // The reply is compared as a value, but the column as text, which also fixes the key order
      // and the 250.0 form.
      EXPECT_EQ(count("SELECT outcome FROM roasts WHERE id='" + c.id + "'"), c.stored_or_message);
    } else {
      EXPECT_EQ(refused("save_outcome", args), c.stored_or_message);
      EXPECT_EQ(rows("SELECT id, outcome FROM roasts ORDER BY number"), stored_before);
    }
  }
}

TEST_F(RoastRecordsTest, LinkRoastBeanMovesTheRoastOrRefusesAndWritesNothing) {
  const std::string a = add_bean("A");
  const std::string b = add_bean("B");
  const std::string free = add_roast(a, 200);
  // Weighed so that there is a roasted lot to follow the move.
  ok("save_outcome", json::Value{{"id", free}, {"outcome", {{"roasted_g", 170}}}}.dump());

  auto moved = ok("link_roast_bean", json::Value{{"id", free}, {"beanId", b}}.dump());
  EXPECT_EQ(moved["bean_id"], b);
  // The roasted lot and its moves follow the roast to the new bean.
  EXPECT_EQ(rows("SELECT bean_id FROM roasted_lots UNION ALL SELECT bean_id FROM roasted_moves"),
            (std::vector<std::vector<std::string>>{{b}, {b}}));

  // beanId null (or missing) unlinks it; the roasted lot stays where it was.
  auto unlinked = ok("link_roast_bean", json::Value{{"id", free}, {"beanId", nullptr}}.dump());
  EXPECT_TRUE(unlinked["bean_id"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM roasts WHERE bean_id IS NULL"), "1");
  // Linked again first, so that the call without beanId has a link to clear.
  ok("link_roast_bean", json::Value{{"id", free}, {"beanId", a}}.dump());
  EXPECT_TRUE(ok("link_roast_bean", id_args(free))["bean_id"].is_null());

  const std::string planned = add_roast(a, 200);
  sql("UPDATE roasts SET plan_id='some-plan' WHERE id='" + planned + "'");
  const std::string adopted = add_roast(a, 200);
  sql("UPDATE roasts SET calibration='{\"state\":\"adopted\"}' WHERE id='" + adopted + "'");
  const std::string proposed = add_roast(a, 200);
  sql("UPDATE roasts SET calibration='{\"state\":\"proposed\"}' WHERE id='" + proposed + "'");

  struct Case {
    std::string id;
    // A JSON value rather than a string, so that a case can pass null to unlink.
    json::Value bean;
    const char* message;
  };
  // A planned roast refuses any bean, and an adopted calibration refuses even an unlink. A missing
  // roast is reported whether the bean is given or null.
  const std::vector<Case> cases = {
      // Even to the bean it already has.
      {planned, a, "这一锅是按方案烘的，豆子跟着方案走，不能改。"},
      {adopted, nullptr, "这一锅的校准已经采纳到原来的豆子上，不能再改关联。"},
      {proposed, "no-such-bean", "找不到豆子"},
      {"no-such-roast", b, "找不到炉次"},
      {"no-such-roast", nullptr, "找不到炉次"},
  };
  const auto before = rows("SELECT id, bean_id FROM roasts ORDER BY number");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refused("link_roast_bean", json::Value{{"id", c.id}, {"beanId", c.bean}}.dump()), c.message);
  }
  EXPECT_EQ(rows("SELECT id, bean_id FROM roasts ORDER BY number"), before);
  // A calibration that is only proposed does not block the move; the refusal above was about the
  // missing bean alone.
  EXPECT_EQ(ok("link_roast_bean", json::Value{{"id", proposed}, {"beanId", b}}.dump())["bean_id"], b);
}

TEST_F(RoastRecordsTest, ListRoastsFiltersByBeanIdOnlyUnderItsCamelCaseKey) {
  const std::string a = add_bean("A");
  const std::string b = add_bean("B");
  // Dates rise in the order of adding, so the newest-first lists below cannot pass by insertion
  // order.
  const std::string older = add_roast(a, 200, "2024-03-01T08:00:00Z");
  const std::string newer = add_roast(a, 200, "2024-03-02T08:00:00Z");
  const std::string other = add_roast(b, 200, "2024-03-03T08:00:00Z");
  auto ids = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& row : list) out.push_back(row["id"]);
    return out;
  };
  EXPECT_EQ(ids(ok("list_roasts", json::Value{{"beanId", a}}.dump())), (std::vector<std::string>{newer, older}));
  // bean_id is not the argument's name: the body gets no bean.
  EXPECT_EQ(ids(ok("list_roasts", json::Value{{"bean_id", a}}.dump())),
            (std::vector<std::string>{other, newer, older}));
  EXPECT_EQ(ids(ok("list_roasts", R"({"beanId":null})")).size(), 3u);
  // A known key with the wrong type is refused, while the unknown key above was simply ignored.
  EXPECT_NE(refused("list_roasts", R"({"beanId":7})").find("invalid args `beanId`"), std::string::npos);
}

TEST_F(RoastRecordsTest, CuppingAndRoastReadsNameAMissingRoast) {
  const std::string roast_id = add_roast(std::nullopt, 200);
  EXPECT_EQ(ok("save_cupping", json::Value{{"id", roast_id}, {"cupping", {{"overall", 8.5}}}}.dump()), json::Value());
  EXPECT_EQ(ok("get_roast", id_args(roast_id))["cupping"], (json::Value{{"overall", 8.5}}));
  EXPECT_EQ(refused("save_cupping", R"({"id":"nope","cupping":{}})"), "找不到炉次");
  // The roast is missing here too, yet the missing key is what gets reported: arguments are read
  // before the roast is looked up.
  EXPECT_NE(refused("save_cupping", R"({"id":"nope"})").find("missing required key cupping"), std::string::npos);
  EXPECT_EQ(refused("get_roast", id_args("nope")), "找不到炉次");
}

}  // namespace
}  // namespace zuvod
