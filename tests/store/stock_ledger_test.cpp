// test-label: stock
// Corrections, counts, undo and draws on a real store file: every balance
// stays the sum of the lot's moves, refusals and failures write nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/beans.h"
#include "app/store/stock.h"
#include "app/store/stock_overview.h"
#include "app/store/stock_records.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

using store_testing::cell;
using store_testing::rows;

// Steps go through the stock functions, while checks read the tables by plain SQL, so that a
// mistake in the code's own sums cannot hide itself. The helpers that return a value use EXPECT
// and fall back to an empty one, since ASSERT cannot be used there.
class LedgerTest : public store_testing::StoreTest {
 protected:
  // No id is passed, so every call makes a new bean even under the same name. The loops below
  // depend on this to start each case without the lots of the case before.
  std::string bean(const std::string& name = "耶加雪菲") {
    BeanInfo info;
    info.name = name;
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }
  std::string lot(const std::string& bean_id, const std::string& label, double grams, const std::string& received_on,
                  std::optional<double> price = std::nullopt) {
    LotInput in;
    in.label = label;
    in.received_on = received_on;
    in.price_per_kg = price;
    auto l = stock::add_lot(db(), bean_id, in, grams);
    EXPECT_TRUE(l) << l.error().display();
    return l ? l->id : std::string();
  }
  Lot fetch(const std::string& id) {
    auto l = stock::get_lot(db(), id);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : Lot{};
  }
  // What the ledger says, summed by SQLite rather than by the code under test.
  double ledger_sum(const std::string& lot_id) {
    // SUM over no rows is NULL, which COALESCE turns into 0 so that stod has a number to read.
    // ROUND to one decimal removes the binary drift that adding tenths can leave.
    return std::stod(cell(db(), fmt::format("SELECT ROUND(COALESCE(SUM(grams),0),1) FROM stock_moves WHERE "
                                            "lot_id='{}'",
                                            lot_id)));
  }
  // The newest move of a kind on a lot.
  std::string move_of(const std::string& lot_id, const std::string& kind) {
    // Ordering by rowid and not by time matters because several moves of one test can carry the
    // same second.
    return cell(db(), fmt::format("SELECT id FROM stock_moves WHERE lot_id='{}' AND kind='{}' ORDER BY rowid DESC "
                                  "LIMIT 1",
                                  lot_id, kind));
  }
  std::int64_t move_count() { return std::stoll(cell(db(), "SELECT COUNT(*) FROM stock_moves")); }
  // RAISE(FAIL) stops the statement but leaves the transaction and its earlier statements in
  // place, so any rollback seen in a test comes from the code under test. The trigger stays until
  // it is dropped by name, and a second call before that would fail on the duplicate name.
  void fail_when(const std::string& trigger_body) {
    exec("CREATE TRIGGER boom " + trigger_body + " BEGIN SELECT RAISE(FAIL,'boom'); END");
  }
};

// Success becomes the empty string and a refusal its displayed message, the same form as
// Step::refused, so one EXPECT_EQ covers both outcomes.
template <class T>
std::string outcome(const AppResult<T>& r) {
  return r ? std::string() : r.error().display();
}

// One walk through a bean's ledger; after every step both lots' balances
// are checked against the sum of their moves.
TEST_F(LedgerTest, EveryStepKeepsTheBalanceTheSumOfTheMoves) {
  // No lot is chosen for the bean, so draws begin with A, the older of the two.
  const std::string b = bean();
  const std::string a = lot(b, "A", 1000, "2024-01-10");
  const std::string c = lot(b, "C", 500, "2024-02-01");

  struct Step {
    std::string what;
    std::function<std::string()> run;
    std::string refused;  // empty: must succeed
    // The balances expected after the step. For a refused step they repeat the values of the step
    // before.
    double left_a;
    double left_c;
    bool c_open = true;
  };
  // The lambdas hold this reference and the ids above, all of which outlive the table.
  auto& d = db();
  // The steps build on one another, so their order matters. Lot A goes 1000 - 100 = 900, then 300
  // after the roast of 600, 250 after the count and 300 after its undo. The whole-bean count of
  // 700 finds 300 + 500 = 800 and takes the missing 100 from A, leaving 200. Returning the roast
  // adds 600, which makes 800. The move ids are looked up inside the lambdas because the moves do
  // not exist yet when the table is built.
  const std::vector<Step> steps = {
      {"adjust rounds to -100", [&] { return outcome(stock::adjust_lot(d, a, -100.04, "  磨损\u3000")); }, "", 900, 500},
      {"adjust beyond the lot", [&] { return outcome(stock::adjust_lot(d, a, -900.1, "")); },
       "这一批只剩 900 g，扣不了 900.1 g", 900, 500},
      {"adjust by 0.04 writes nothing", [&] { return outcome(stock::adjust_lot(d, a, 0.04, "")); }, "", 900, 500},
      {"a roast draws the current lot first", [&] { return outcome(stock::take_for_roast(d, b, "r1", 600)); }, "", 300,
       500},
      {"the same roast draws once", [&] { return outcome(stock::take_for_roast(d, b, "r1", 600)); }, "", 300, 500},
      {"count a lot", [&] { return outcome(stock::count_lot(d, a, 250, "盘点")); }, "", 250, 500},
      {"count below zero", [&] { return outcome(stock::count_lot(d, a, -0.1, "")); }, "盘点重量要填 0 或更大的数", 250,
       500},
      {"undo of a receive already used", [&] { return outcome(stock::undo_move(d, move_of(a, "receive"))); },
       "这一批的豆子已经用掉一部分，撤销会变成负数；请改用盘点。", 250, 500},
      {"undo the count", [&] { return outcome(stock::undo_move(d, move_of(a, "count"))); }, "", 300, 500},
      {"undo of an undo", [&] { return outcome(stock::undo_move(d, move_of(a, "undo"))); }, "撤销记录本身不能再撤销",
       300, 500},
      {"undo twice", [&] { return outcome(stock::undo_move(d, move_of(a, "count"))); }, "这条已经撤销过了", 300, 500},
      {"whole-bean count spreads the shortfall", [&] { return outcome(stock::count_bean(d, b, 700)); }, "", 200, 500},
      {"close", [&] { return outcome(stock::close_lot(d, c)); }, "", 200, 0, false},
      {"close again changes nothing", [&] { return outcome(stock::close_lot(d, c)); }, "", 200, 0, false},
      {"adjust a closed lot", [&] { return outcome(stock::adjust_lot(d, c, 5, "")); },
       "这一批已经归档；要改先撤销归档。", 200, 0, false},
      {"undo on a closed lot", [&] { return outcome(stock::undo_move(d, move_of(c, "receive"))); },
       "这一批已经归档；先撤销归档再改。", 200, 0, false},
      {"undo the close reopens", [&] { return outcome(stock::undo_move(d, move_of(c, "close"))); }, "", 200, 500},
      {"a lot that fed a roast is not deleted", [&] { return outcome(stock::delete_lot(d, a)); },
       "这一批已经烘过，不能删除；用完了就点「用完归档」。", 200, 500},
      {"a deleted roast's beans go back", [&] { return outcome(stock::return_roast(d, "r1")); }, "", 800, 500},
      {"undo of a missing move", [&] { return outcome(stock::undo_move(d, "nope")); }, "找不到这条库存记录", 800, 500},
  };
  for (const auto& step : steps) {
    const auto before = move_count();
    EXPECT_EQ(step.run(), step.refused) << step.what;
    // Only refusals are held to an unchanged number of moves, since a successful step may add one
    // or more.
    if (!step.refused.empty()) {
      EXPECT_EQ(move_count(), before) << step.what << ": a refusal wrote a move";
    }
    // Both lots are read again after each step, so a change that lands on the wrong lot shows up
    // as well.
    const Lot la = fetch(a), lc = fetch(c);
    // Exact comparison of doubles works here because every balance in the table is a whole number
    // of grams.
    EXPECT_EQ(la.left_g, step.left_a) << step.what;
    EXPECT_EQ(lc.left_g, step.left_c) << step.what;
    EXPECT_EQ(lc.is_open(), step.c_open) << step.what;
    EXPECT_EQ(la.left_g, ledger_sum(a)) << step.what;
    EXPECT_EQ(lc.left_g, ledger_sum(c)) << step.what;
  }
  // The trimmed note, the received weight untouched by corrections.
  EXPECT_EQ(cell(db(), fmt::format("SELECT note FROM stock_moves WHERE lot_id='{}' AND kind='adjust'", a)), "磨损");
  EXPECT_EQ(fetch(a).received_g, 1000);
  // Reopening leaves the bean's chosen lot cleared.
  EXPECT_EQ(cell(db(), fmt::format("SELECT COALESCE(current_lot,'none') FROM beans WHERE id='{}'", b)), "none");

  // Deleting a never-roasted lot removes it with its moves.
  ASSERT_TRUE(stock::delete_lot(db(), c));
  EXPECT_EQ(cell(db(), fmt::format("SELECT COUNT(*) FROM stock_moves WHERE lot_id='{}'", c)), "0");
  EXPECT_EQ(stock::get_lot(db(), c).error().display(), "找不到这一批生豆");
}

// The bean holds 200 g in the older lot and 300 g in the newer one, 500 in all. Counting 450 takes
// the missing 50 from the current lot. Counting 100 is 400 short: the current lot gives its 300
// and the older one the remaining 100. Counting 600 puts the whole surplus of 100 on the current
// lot.
TEST_F(LedgerTest, WholeBeanCountsFollowTheDrawOrder) {
  struct Case {
    double counted;
    std::vector<double> older_newer;  // count moves on the older, then the newer (current) lot; 0: none
  };
  for (const Case& c : {Case{450, {0, -50}}, Case{100, {-100, -300}}, Case{600, {0, 100}}}) {
    const std::string b = bean();
    const std::string older = lot(b, "old", 200, "2024-01-01");
    const std::string newer = lot(b, "new", 300, "2024-02-01");
    // Choosing the newer lot makes the draw order differ from the date order, so a count that
    // merely went by date would fail the first case.
    ASSERT_TRUE(stock::set_current_lot(db(), b, newer));
    ASSERT_TRUE(stock::count_bean(db(), b, c.counted));
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& id = i == 0 ? older : newer;
      auto got = rows(db(), fmt::format("SELECT grams FROM stock_moves WHERE lot_id='{}' AND kind='count'", id));
      // A lot that the count leaves unchanged must have no count move at all, not one of zero
      // grams.
      if (c.older_newer[i] == 0) {
        EXPECT_TRUE(got.empty()) << c.counted;
      } else {
        ASSERT_EQ(got.size(), 1u) << c.counted;
        EXPECT_EQ(std::stod(got[0][0]), c.older_newer[i]) << c.counted;
      }
    }
  }
  // Without an open lot a count starts a new lot received today.
  const std::string b = bean("新豆");
  // Even a count of 0 makes the lot, with a received weight of 0.
  ASSERT_TRUE(stock::count_bean(db(), b, 0));
  auto lots = stock::list_lots(db(), b, false);
  ASSERT_TRUE(lots);
  ASSERT_EQ(lots->size(), 1u);
  EXPECT_EQ((*lots)[0].received_on, store_testing::local_day());
  EXPECT_EQ((*lots)[0].received_g, 0);
}

// The first place goes to the current lot and the others follow by received date. The 0.3 g lot is
// too nearly empty to be current while another holds something, so the 500 g lot leads both when
// nothing is chosen and when the 0.3 g lot is. Choosing the 200 g lot puts it first, with 0.3 and
// 500 after it.
TEST_F(LedgerTest, DrawOrderPutsTheCurrentLotFirst) {
  const std::string b = bean();
  const std::string l03 = lot(b, "0.3", 0.3, "2024-01-01");
  const std::string l500 = lot(b, "500", 500, "2024-01-02");
  const std::string l200 = lot(b, "200", 200, "2024-01-03");
  struct Case {
    std::optional<std::string> chosen;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{std::nullopt, {"500", "0.3", "200"}}, Case{l200, {"200", "0.3", "500"}},
                        Case{l03, {"500", "0.3", "200"}}}) {
    // Passing no lot id is accepted and leaves the bean without a chosen lot.
    ASSERT_TRUE(stock::set_current_lot(db(), b, c.chosen));
    auto order = stock::draw_order(db(), b);
    ASSERT_TRUE(order);
    std::vector<std::string> labels;
    for (const auto& l : *order) labels.push_back(l.label);
    EXPECT_EQ(labels, c.order);
  }
}

TEST_F(LedgerTest, CountLotsIsAllOrNothingAndCountsTheChangedLots) {
  const std::string b = bean();
  const std::string x = lot(b, "x", 100, "2024-01-01");
  const std::string y = lot(b, "y", 200, "2024-01-02");
  const auto before = move_count();
  // The unknown id stands between two good ones: the count of x comes before it in the list and
  // must leave no move behind when the call is refused.
  auto failed = stock::count_lots(db(), {{x, 50}, {"missing", 10}, {y, 20}}, "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "找不到这一批生豆");
  EXPECT_EQ(move_count(), before);

  // An empty list is a success that changes zero lots, not an error.
  auto none = stock::count_lots(db(), {}, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // y counted at what it holds does not change; x named twice counts twice.
  auto counted = stock::count_lots(db(), {{x, 50}, {y, 200}, {x, 40}}, " 月底 ");
  ASSERT_TRUE(counted) << counted.error().display();
  // x goes from 100 to 50 and then to 40, which makes two moves of -50 and -10. The second
  // difference is taken from the balance the first one left.
  EXPECT_EQ(*counted, 2u);
  EXPECT_EQ(fetch(x).left_g, 40);
  // SQLite writes a REAL as text with its decimal point, hence "-50.0".
  EXPECT_EQ(rows(db(), fmt::format("SELECT grams, note FROM stock_moves WHERE lot_id='{}' AND kind='count' ORDER BY "
                                   "rowid",
                                   x)),
            (std::vector<std::vector<std::string>>{{"-50.0", "月底"}, {"-10.0", "月底"}}));
}

// A step that fails part-way leaves the store as it was.
TEST_F(LedgerTest, AFailingStepLeavesNoPartialWrite) {
  struct Case {
    std::string what;
    std::string trigger;
    // The wrapped operation. It must fail while the trigger is in place, and the bean and its two
    // lots of 100 g and 200 g are passed in.
    std::function<AppStatus(Db&, const std::string& bean, const std::string& lot1, const std::string& lot2)> run;
  };
  // Triggers with COUNT(*)>=1 let the first move of their kind through and stop the second, so
  // that there is something to roll back. They count over the whole table and thus rely on each
  // earlier case having left no such move. The amounts are chosen to reach both lots: counting 10
  // of 300 g is 290 short, more than either lot holds, and a roast of 250 needs 100 from the first
  // lot and 150 from the second.
  const std::vector<Case> cases = {
      {"count_bean over two lots",
       "BEFORE INSERT ON stock_moves WHEN NEW.kind='count' AND (SELECT COUNT(*) FROM stock_moves WHERE "
       "kind='count')>=1",
       [](Db& d, const std::string& b, const std::string&, const std::string&) { return stock::count_bean(d, b, 10); }},
      {"stop_stock over two lots",
       "BEFORE INSERT ON stock_moves WHEN NEW.kind='close' AND (SELECT COUNT(*) FROM stock_moves WHERE "
       "kind='close')>=1",
       [](Db& d, const std::string& b, const std::string&, const std::string&) { return stock::stop_stock(d, b); }},
      {"a roast drawing two lots",
       "BEFORE INSERT ON stock_moves WHEN NEW.kind='roast' AND (SELECT COUNT(*) FROM stock_moves WHERE "
       "kind='roast')>=1",
       [](Db& d, const std::string& b, const std::string&, const std::string&) {
         return stock::take_for_roast(d, b, std::string("r"), 250);
       }},
      {"undo marking its move", "BEFORE UPDATE OF undone ON stock_moves",
       [](Db& d, const std::string&, const std::string& l1, const std::string&) {
         auto id = store_testing::cell(d, "SELECT id FROM stock_moves WHERE lot_id='" + l1 + "'");
         return stock::undo_move(d, id);
       }},
      {"count_lots on its second lot",
       "BEFORE INSERT ON stock_moves WHEN NEW.kind='count' AND (SELECT COUNT(*) FROM stock_moves WHERE "
       "kind='count')>=1",
       [](Db& d, const std::string&, const std::string& l1, const std::string& l2) -> AppStatus {
         auto n = stock::count_lots(d, {{l1, 1}, {l2, 1}}, "");
         if (!n) return err_of(std::move(n).error());
         return {};
       }},
      {"add_lot's receive move", "BEFORE INSERT ON stock_moves WHEN NEW.kind='receive'",
       [](Db& d, const std::string& b, const std::string&, const std::string&) -> AppStatus {
         LotInput in;
         in.received_on = "2024-03-01";
         auto l = stock::add_lot(d, b, in, 5);
         if (!l) return err_of(std::move(l).error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    const std::string b = bean();
    const std::string l1 = lot(b, "one", 100, "2024-01-01");
    const std::string l2 = lot(b, "two", 200, "2024-01-02");
    // The snapshot is taken, and the trigger created, only after both lots are in. The trigger on
    // receive moves would otherwise break the setup itself.
    const auto moves = rows(db(), "SELECT * FROM stock_moves ORDER BY rowid");
    const auto lots = rows(db(), "SELECT * FROM lots ORDER BY rowid");
    fail_when(c.trigger);
    auto done = c.run(db(), b, l1, l2);
    // Dropped before anything is checked, because the next case adds lots and creates a trigger of
    // the same name.
    exec("DROP TRIGGER boom");
    EXPECT_FALSE(done) << c.what;
    // Every column is compared, so a changed undone flag is noticed as well as an added row.
    EXPECT_EQ(rows(db(), "SELECT * FROM stock_moves ORDER BY rowid"), moves) << c.what;
    EXPECT_EQ(rows(db(), "SELECT * FROM lots ORDER BY rowid"), lots) << c.what;
  }
}

// The move names a lot that has no row in lots. Deleting must find the lot missing before it
// touches any moves, or this one would be lost.
TEST_F(LedgerTest, DeletingAMissingLotKeepsTheMovesThatNameIt) {
  exec("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('m','ghost','b','2024-01-01T00:00:00Z',"
       "'adjust',5)");
  EXPECT_EQ(stock::delete_lot(db(), "ghost").error().display(), "找不到这一批生豆");
  EXPECT_EQ(cell(db(), "SELECT COUNT(*) FROM stock_moves WHERE lot_id='ghost'"), "1");
}

TEST_F(LedgerTest, MovesAreListedNewestFirstWithTheirNames) {
  const std::string b = bean("花魁");
  const std::string x = lot(b, "x", 100, "2024-01-01");
  ASSERT_TRUE(stock::adjust_lot(db(), x, -10, ""));
  ASSERT_TRUE(stock::adjust_lot(db(), x, -20, ""));
  // Same second: insertion order decides.
  exec("UPDATE stock_moves SET created_at='2024-05-01T00:00:00Z'");
  // The adjust of -20 was written last and so comes first, and the receive move made by add_lot
  // comes last.
  auto moves = stock::list_moves(db(), std::nullopt, x, 10);
  ASSERT_TRUE(moves);
  ASSERT_EQ(moves->size(), 3u);
  EXPECT_EQ((*moves)[0].grams, -20);
  EXPECT_EQ((*moves)[1].grams, -10);
  EXPECT_EQ((*moves)[2].kind, "receive");
  EXPECT_EQ((*moves)[0].bean_name, std::optional<std::string>("花魁"));
  EXPECT_EQ((*moves)[0].lot_label, "x");
  // The bean has three moves, so a single result shows that the limit holds when filtering by bean
  // too.
  EXPECT_EQ(stock::list_moves(db(), b, std::nullopt, 1)->size(), 1u);
  // The seven characters are {"id":" and show that id is the first key of a move's JSON.
  EXPECT_EQ(json::to_text((*moves)[2]).substr(0, 7), R"({"id":")");
}

}  // namespace
}  // namespace zuvod
