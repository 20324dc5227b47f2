// test-label: roasted
// Roasted lots, their moves, freshness and the overview on a real store file.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/local_date.h"
#include "app/store/beans.h"
#include "app/store/roast_records.h"
#include "app/store/roasted.h"
#include "app/store/roasted_overview.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"
#include "app/store_fixture.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

using testing_support::ZoneScope;

using store_testing::cell;
using store_testing::rows;

// Fixture for the lot tests. Its helpers write through the store's own functions and read back
// with plain SQL, so a wrong balance or a stray row shows up even where the store's own queries
// would agree with each other.
class RoastedTest : public store_testing::StoreTest {
 protected:
  // Returns the id of the saved bean, or an empty string after recording the failure. It uses
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string bean(const std::string& name = "耶加") {
    BeanInfo info;
    info.name = name;
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }
  // Records a roast and, if given, its weight. Tests that want a lot call stock_roast or
  // add_roasted afterwards. The default time is taken anew at each call.
  std::string roast(const std::optional<std::string>& bean_id, std::optional<double> batch_g,
                    std::optional<double> roasted_g, const std::string& created_at = db::now()) {
    RoastRecord r;
    r.id = db::new_id();
    // The next number depends on the roasts already stored, so it has to be fetched before this
    // one is inserted.
    r.number = *roasts::next_roast_number(db());
    r.bean_id = bean_id;
    r.created_at = created_at;
    r.batch_g = batch_g;
    EXPECT_TRUE(roasts::insert_roast(db(), r));
    // Without a weight no outcome is written at all, which leaves the roast as one that has not
    // been weighed yet.
    if (roasted_g) {
      Outcome o;
      o.roasted_g = roasted_g;
      EXPECT_TRUE(roasts::set_outcome(db(), r.id, o));
    }
    return r.id;
  }
  // Replaces the roast's whole outcome. The balance of an existing lot is brought in line by the
  // stock_roast call that follows in the test.
  void weigh(const std::string& roast_id, std::optional<double> roasted_g) {
    Outcome o;
    o.roasted_g = roasted_g;
    ASSERT_TRUE(roasts::set_outcome(db(), roast_id, o));
  }
  std::string lot_of(const std::string& roast_id) {
    return cell(db(), fmt::format("SELECT id FROM roasted_lots WHERE roast_id='{}'", roast_id));
  }
  double left(const std::string& lot) { return *roasted::roasted_left_g(db(), lot); }
  // The newest move of a kind on one lot. Rowid gives the order of insertion, which stays clear
  // even when several moves are written within the same second.
  std::string move_of(const std::string& lot, const std::string& kind) {
    return cell(db(), fmt::format("SELECT id FROM roasted_moves WHERE lot_id='{}' AND kind='{}' ORDER BY rowid DESC "
                                  "LIMIT 1",
                                  lot, kind));
  }
  // Counts over all lots, so a refused call that books something on the wrong lot is noticed too.
  std::int64_t move_count() { return std::stoll(cell(db(), "SELECT COUNT(*) FROM roasted_moves")); }
};

// Turns success into an empty string, so one text column in a case table can stand for both
// "accepted" and the exact refusal.
std::string outcome(const AppStatus& s) { return s ? std::string() : s.error().display(); }

// The steps share one lot and run in order, each starting from the balance the one before it left.
// Moving, adding or dropping a step changes the numbers expected further down.
TEST_F(RoastedTest, TheLotFollowsItsRoastAndItsMovesKeepTheBalance) {
  const std::string b = bean();
  const std::string r = roast(b, 250, 200);
  ASSERT_TRUE(roasted::stock_roast(db(), r));
  const std::string l = lot_of(r);
  auto& d = db();
  // An empty refused text means the step must succeed. The balance in left is checked after
  // refused steps as well, where it equals the balance before.
  struct Step {
    std::string what;
    std::function<std::string()> run;
    std::string refused;
    double left;
  };
  // The balance runs 200 - 150 = 50. The reweigh to 100 g would take off 100, but 50 is all there
  // is, so the lot stops at 0. Undoing the out gives 150 back, counting to 120 takes off 30, and
  // undoing the count returns to 150.
  const std::vector<Step> steps = {
      {"take out", [&] { return outcome(roasted::take_roasted(d, b, "self", 150, " 自己喝 ", std::nullopt)); }, "", 50},
      {"a reweigh never goes below zero",
       [&] {
         // Weighing alone changes the roast's record; the stock_roast call after it books the
         // difference on the lot.
         weigh(r, 100);
         return outcome(roasted::stock_roast(d, r));
       },
       "", 0},
      {"the same weight again", [&] { return outcome(roasted::stock_roast(d, r)); }, "", 0},
      {"undo the roast move", [&] { return outcome(roasted::undo_roasted_move(d, move_of(l, "roast"))); },
       "烘焙入库这条不能撤销；不想放进库存就选「移出库存」。", 0},
      {"undo the out", [&] { return outcome(roasted::undo_roasted_move(d, move_of(l, "out"))); }, "", 150},
      {"undo the out twice", [&] { return outcome(roasted::undo_roasted_move(d, move_of(l, "out"))); },
       "这条已经撤销过了", 150},
      {"undo an undo", [&] { return outcome(roasted::undo_roasted_move(d, move_of(l, "undo"))); },
       "撤销记录本身不能再撤销", 150},
      {"undo a missing move", [&] { return outcome(roasted::undo_roasted_move(d, "nope")); }, "找不到这条熟豆记录", 150},
      {"count", [&] { return outcome(roasted::count_roasted(d, l, 120, "")); }, "", 120},
      {"count to what is left", [&] { return outcome(roasted::count_roasted(d, l, 120, "")); }, "", 120},
      {"count below zero", [&] { return outcome(roasted::count_roasted(d, l, -1, "")); },
       "盘点重量要填 0 或更大的数", 120},
      {"take more than is left", [&] { return outcome(roasted::take_roasted(d, b, "sold", 120.1, "", std::nullopt)); },
       "熟豆只剩 120 g，出不了 120.1 g", 120},
      {"an unknown reason", [&] { return outcome(roasted::take_roasted(d, b, "gift", 1, "", std::nullopt)); },
       "选一下出库原因", 120},
      {"take nothing", [&] { return outcome(roasted::take_roasted(d, b, "self", 0, "", std::nullopt)); },
       "出库重量要填大于 0 的数", 120},
      {"remove after a count", [&] { return outcome(roasted::remove_roasted_lot(d, l)); },
       "这一锅已经出过库，不能移出；用不完就选「清掉剩下的」。", 120},
      {"undo the count", [&] { return outcome(roasted::undo_roasted_move(d, move_of(l, "count"))); }, "", 150},
  };
  for (const auto& step : steps) {
    // Taken before the step runs, to show below that a refusal leaves no move behind.
    const auto before = move_count();
    EXPECT_EQ(step.run(), step.refused) << step.what;
    if (!step.refused.empty()) {
      EXPECT_EQ(move_count(), before) << step.what;
    }
    EXPECT_EQ(left(l), step.left) << step.what;
    // The reported balance must equal the sum of the lot's moves. The sum is rounded to a tenth of
    // a gram because adding binary fractions can leave a tiny remainder.
    EXPECT_EQ(left(l), std::stod(cell(db(), fmt::format("SELECT ROUND(SUM(grams),1) FROM roasted_moves WHERE "
                                                        "lot_id='{}'",
                                                        l))))
        << step.what;
  }
  // 200 g stocked less the 50 g the reweigh could still take off. The out and the count have both
  // been undone, so this total equals the balance again, and it is not the 100 g last weighed.
  EXPECT_EQ(*roasted::roasted_total_g(db(), l), 150);
  // Each undo names the move it reverses, which is marked, and keeps its reason.
  EXPECT_EQ(cell(db(), "SELECT group_concat(x, ',') FROM (SELECT u.reason || ':' || m.kind AS x "
                       "FROM roasted_moves u JOIN roasted_moves m ON m.id=u.undoes AND m.undone=1 "
                       "WHERE u.kind='undo' ORDER BY u.rowid)"),
            "self:out,:count");
  // The note was passed with a space on both sides and is stored trimmed.
  EXPECT_EQ(cell(db(), fmt::format("SELECT note FROM roasted_moves WHERE lot_id='{}' AND kind='out'", l)), "自己喝");
  // Reversed outs and counts do not block the removal; the roast is then skipped.
  ASSERT_TRUE(roasted::remove_roasted_lot(db(), l));
  // The lot takes its whole history with it, the undone moves and their undo records included.
  EXPECT_EQ(cell(db(), "SELECT COUNT(*) FROM roasted_moves"), "0");
  EXPECT_EQ(*roasted::roasted_skipped(db()), std::vector<std::string>{r});
  // Stocking a skipped roast reports success and makes no lot, so the absence of an error does not
  // tell whether there is one.
  ASSERT_TRUE(roasted::stock_roast(db(), r));
  EXPECT_TRUE(rows(db(), "SELECT id FROM roasted_lots").empty());
  EXPECT_EQ(roasted::remove_roasted_lot(db(), l).error().display(), "找不到这一锅熟豆");
}

// stock_roast succeeds for each case here and quietly leaves out the roasts that do not qualify.
// add_roasted, the way by hand, answers with a reason instead.
TEST_F(RoastedTest, WhichRoastsBecomeLots) {
  const std::string b = bean();
  // Counts back in steps of 24 hours from now. The cases at 44 and 47 days lie on either side of
  // the age limit with a margin, so the time of day the test runs at does not matter.
  const auto days_ago = [](int days) {
    return db::rfc3339(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
  };
  struct Case {
    std::string what;
    std::optional<std::string> bean;
    std::optional<double> roasted;
    std::string created_at;
    bool stocked;
  };
  // A weight of 0 g counts as not weighed, and a date that cannot be read counts as not recent;
  // neither is an error.
  for (const auto& c : std::vector<Case>{{"weighed and recent", b, 200, db::now(), true},
                                         {"no bean", std::nullopt, 200, db::now(), false},
                                         {"not weighed", b, std::nullopt, db::now(), false},
                                         {"0 g", b, 0, db::now(), false},
                                         {"44 days", b, 200, days_ago(44), true},
                                         {"47 days", b, 200, days_ago(47), false},
                                         {"unreadable date", b, 200, "yesterday", false}}) {
    const std::string r = roast(c.bean, 250, c.roasted, c.created_at);
    ASSERT_TRUE(roasted::stock_roast(db(), r)) << c.what;
    // Lots from earlier cases stay in the table, so the check looks for this roast's lot and not
    // for the number of lots.
    EXPECT_EQ(rows(db(), fmt::format("SELECT 1 FROM roasted_lots WHERE roast_id='{}'", r)).size(), c.stocked ? 1u : 0u)
        << c.what;
  }
  // By hand: the weight is checked, stored rounded, and the roast leaves the skipped list.
  const std::string r = roast(b, 250, std::nullopt);
  // Neither the call nor the roast has a weight, so there is nothing to stock.
  EXPECT_EQ(outcome(roasted::add_roasted(db(), r, std::nullopt)), "先填一下这一锅的出豆重量");
  EXPECT_EQ(outcome(roasted::add_roasted(db(), r, 250.5)), "熟豆 250.5 g 比生豆 250 g 还重，检查一下数字。");
  EXPECT_EQ(outcome(roasted::add_roasted(db(), r, -1)), "出豆重量要填大于 0 的数");
  // The weight of 1 g would be fine; the missing bean alone is enough for the refusal.
  EXPECT_EQ(outcome(roasted::add_roasted(db(), roast(std::nullopt, 250, 200), 1)),
            "这一锅没有关联豆子，先在历史炉次里选一下豆子。");
  // Put on the skipped list first, so that the empty list further down shows that adding by hand
  // took the roast off it.
  ASSERT_TRUE(roasted::set_roasted_skipped(db(), r, true));
  ASSERT_TRUE(roasted::add_roasted(db(), r, 212.46));
  // 212.46 is kept to a tenth of a gram, which gives 212.5.
  EXPECT_EQ(left(lot_of(r)), 212.5);
  EXPECT_TRUE(roasted::roasted_skipped(db())->empty());
  // A new weight for a stocked roast books the difference.
  ASSERT_TRUE(roasted::add_roasted(db(), r, 200));
  EXPECT_EQ(left(lot_of(r)), 200);

  // Deleting the roast's stock removes the lot and its moves.
  ASSERT_TRUE(roasted::return_roasted(db(), r));
  EXPECT_TRUE(rows(db(), fmt::format("SELECT 1 FROM roasted_lots WHERE roast_id='{}'", r)).empty());
}

// Age decides the order, not the order of insertion: the lot named empty is made last but is older
// than the other two roasts.
TEST_F(RoastedTest, TakingOutWalksTheLotsOldestFirst) {
  const std::string b = bean();
  const std::string older = roast(b, 250, 120, db::rfc3339(std::chrono::system_clock::now() - std::chrono::hours(48)));
  const std::string newer = roast(b, 300, 250);
  // A lot of 0.5 g counts as used up. As it is older than the lots with real stock, the walk meets
  // it first and has to pass over it.
  const std::string empty = roast(b, 100, 0.5, db::rfc3339(std::chrono::system_clock::now() - std::chrono::hours(72)));
  for (const auto& r : {older, newer, empty}) ASSERT_TRUE(roasted::stock_roast(db(), r));
  // A lot that belongs to no roast, written directly because the helpers make lots from roasts.
  // Its date in 2020 makes it the oldest of all.
  exec(fmt::format("INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,created_at) VALUES('tiny','{}',NULL,"
                   "'2020-01-01T00:00:00Z','2020-01-01T00:00:00Z')",
                   b));
  // The balance of a lot is the sum of its moves, so the bare row needs this opening move to hold
  // 0.5 g.
  ASSERT_TRUE(roasted::insert_roasted_move(db(), "tiny", b, "roast", "", 0.5, ""));

  ASSERT_TRUE(roasted::take_roasted(db(), b, "sample", 300, "", std::nullopt));
  // The 300 g are split into 120 from the older lot, which empties it, and 180 from the newer one.
  // Outs are stored as negative grams, and neither 0.5 g lot gets a move.
  EXPECT_EQ(rows(db(), "SELECT lot_id, grams, reason FROM roasted_moves WHERE kind='out' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{lot_of(older), "-120.0", "sample"},
                                                   {lot_of(newer), "-180.0", "sample"}}));
  // Naming the lot does not get around the limit: 0.5 g is used up even when asked for directly.
  EXPECT_EQ(outcome(roasted::take_roasted(db(), b, "self", 5, "", std::string("tiny"))), "这一锅熟豆已经用完了");
  const std::string other = bean("别的");
  // The newer lot still holds 70 g, but it belongs to another bean, so it is refused in the same
  // words as an empty one.
  EXPECT_EQ(outcome(roasted::take_roasted(db(), other, "self", 5, "", lot_of(newer))), "这一锅熟豆已经用完了");
  EXPECT_EQ(outcome(roasted::take_roasted(db(), other, "self", 5, "", std::nullopt)), "熟豆只剩 0 g，出不了 5 g");
}

// 505 ids go in and the first five, r0 to r4, fall off the front. The order of adding is kept,
// with the newest at the back.
TEST_F(RoastedTest, TheSkippedListKeepsTheLatest500) {
  {
    auto tx = db().transaction();  // one sync to disk instead of 505
    ASSERT_TRUE(tx);
    for (int i = 0; i < 505; ++i) ASSERT_TRUE(roasted::set_roasted_skipped(db(), fmt::format("r{}", i), true));
    ASSERT_TRUE(tx->commit());
  }
  auto list = roasted::roasted_skipped(db());
  ASSERT_EQ(list->size(), 500u);
  EXPECT_EQ(list->front(), "r5");
  EXPECT_EQ(list->back(), "r504");
  // Valid JSON that is not a list reads as an empty list, so a damaged setting does not stop the
  // callers.
  ASSERT_TRUE(db().put_setting("roasted_skipped", R"({"a":1})"));
  EXPECT_TRUE(roasted::roasted_skipped(db())->empty());
}

TEST_F(RoastedTest, SettingsAreCheckedAndDefaultsSurviveBadText) {
  // Nothing is stored yet, so these are the built-in days: rest for filter, rest for espresso,
  // then the peak.
  EXPECT_EQ(*roasted::roasted_defaults(db()), (roasted::RoastedDefaults{7, 14, 21}));
  // The members fall back one by one: the peak is taken from the text and the two rests keep their
  // defaults.
  ASSERT_TRUE(db().put_setting("roasted", R"({"peak_days":30})"));
  EXPECT_EQ(*roasted::roasted_defaults(db()), (roasted::RoastedDefaults{7, 14, 30}));
  ASSERT_TRUE(db().put_setting("roasted", "not json"));
  EXPECT_EQ(*roasted::roasted_defaults(db()), (roasted::RoastedDefaults{7, 14, 21}));

  struct DefaultsCase {
    roasted::RoastedDefaults d;
    std::string refused;
  };
  // Rest days may run from 0 to 180 with both ends allowed, and the peak has to be at least 1 day.
  // The two accepted rows sit right on those ends.
  for (const auto& c : {DefaultsCase{{181, 14, 21}, "手冲养豆天数填 0 到 180 天"},
                        DefaultsCase{{-1, 14, 21}, "手冲养豆天数填 0 到 180 天"},
                        DefaultsCase{{7, 200, 21}, "意式养豆天数填 0 到 180 天"},
                        DefaultsCase{{7, 14, 0}, "赏味天数至少 1 天"}, DefaultsCase{{180, 180, 180}, ""},
                        DefaultsCase{{0, 0, 1}, ""}}) {
    EXPECT_EQ(outcome(roasted::set_roasted_defaults(db(), c.d)), c.refused);
    if (c.refused.empty()) {
      EXPECT_EQ(*roasted::roasted_defaults(db()), c.d);
    }
  }

  const std::string b = bean();
  // The last member holds the refusal or, for an accepted case, the minimum as SQL prints it from
  // the beans table.
  struct BeanCase {
    std::string brew;
    std::optional<std::int64_t> rest, peak;
    std::optional<double> min;
    std::string refused_or_min;
  };
  // The use is matched exactly, so "Filter" with a capital is refused. 250.04 is stored as 250.0.
  // The final row runs on the same bean, so its minimum of 0 has to clear that value to NULL.
  for (const auto& c : {BeanCase{"Filter", {}, {}, {}, "用途只能是手冲或意式"},
                        BeanCase{"", {}, {}, {}, "用途只能是手冲或意式"},
                        BeanCase{"espresso", 181, {}, {}, "养豆天数填 0 到 180 天"},
                        BeanCase{"espresso", {}, 0, {}, "赏味天数至少 1 天"},
                        BeanCase{"filter", {}, {}, -0.1, "最低量要填 0 或更大的数"},
                        BeanCase{"filter", 0, 10, 250.04, "250.0"}, BeanCase{"filter", {}, {}, 0, "NULL"}}) {
    auto done = roasted::set_roasted_bean(db(), b, c.brew, c.rest, c.peak, c.min);
    EXPECT_EQ(done ? cell(db(), fmt::format("SELECT roasted_min_g FROM beans WHERE id='{}'", b)) : outcome(done),
              c.refused_or_min);
  }
  EXPECT_EQ(outcome(roasted::set_roasted_bean(db(), "nope", "filter", {}, {}, {})), "找不到豆子");
}

// Age is the number of local calendar days, not of 24-hour spans. At UTC+8, 15:59:59Z on 22
// February is one second before midnight and gives 7 days on 1 March; one second later it is
// already the 23rd and gives 6.
TEST_F(RoastedTest, FreshnessTurnsAtLocalMidnightInEachZone) {
  const std::string b = bean();
  const date::year_month_day today = date::year{2026} / 3 / 1;
  // Days left are 7 + 21 - age, and ready_in is 7 - age while the lot rests. With 6 days left a
  // lot is still at its peak, with 5 it is late, and with 0 expired. A date in the future or one
  // that cannot be read counts as age 0.
  struct Case {
    const char* tz;
    std::string roasted_at;
    std::int64_t age;
    std::string status;
    std::optional<std::int64_t> ready_in;
    std::int64_t days_left;
  };
  // rest 7, peak 21. UTC+8 and UTC-8 (POSIX zone texts, no zone files needed).
  const std::vector<Case> cases = {
      {"CST-8", "2026-02-22T15:59:59Z", 7, "peak", std::nullopt, 21},
      {"CST-8", "2026-02-22T16:00:00Z", 6, "resting", 1, 22},
      {"CST-8", "2026-02-06T15:59:59Z", 23, "late", std::nullopt, 5},
      {"CST-8", "2026-02-06T16:00:00Z", 22, "peak", std::nullopt, 6},
      {"CST-8", "2026-01-31T16:00:00+00:00", 28, "expired", std::nullopt, 0},
      {"CST-8", "2026-02-28T16:00:00Z", 0, "resting", 7, 28},
      {"CST-8", "2026-03-05T00:00:00Z", 0, "resting", 7, 28},
      {"PST8", "2026-02-23T07:59:59Z", 7, "peak", std::nullopt, 21},
      {"PST8", "2026-02-23T08:00:00Z", 6, "resting", 1, 22},
      {"PST8", "2026-02-02T07:59:59Z", 28, "expired", std::nullopt, 0},
      {"PST8", "2026-02-02T08:00:00Z", 27, "late", std::nullopt, 1},
      {"PST8", "2026-02-22T23:59:59-08:00", 7, "peak", std::nullopt, 21},
      {"PST8", "garbled", 0, "resting", 7, 28},
  };
  for (const auto& c : cases) {
    // The same lot id is used for each case and the list must hold exactly one lot, so the
    // previous one is cleared first.
    exec("DELETE FROM roasted_lots; DELETE FROM roasted_moves;");
    exec(fmt::format("INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,created_at) VALUES('l','{}',NULL,'{}',"
                     "'2026-01-01T00:00:00Z')",
                     b, c.roasted_at));
    // Used-up lots are left out of this listing, so the lot needs some grams to appear.
    ASSERT_TRUE(roasted::insert_roasted_move(db(), "l", b, "roast", "", 100, ""));
    // The zone has to be set before the listing, which turns the stored time into a local date.
    ZoneScope zone(c.tz);
    auto lots = roasted::roasted_lots(db(), std::nullopt, false, today);
    ASSERT_TRUE(lots);
    ASSERT_EQ(lots->size(), 1u);
    const auto& lot = (*lots)[0];
    const std::string what = std::string(c.tz) + " " + c.roasted_at;
    EXPECT_EQ(lot.age_days, c.age) << what;
    EXPECT_EQ(lot.status, c.status) << what;
    EXPECT_EQ(lot.ready_in, c.ready_in) << what;
    EXPECT_EQ(lot.days_left, c.days_left) << what;
  }
}

// Taking 212 from 212.5 leaves 0.5 g and hides the lot, while taking 211.94 leaves about 0.6 g and
// keeps it. The loss is (250 - 212.5) / 250 = 15 %; without a green weight, or with one below the
// roasted weight, there is none.
TEST_F(RoastedTest, ListingHidesUsedUpLotsAndWorksOutTheLoss) {
  const std::string b = bean();
  const std::string espresso = bean("意式");
  // No days of its own are given, so this bean falls back to the espresso rest of 14 days where
  // the others get 7.
  ASSERT_TRUE(roasted::set_roasted_bean(db(), espresso, "espresso", std::nullopt, std::nullopt, std::nullopt));
  struct Case {
    std::string bean;
    std::optional<double> green;
    double roasted;
    double out;
    bool listed;
    std::optional<double> loss;
    std::int64_t ready_in;
  };
  for (const auto& c : {Case{b, 250, 212.5, 212, false, 15.0, 7}, Case{b, 250, 212.5, 211.94, true, 15.0, 7},
                        Case{b, 200, 212.5, 0, true, std::nullopt, 7}, Case{b, std::nullopt, 100, 0, true, std::nullopt, 7},
                        Case{espresso, 100, 80, 0, true, 20.0, 14}}) {
    const std::string r = roast(c.bean, c.green, c.roasted);
    ASSERT_TRUE(roasted::stock_roast(db(), r));
    // An out of 0 g is refused, so cases that take nothing skip the call.
    if (c.out > 0) {
      ASSERT_TRUE(roasted::take_roasted(db(), c.bean, "self", c.out, "", lot_of(r)));
    }
    auto listed = roasted::roasted_lots(db(), c.bean, false);
    ASSERT_TRUE(listed);
    auto all = roasted::roasted_lots(db(), c.bean, true);
    // Returns a pointer into the list it is given, so that list must outlive the pointer; null
    // means the roast has no lot in it.
    const auto find = [&](const std::vector<roasted::RoastedLot>& lots) -> const roasted::RoastedLot* {
      for (const auto& l : lots)
        if (l.roast_id == r) return &l;
      return nullptr;
    };
    EXPECT_EQ(find(*listed) != nullptr, c.listed) << c.roasted << " out " << c.out;
    const auto* lot = find(*all);
    ASSERT_NE(lot, nullptr);
    EXPECT_EQ(lot->loss_pct, c.loss) << c.roasted;
    EXPECT_EQ(lot->ready_in, std::optional<std::int64_t>(c.ready_in));
    // This is the weight that was stocked; what has been taken out does not lower it.
    EXPECT_EQ(lot->roasted_g, c.roasted);
  }
}

// 180 g short at a loss of 15 % needs 180 / 0.85 = 211.8 g green, which is one batch of 250. The
// last value tells whether the green beans suffice: for the whole batch if its size is known,
// otherwise for the 211.8 g. An unknown loss gives the same figures as 15 %, and a batch of 0
// counts as unknown.
TEST(RoastedNeed, WhatGettingBackToTheMinimumTakes) {
  struct Case {
    std::optional<double> loss, batch, green_left;
    std::optional<roasted::RoastedNeed> need;
  };
  // min 500, 320 on hand: 180 short.
  const std::vector<Case> cases = {
      {15.0, 250, 300, roasted::RoastedNeed{180, 211.8, 1, true}},
      {15.0, 250, 249.9, roasted::RoastedNeed{180, 211.8, 1, false}},
      {15.0, 250, 249.95, roasted::RoastedNeed{180, 211.8, 1, true}},
      {std::nullopt, 250, std::nullopt, roasted::RoastedNeed{180, 211.8, 1, std::nullopt}},
      {std::nullopt, std::nullopt, 211.75, roasted::RoastedNeed{180, 211.8, std::nullopt, true}},
      {std::nullopt, 0, 211.7, roasted::RoastedNeed{180, 211.8, std::nullopt, false}},
      // A loss that rounds to 100 % leaves nothing to roast from: no need rather than infinity.
      {100.0, 250, 300, std::nullopt},
  };
  // In the failure text -1 stands for a value that is not given.
  for (const auto& c : cases)
    EXPECT_EQ(roasted::need_of(500, 320, c.loss, c.batch, c.green_left), c.need)
        << (c.loss ? *c.loss : -1) << " " << (c.green_left ? *c.green_left : -1);
}

TEST_F(RoastedTest, TheOverviewListsBeansOnHandOrWithAMinimum) {
  // The extra minute keeps even ago(0) in the past.
  const auto ago = [](int days) {
    return db::rfc3339(std::chrono::system_clock::now() - std::chrono::hours(24 * days) - std::chrono::minutes(1));
  };
  const std::string low = bean("低");
  const std::string plenty = bean("多");
  const std::string min_only = bean("只有下限");
  // Neither stock nor a minimum: this bean must not appear in the overview.
  bean("什么都没有");
  ASSERT_TRUE(roasted::set_roasted_bean(db(), low, "filter", std::nullopt, std::nullopt, 500));
  ASSERT_TRUE(roasted::set_roasted_bean(db(), min_only, "filter", std::nullopt, std::nullopt, 100));
  // low: 200 g resting (today), 120 g ready (10 days); loss 15 % over two weighed roasts.
  for (const auto& [when, green, weight] : std::vector<std::tuple<std::string, double, double>>{
           {ago(0), 250, 212.5}, {ago(10), 150, 127.5}}) {
    const std::string r = roast(low, green, weight, when);
    ASSERT_TRUE(roasted::stock_roast(db(), r));
  }
  // No lot is named in these three calls, so they draw on the 10-day-old lot first: 127.5 - 12.5 -
  // 7.5 = 107.5, and the 100 g sold come back with the undo.
  ASSERT_TRUE(roasted::take_roasted(db(), low, "waste", 12.5, "", std::nullopt));
  ASSERT_TRUE(roasted::take_roasted(db(), low, "self", 7.5, "", std::nullopt));
  ASSERT_TRUE(roasted::take_roasted(db(), low, "sold", 100, "", std::nullopt));
  // An undo record repeats the reason of its move, so this lookup by reason is clear only as long
  // as the sale has not been undone.
  ASSERT_TRUE(roasted::undo_roasted_move(db(), cell(db(), "SELECT id FROM roasted_moves WHERE reason='sold'")));
  ASSERT_TRUE(roasted::stock_roast(db(), roast(plenty, 1000, 900)));
  // A recent roast without a weight is offered as a candidate for stock; the one after it, at 47
  // days, is too old for that.
  const std::string waiting = roast(plenty, 300, std::nullopt, ago(44));
  roast(plenty, 300, std::nullopt, ago(47));

  auto o = roasted::roasted_overview(db());
  ASSERT_TRUE(o) << o.error().display();
  std::vector<std::string> names;
  for (const auto& line : o->beans) names.push_back(line.name);
  EXPECT_EQ(names, (std::vector<std::string>{"低", "只有下限", "多"}));
  const auto& l = o->beans[0];
  EXPECT_EQ(l.stock_g, 320);
  EXPECT_EQ(l.resting_g, 212.5);
  EXPECT_EQ(l.ready_g, 107.5);
  // 12.5 + 7.5: the undone sale of 100 g does not count as taken out.
  EXPECT_EQ(l.out_30d_g, 20);
  EXPECT_EQ(l.waste_30d_g, 12.5);
  EXPECT_EQ(l.loss_pct, std::optional<double>(15));
  ASSERT_TRUE(l.need);
  EXPECT_EQ(l.need->short_g, 180);
  EXPECT_EQ(l.need->green_g, 211.8);
  EXPECT_EQ(l.alerts, (std::vector<roasted::RoastedAlert>{{"low", std::nullopt, 320}}));
  EXPECT_EQ(o->beans[1].stock_g, 0);
  EXPECT_EQ(o->beans[1].need->short_g, 100);
  // 320 + 0 + 900 over the three listed beans.
  EXPECT_EQ(o->total_g, 1220);
  EXPECT_EQ(o->alerts, 2u);
  ASSERT_EQ(o->candidates.size(), 1u);
  EXPECT_EQ(o->candidates[0].roast_id, waiting);
  EXPECT_EQ(o->candidates[0].roasted_g, std::nullopt);
}

}  // namespace
}  // namespace zuvod
