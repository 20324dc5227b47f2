// test-label: stock
// The green-stock commands called by name through the dispatcher, as the
// page calls them, on a real store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "commands/records_fixture.h"

namespace zuvod {
namespace {

// Has the commands under test bound before each test body runs; setup that needs no command goes
// straight to the stock functions on `state.db`.
class StockCommandsTest : public commands_testing::RecordsTest {
 protected:
  StockCommandsTest() { commands::bind_stock(d); }
};

TEST_F(StockCommandsTest, LotsAreAddedCorrectedAndListed) {
  const std::string bean = add_bean("耶加");
  // The label is stored trimmed and the short date is padded to 2024-01-05.
  auto lot = ok("add_lot", fmt::format(R"({{"beanId":"{}","lot":{{"label":" A ","received_on":"2024-1-5"}},"receivedG":1000}})",
                                       bean));
  ASSERT_TRUE(lot.is_object());
  EXPECT_EQ(lot["label"], "A");
  EXPECT_EQ(lot["received_on"], "2024-01-05");
  const std::string id = lot["id"].get<std::string>();

  // adjust_lot adds a signed change, 1000 - 100 = 900, while count_lot below sets what is left
  // outright.
  EXPECT_EQ(ok("adjust_lot", fmt::format(R"({{"id":"{}","grams":-100}})", id))["left_g"], 900);
  EXPECT_EQ(ok("count_lot", fmt::format(R"({{"id":"{}","leftG":850,"note":null}})", id))["left_g"], 850);
  // A null note is stored as empty text, not as NULL.
  EXPECT_EQ(rows("SELECT note FROM stock_moves WHERE kind='count'"), (std::vector<std::vector<std::string>>{{""}}));
  EXPECT_EQ(ok("count_lots", R"({"counts":[]})"), 0);
  // An entry may be an id and weight pair or an object. Both name the same lot: the first takes it
  // from 850 to 800, the second finds 800 already there, so only one change is counted.
  EXPECT_EQ(ok("count_lots", fmt::format(R"({{"counts":[["{}",800],{{"id":"{}","left_g":800}}]}})", id, id)), 1);
  EXPECT_EQ(refused("count_lots", R"({"counts":[{"id":"x"}]})").find("left_g") != std::string::npos, true);
  EXPECT_EQ(ok("edit_lot", fmt::format(R"({{"id":"{}","lot":{{"label":"B","received_on":"2024-01-06"}}}})", id))["label"],
            "B");
  // The form is right but February has no 30th day, so the date is refused as well.
  EXPECT_EQ(refused("edit_lot", fmt::format(R"({{"id":"{}","lot":{{"received_on":"2024-02-30"}}}})", id)),
            "到货日期要写成 2026-11-14 这样");

  // closed absent or null lists open lots only.
  const std::string other = add_lot(bean, 0, "2024-03-01");
  EXPECT_TRUE(ok("close_lot", fmt::format(R"({{"id":"{}"}})", other)).is_null());
  EXPECT_EQ(ok("list_lots", "{}").size(), 1u);
  EXPECT_EQ(ok("list_lots", R"({"beanId":null,"closed":null})").size(), 1u);
  // With closed set to true the closed lot is added to the open one, giving two; it does not list
  // closed lots alone.
  EXPECT_EQ(ok("list_lots", fmt::format(R"({{"beanId":"{}","closed":true}})", bean)).size(), 2u);
  EXPECT_TRUE(ok("delete_lot", fmt::format(R"({{"id":"{}"}})", other)).is_null());
  EXPECT_EQ(refused("delete_lot", fmt::format(R"({{"id":"{}"}})", other)), "找不到这一批生豆");

  // Undo through the move list, newest first.
  auto moves = ok("stock_moves", fmt::format(R"({{"lotId":"{}"}})", id));
  // The 1000 g receipt, the adjustment by -100, and the counts to 850 and 800; editing the label
  // and date adds no move.
  ASSERT_EQ(moves.size(), 4u);
  // The newest move is the count to 800, so undoing it brings the lot back to 850.
  EXPECT_TRUE(ok("undo_stock_move", fmt::format(R"({{"id":"{}"}})", moves[0]["id"].get<std::string>())).is_null());
  EXPECT_EQ(ok("list_lots", "{}")[0]["left_g"], 850);

  // The bean's two settings.
  EXPECT_TRUE(ok("set_low_stock", fmt::format(R"({{"beanId":"{}","lowG":500}})", bean)).is_null());
  EXPECT_TRUE(ok("set_current_lot", fmt::format(R"({{"beanId":"{}","lotId":"{}"}})", bean, id)).is_null());
  EXPECT_EQ(rows("SELECT low_stock_g, current_lot FROM beans"), (std::vector<std::vector<std::string>>{{"500.0", id}}));
  // Null clears the low limit, and leaving lotId out clears the current lot in the same way.
  EXPECT_TRUE(ok("set_low_stock", fmt::format(R"({{"beanId":"{}","lowG":null}})", bean)).is_null());
  EXPECT_TRUE(ok("set_current_lot", fmt::format(R"({{"beanId":"{}"}})", bean)).is_null());
  EXPECT_EQ(rows("SELECT low_stock_g, current_lot FROM beans"), (std::vector<std::vector<std::string>>{{"NULL", "NULL"}}));

  auto overview = ok("stock_overview", "{}");
  EXPECT_EQ(overview["total_g"], 850);
  EXPECT_EQ(overview["beans"][0]["lots"][0]["id"], id);
}

TEST_F(StockCommandsTest, TheMoveListLimitIsBounded) {
  const std::string bean = add_bean("多");
  {
    // The inner block gives up the lock before the commands below are called.
    auto db = state.db.lock();
    // 5,002 moves in one transaction, written the way the ledger writes them.
    auto tx = db->transaction();
    ASSERT_TRUE(tx);
    // `i` runs from 0 to 5000, one row more than the largest answer expected below, so the upper
    // bound can be seen to cut the list.
    for (int i = 0; i < 5001; ++i)
      store_testing::run_sql(*db, fmt::format("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) "
                                              "VALUES('m{}','l','{}','2024-01-01T00:00:00Z','adjust',1)",
                                              i, bean));
    store_testing::run_sql(*db, fmt::format("INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('l','{}',"
                                            "'2024-01-01','2024-01-01T00:00:00Z')",
                                            bean));
    ASSERT_TRUE(tx->commit());
  }
  struct Case {
    std::string args;
    std::size_t count;
  };
  // A missing or null limit means 200. Other values are held between 1 and 5000: -5 becomes 1,
  // 100000 becomes 5000, and 7 stays as it is.
  for (const auto& c : {Case{"{}", 200}, Case{R"({"limit":null})", 200}, Case{R"({"limit":0})", 1},
                        Case{R"({"limit":-5})", 1}, Case{R"({"limit":100000})", 5000}, Case{R"({"limit":7})", 7}})
    EXPECT_EQ(ok("stock_moves", c.args).size(), c.count) << c.args;
  // A fraction is refused, not rounded.
  EXPECT_NE(refused("stock_moves", R"({"limit":1.5})"), "");
}

TEST_F(StockCommandsTest, ARoastsGreenCostFollowsItsLiveDraw) {
  const std::string bean = add_bean("价");
  LotInput in;
  in.received_on = "2024-01-01";
  in.price_per_kg = 80;
  // Added through the store function so that the lot carries a price.
  ASSERT_TRUE(stock::add_lot(*state.db.lock(), bean, in, 250));
  const std::string roast = add_roast(bean, 250);
  // The roast has a green weight but no draw yet, so there is no cost: null, not 0.
  EXPECT_TRUE(ok("roast_green_cost", fmt::format(R"({{"id":"{}"}})", roast)).is_null());
  ASSERT_TRUE(stock::take_for_roast(*state.db.lock(), bean, roast, 250));
  // 250 g at 80 per kg is 0.25 * 80 = 20.
  EXPECT_EQ(ok("roast_green_cost", fmt::format(R"({{"id":"{}"}})", roast)), 20);
}

}  // namespace
}  // namespace zuvod
