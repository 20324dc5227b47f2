// Roasts drawing on green stock: the store operations on a real SQLite file,
// and the draw made when a roast is saved through the commands.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/roast_fixture.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

using roast_testing::RoastTest;

// One roast draw as a test expects it. A draw has negative grams, and short_g is set just on the
// move that records a shortage. The defaulted equality compares doubles exactly, so an expected
// 0.1 fails against a plain 200 - 199.9, which comes out a little under 0.1.
struct Move {
  std::string lot;  // the lot's label
  double grams = 0;
  std::optional<double> short_g;
  bool operator==(const Move&) const = default;
};

// Lets a failed comparison print moves legibly, with "-" where no shortage was recorded.
std::ostream& operator<<(std::ostream& os, const Move& m) {
  return os << m.lot << " " << m.grams << " short " << (m.short_g ? std::to_string(*m.short_g) : "-");
}

// Works on the same database as the commands of RoastTest. Lots are made through the store, while
// states that a test needs directly are written as plain SQL, past the store's own checks.
class RoastStockTest : public RoastTest {
 protected:
  // Returns the new lot's id. A refusal is reported without ending the test, since a fatal
  // assertion cannot be used in a function that returns a value; the caller then gets an empty id.
  std::string labelled_lot(const std::string& bean, const std::string& label, double grams,
                           const std::string& received_on, std::optional<double> price = std::nullopt) {
    LotInput in;
    in.label = label;
    in.received_on = received_on;
    in.price_per_kg = price;
    auto made = stock::add_lot(*db(), bean, in, grams);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : "";
  }
  void choose(const std::string& bean, const std::string& lot) {
    store_testing::run_sql(*db(), fmt::format("UPDATE beans SET current_lot='{}' WHERE id='{}'", lot, bean));
  }
  // Adds a signed adjustment to a lot, so a lot of 0 g can be brought to -50 g. The bean is taken
  // from the lot's own row, and an unknown lot id inserts nothing.
  void shift(const std::string& lot, double grams) {
    store_testing::run_sql(*db(), fmt::format("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) "
                                              "SELECT lower(hex(randomblob(16))),id,bean_id,'2024-01-01T00:00:00Z',"
                                              "'adjust',{} FROM lots WHERE id='{}'",
                                              grams, lot));
  }
  // Lists a roast's draws in the order they were inserted, which is how the tests see which lot
  // was drawn first. Moves that were later undone are included, as the query does not look at that
  // flag. A null shortage is read as the text NULL and must be caught before std::stod, which
  // would throw on it.
  std::vector<Move> draw_of(const std::string& roast_id) {
    std::vector<Move> out;
    for (auto& r : rows(fmt::format("SELECT l.label, m.grams, m.short_g FROM stock_moves m JOIN lots l ON "
                                    "l.id=m.lot_id WHERE m.kind='roast' AND m.roast_id='{}' ORDER BY m.rowid",
                                    roast_id)))
      out.push_back({r[0], std::stod(r[1]), r[2] == "NULL" ? std::nullopt : std::optional<double>(std::stod(r[2]))});
    return out;
  }
};

TEST_F(RoastStockTest, ARoastDrawsFromTheCurrentLotFirstThenTheOldestAndRecordsAShortage) {
  struct Case {
    const char* name;
    std::function<void(const std::string& bean)> lots;
    double grams;
    std::vector<Move> draw;
  };
  // With 600 g asked of a current lot of 300 g and an older one of 200 g, both are emptied and the
  // missing 100 g is written on the second move. The lots' dates matter wherever no open lot is
  // chosen.
  const std::vector<Case> cases = {
      {"chosen current lot, then the older one",
       [&](const std::string& b) {
         labelled_lot(b, "old", 1000, "2024-01-01");
         choose(b, labelled_lot(b, "new", 400, "2024-03-01"));
       },
       600,
       {{"new", -400, std::nullopt}, {"old", -200, std::nullopt}}},
      {"the chosen lot closed",
       [&](const std::string& b) {
         labelled_lot(b, "old", 1000, "2024-01-01");
         auto chosen = labelled_lot(b, "new", 400, "2024-03-01");
         choose(b, chosen);
         ASSERT_TRUE(stock::close_lot(*db(), chosen));
       },
       600,
       {{"old", -600, std::nullopt}}},
      {"too little: the shortage on the last move",
       [&](const std::string& b) {
         labelled_lot(b, "older", 200, "2024-01-01");
         choose(b, labelled_lot(b, "current", 300, "2024-03-01"));
       },
       600,
       {{"current", -300, std::nullopt}, {"older", -200, 100.0}}},
      {"a lot below zero gives nothing: one 0 g move carries it all",
       [&](const std::string& b) { shift(labelled_lot(b, "minus", 0, "2024-01-01"), -50); },
       500,
       {{"minus", 0, 500.0}}},
      {"199.9 g for 200 g",
       [&](const std::string& b) { labelled_lot(b, "one", 199.9, "2024-01-01"); },
       200,
       {{"one", -199.9, 0.1}}},
      {"no open lot: nothing", [&](const std::string&) {}, 600, {}},
      {"0.04 g rounds to nothing", [&](const std::string& b) { labelled_lot(b, "one", 100, "2024-01-01"); }, 0.04, {}},
      {"a negative batch", [&](const std::string& b) { labelled_lot(b, "one", 100, "2024-01-01"); }, -5, {}},
      {"not a number", [&](const std::string& b) { labelled_lot(b, "one", 100, "2024-01-01"); }, std::nan(""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each gets a bean of its own; lots left by an earlier case
    // would otherwise be drawn too.
    const auto bean = new_bean();
    c.lots(bean);
    // The case name becomes part of the roast id, which draw_of places between single quotes in
    // SQL, so names must be distinct and free of apostrophes.
    const std::string roast = std::string("roast-") + c.name;
    // Drawing nothing also counts as success: no open lot, 0.04 g, a negative batch and NaN all
    // pass here and leave no move.
    ASSERT_TRUE(stock::take_for_roast(*db(), bean, roast, c.grams));
    EXPECT_EQ(draw_of(roast), c.draw);
  }
}

TEST_F(RoastStockTest, ARoastDrawsOnceEvenAfterItsDrawWasGivenBack) {
  const auto bean = new_bean();
  labelled_lot(bean, "one", 1000, "2024-01-01");
  ASSERT_TRUE(stock::take_for_roast(*db(), bean, std::string("r1"), 300));
  // The repeated call succeeds but adds no move.
  ASSERT_TRUE(stock::take_for_roast(*db(), bean, std::string("r1"), 300));
  EXPECT_EQ(draw_of("r1"), (std::vector<Move>{{"one", -300, std::nullopt}}));
  ASSERT_TRUE(stock::return_roast(*db(), "r1"));
  ASSERT_TRUE(stock::take_for_roast(*db(), bean, std::string("r1"), 300));
  // Counts undone moves as well, so a new draw after the return would show up as 2.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM stock_moves WHERE roast_id='r1' AND kind='roast'")[0][0], "1");
  // 1000 g less 300 g drawn, plus 300 g returned.
  EXPECT_EQ(stock::list_lots(*db(), bean, false)->front().left_g, 1000);
}

TEST_F(RoastStockTest, ADeletedRoastGivesBackWhatOpenLotsGaveAndItsCostFollowsTheLiveDraw) {
  const auto bean = new_bean();
  const auto a = labelled_lot(bean, "a", 250, "2024-01-01", 80.0);
  const auto b = labelled_lot(bean, "b", 1000, "2024-02-01", 45.555);
  // No chosen lot: the oldest lot holding beans is drawn first.
  ASSERT_TRUE(stock::take_for_roast(*db(), bean, std::string("r1"), 350));
  EXPECT_EQ(draw_of("r1"), (std::vector<Move>{{"a", -250, std::nullopt}, {"b", -100, std::nullopt}}));
  // 20 + 4.5555
  EXPECT_EQ(*stock::roast_green_cost(*db(), "r1"), std::optional<double>(24.56));
  // The outer value says the query succeeded, the inner one that there is no cost to give.
  EXPECT_EQ(*stock::roast_green_cost(*db(), "no draw"), std::nullopt);
  // One drawn lot without a price leaves the whole cost unknown, rather than a sum of the priced
  // part.
  store_testing::run_sql(*db(), fmt::format("UPDATE lots SET price_per_kg=NULL WHERE id='{}'", b));
  EXPECT_EQ(*stock::roast_green_cost(*db(), "r1"), std::nullopt);

  // Lot a closed since the roast: b gets its beans back, a's move stays live.
  ASSERT_TRUE(stock::close_lot(*db(), a));
  ::testing::internal::CaptureStderr();
  // The return succeeds as a whole even though lot a refuses; that refusal is only printed.
  ASSERT_TRUE(stock::return_roast(*db(), "r1"));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("beans of a deleted roast not returned: 这一批已经归档；先撤销归档再改。"), std::string::npos)
      << printed;
  EXPECT_EQ(stock::get_lot(*db(), b)->left_g, 1000);
  EXPECT_EQ(rows("SELECT l.label, m.undone FROM stock_moves m JOIN lots l ON l.id=m.lot_id "
                 "WHERE m.roast_id='r1' AND m.kind='roast' ORDER BY l.label"),
            (std::vector<std::vector<std::string>>{{"a", "0"}, {"b", "1"}}));
  // The undo is a move of its own, +100 g for the -100 g drawn from b, and refers to the move it
  // reverses.
  EXPECT_EQ(rows("SELECT grams, undoes IS NOT NULL FROM stock_moves WHERE roast_id='r1' AND kind='undo'"),
            (std::vector<std::vector<std::string>>{{"100.0", "1"}}));
  // With its draw given back, only the live part is priced.
  store_testing::run_sql(*db(), fmt::format("UPDATE lots SET price_per_kg=45.555 WHERE id='{}'", b));
  // Lot b has its price again, so what remains is 250 g of a at 80 per kg, which is 20.
  EXPECT_EQ(*stock::roast_green_cost(*db(), "r1"), std::optional<double>(20));
}

TEST_F(RoastStockTest, SavingARoastDrawsItsBatchAndAFailedDrawLeavesTheRoastStored) {
  const auto bean = new_bean();
  labelled_lot(bean, "older", 200, "2024-01-01");
  labelled_lot(bean, "newer", 1000, "2024-02-01");
  labelled_lot(bean, "newest", 1000, "2024-03-01");

  start(fmt::format(R"({{"beanId":"{}","batchG":600}})", bean));
  tick_to(40);
  auto first = ok("roast_drop").get<std::string>();
  // No lot is chosen, so the oldest gives its 200 g, the next one 400 g, and the newest is not
  // touched.
  EXPECT_EQ(draw_of(first), (std::vector<Move>{{"older", -200, std::nullopt}, {"newer", -400, std::nullopt}}));

  // Every insert of a second draw move fails: the first one goes back with it.
  store_testing::run_sql(*db(),
                         "CREATE TRIGGER one_move_only BEFORE INSERT ON stock_moves WHEN NEW.kind='roast' AND "
                         "(SELECT COUNT(*) FROM stock_moves WHERE kind='roast' AND roast_id=NEW.roast_id)>=1 "
                         "BEGIN SELECT RAISE(ABORT, 'ledger says no'); END");
  // The batch must need two moves for the trigger to fire: older is empty and newer has 600 g
  // left, so 800 g also calls for 200 g from newest.
  start(fmt::format(R"({{"beanId":"{}","batchG":800}})", bean));
  tick_to(40);
  ::testing::internal::CaptureStderr();
  auto second = ok("roast_drop");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.is_string());
  EXPECT_NE(printed.find("stock not updated: 数据库错误："), std::string::npos) << printed;
  EXPECT_TRUE(roasts::get_roast(*db(), second.get<std::string>()));
  // No move at all remains, not even the first one, which the trigger had let through.
  EXPECT_TRUE(draw_of(second.get<std::string>()).empty());
  // The roast counts as finished despite the failed draw, so no checkpoint stays behind to bring
  // it back.
  EXPECT_FALSE(setting("checkpoint"));
  EXPECT_EQ(roast_count(), 2);
}

}  // namespace
}  // namespace zuvod
