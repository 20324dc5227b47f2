// test-label: roasted
// The roasted-stock commands called by name through the dispatcher, and how
// weighing, relinking and deleting a roast move its roasted stock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "app/store/roasted.h"
#include "commands/records_fixture.h"

namespace zuvod {
namespace {

// The roast commands such as save_outcome need no binding here, since RoastRecordsTest reaches
// them through RecordsTest alone; the constructor adds the stock commands on the same dispatcher
// `d`.
class RoastedCommandsTest : public commands_testing::RecordsTest {
 protected:
  RoastedCommandsTest() { commands::bind_stock(d); }
  // Gives an empty string when the roast has no roasted lot, so a test can use it to prove that
  // none was made.
  std::string lot_of(const std::string& roast) {
    auto r = rows(fmt::format("SELECT id FROM roasted_lots WHERE roast_id='{}'", roast));
    return r.empty() ? std::string() : r[0][0];
  }
};

TEST_F(RoastedCommandsTest, ARoastsStockFollowsItsOutcomeBeanAndDeletion) {
  const std::string a = add_bean("A");
  const std::string b = add_bean("B");
  const std::string roast = add_roast(a, 250);
  ok("save_outcome", fmt::format(R"({{"id":"{}","outcome":{{"roasted_g":200}}}})", roast));
  // Read once and kept, so the checks after the reweigh and the relink follow this same lot.
  const std::string lot = lot_of(roast);
  ASSERT_FALSE(lot.empty());
  ok("take_roasted", fmt::format(R"({{"beanId":"{}","grams":150,"reason":"self","note":null}})", a));
  // The new weight is 100 g lower, but only 200 - 150 = 50 g are left. The reweigh move is
  // therefore -50, not -100, and the moves add up to 0.
  ok("save_outcome", fmt::format(R"({{"id":"{}","outcome":{{"roasted_g":100}}}})", roast));
  EXPECT_EQ(rows(fmt::format("SELECT kind, grams, note FROM roasted_moves WHERE lot_id='{}' ORDER BY rowid", lot)),
            (std::vector<std::vector<std::string>>{{"roast", "200.0", ""}, {"out", "-150.0", ""}, {"reweigh", "-50.0", ""}}));

  ok("link_roast_bean", fmt::format(R"({{"id":"{}","beanId":"{}"}})", roast, b));
  EXPECT_EQ(rows(fmt::format("SELECT DISTINCT bean_id FROM roasted_moves WHERE lot_id='{}'", lot)),
            (std::vector<std::vector<std::string>>{{b}}));

  // Deleting the roast takes its lot and moves along even though 150 g were already taken out.
  ok("delete_roast", fmt::format(R"({{"id":"{}"}})", roast));
  EXPECT_TRUE(rows("SELECT id FROM roasted_lots").empty());
  EXPECT_TRUE(rows("SELECT id FROM roasted_moves").empty());
}

TEST_F(RoastedCommandsTest, CommandsPassTheirArgumentsOn) {
  const std::string bean = add_bean("A");
  const std::string roast = add_roast(bean, 250);
  // The roast was never weighed, so there is no weight to fall back on until roastedG is given.
  EXPECT_EQ(refused("add_roasted", fmt::format(R"({{"roastId":"{}"}})", roast)), "先填一下这一锅的出豆重量");
  EXPECT_TRUE(ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":210}})", roast)).is_null());
  const std::string lot = lot_of(roast);

  EXPECT_TRUE(ok("take_roasted", fmt::format(R"({{"beanId":"{}","grams":10,"reason":"cupping","lotId":"{}"}})", bean,
                                             lot))
                  .is_null());
  // Grams sent as text are refused, and the count of three moves below shows that nothing was
  // written for them.
  EXPECT_NE(refused("take_roasted", fmt::format(R"({{"beanId":"{}","grams":"10","reason":"self"}})", bean)), "");
  EXPECT_TRUE(ok("count_roasted", fmt::format(R"({{"id":"{}","leftG":190}})", lot)).is_null());
  // Three moves, newest first: 210 g in, 10 g out, then the count from 200 down to 190.
  auto moves = ok("roasted_moves", fmt::format(R"({{"beanId":"{}"}})", bean));
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0]["kind"], "count");
  EXPECT_EQ(moves[0]["note"], "");
  // A limit of 0 is raised to 1 and does not give an empty list.
  EXPECT_EQ(ok("roasted_moves", R"({"limit":0})").size(), 1u);
  // Undoing the count puts the lot back from 190 to 200 g; the 10 g take stays, which is why the
  // removal below is refused.
  EXPECT_TRUE(ok("undo_roasted_move", fmt::format(R"({{"id":"{}"}})", moves[0]["id"].get<std::string>())).is_null());
  EXPECT_EQ(ok("roasted_lots", R"({"all":null})")[0]["left_g"], 200);
  EXPECT_EQ(refused("remove_roasted_lot", fmt::format(R"({{"id":"{}"}})", lot)),
            "这一锅已经出过库，不能移出；用不完就选「清掉剩下的」。");

  EXPECT_NE(refused("set_roasted_bean", fmt::format(R"({{"beanId":"{}"}})", bean)).find("brew"), std::string::npos);
  EXPECT_TRUE(ok("set_roasted_bean", fmt::format(R"({{"beanId":"{}","brew":"espresso","minG":500}})", bean)).is_null());
  EXPECT_TRUE(ok("set_roasted_defaults", R"({"defaults":{"rest_filter_days":3,"rest_espresso_days":5,"peak_days":9}})")
                  .is_null());
  EXPECT_EQ(setting("roasted"), std::optional<std::string>(R"({"rest_filter_days":3,"rest_espresso_days":5,"peak_days":9})"));
  EXPECT_EQ(refused("set_roasted_defaults", R"({"defaults":{"rest_filter_days":3,"rest_espresso_days":5,"peak_days":0}})"),
            "赏味天数至少 1 天");

  auto overview = ok("roasted_overview", "{}");
  // Still 9, so the refused peak_days of 0 did not overwrite the saved defaults.
  EXPECT_EQ(overview["defaults"]["peak_days"], 9);
  // The bean was set to espresso, so its rest is rest_espresso_days, 5, and not the filter value
  // 3.
  EXPECT_EQ(overview["beans"][0]["rest_days"], 5);
  // 200 g left is under the bean's minG of 500.
  EXPECT_EQ(overview["beans"][0]["alerts"][0]["kind"], "low");

  const std::string other = add_roast(bean, 250);
  // The skip has to come before the weighing: save_outcome would otherwise make a roasted lot, as
  // it does in the first test.
  EXPECT_TRUE(ok("skip_roasted", fmt::format(R"({{"roastId":"{}"}})", other)).is_null());
  ok("save_outcome", fmt::format(R"({{"id":"{}","outcome":{{"roasted_g":200}}}})", other));
  EXPECT_TRUE(lot_of(other).empty());
}

}  // namespace
}  // namespace zuvod
