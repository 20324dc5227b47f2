// test-label: advisor
// The weekly figures and the data block's weekly series on a small known
// store under a fixed clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/advisor/figures.h"
#include "app/store/advisor_sums.h"
#include "app/store_fixture.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

using testing_support::ZoneScope;

using store_testing::StoreTest;
using std::chrono::system_clock;

// Turns UTC text of exactly this shape into a time point. The Z is matched as a plain letter, and
// it is timegm that reads the fields as UTC, so the result stays the same under whatever zone a
// test sets; mktime would shift it by the local offset.
system_clock::time_point at(const std::string& rfc3339) {
  // Zeroed first because strptime fills in only the fields its format names.
  std::tm tm{};
  strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return system_clock::from_time_t(timegm(&tm));
}

class WeekFiguresTest : public StoreTest {
 protected:
  void SetUp() override {
    // Rows are placed around a clock of 2026-12-14T12:00:00Z, most of them to test one edge. L2
    // has no price, so its receipts add grams but no spending: this week 1000 g of L1 at 95.5 per
    // kg gives 95.5 beside 1500 g received, and last week's 500 g gives a null. x3 has no bean,
    // yet it counts among the week's two roasts.
    exec(R"sql(
      INSERT INTO lots(id, bean_id, received_on, created_at, price_per_kg) VALUES
        ('L1', 'b1', '2026-12-10', '2026-12-10T09:00:00Z', 95.5),
        ('L2', 'b1', '2026-12-05', '2026-12-05T00:00:00Z', NULL);
      INSERT INTO stock_moves(id, lot_id, bean_id, created_at, kind, grams, undone) VALUES
        ('m1', 'L1', 'b1', '2026-12-11T12:00:00Z', 'roast', -200, 0),
        ('m2', 'L1', 'b1', '2026-12-07T12:00:00Z', 'roast', -100, 0),
        ('m3', 'L1', 'b1', '2026-12-12T00:00:00Z', 'roast', -999, 1),
        ('m4', 'L1', 'b1', '2026-12-10T09:00:00Z', 'receive', 1000, 0),
        ('m5', 'L2', 'b1', '2026-12-10T09:00:00Z', 'receive', 500, 0),
        ('m6', 'L1', 'b1', '2026-12-14T12:00:30Z', 'roast', -10.4, 0),
        ('m7', 'L1', 'b1', '2026-12-14T12:02:00Z', 'roast', -50, 0),
        ('m8', 'L1', 'b1', '2026-12-06T12:00:00Z', 'roast', -150, 0),
        ('m9', 'L2', 'b1', '2026-12-05T00:00:00Z', 'receive', 500, 0);
      INSERT INTO roasted_lots(id, bean_id, roasted_at, created_at) VALUES
        ('R1', 'b1', '2026-12-11T12:30:00Z', '2026-12-11T12:30:00Z');
      INSERT INTO roasted_moves(id, lot_id, bean_id, created_at, kind, reason, grams, undone) VALUES
        ('r1', 'R1', 'b1', '2026-12-11T12:30:00Z', 'roast', '', 170, 0),
        ('o1', 'R1', 'b1', '2026-12-12T10:00:00Z', 'out', 'sold', -120.4, 0),
        ('o2', 'R1', 'b1', '2026-12-13T10:00:00Z', 'out', 'sold', -80.4, 0),
        ('o3', 'R1', 'b1', '2026-12-13T11:00:00Z', 'out', 'waste', -10, 0),
        ('o4', 'R1', 'b1', '2026-12-13T12:00:00Z', 'out', 'self', -5, 1);
      INSERT INTO roasts(id, number, bean_id, created_at, samples, events, controls, summary) VALUES
        ('x1', 1, 'b1', '2026-12-06T12:00:00Z', '[]', '[]', '[]', '{}'),
        ('x2', 2, 'b1', '2026-12-11T12:00:00Z', '[]', '[]', '[]', '{}'),
        ('x3', 3, NULL, '2026-12-13T12:00:00Z', '[]', '[]', '[]', '{}');
    )sql");
  }
};

// Grams are rounded to whole numbers after summing: 200 + 100 + 10.4 becomes 310, and sold is
// 120.4 + 80.4 = 200.8, so 201, where rounding each move first would give 200. The undone 'self'
// move leaves no key in out_g.
TEST_F(WeekFiguresTest, ThisWeekAndLastWeekOnAMonday) {
  ZoneScope utc("UTC");
  // These four come back unchanged as green_g, green_value, roasted_g and ready_g; they are not
  // summed from the fixture's rows, so they need not agree with them.
  const advisor::StockTotals totals{1240, 118.42, 155, 80};
  auto f = advisor::figures(db(), totals, "¥", at("2026-12-14T12:00:00Z"));
  ASSERT_TRUE(f) << f.error().display();
  // The roast move exactly 7 days back belongs to this week, one 30 s ahead
  // too; one 2 minutes ahead and the undone ones to neither.
  EXPECT_EQ(json::to_text(*f),
            R"({"from":"2026-12-08","to":"2026-12-14",)"
            R"("this":{"roasts":2,"green_used_g":310.0,"roasted_g":170.0,"out_g":{"sold":201.0,"waste":10.0},)"
            R"("received_g":1500.0,"spent":95.5},)"
            R"("last":{"roasts":1,"green_used_g":150.0,"roasted_g":0.0,"out_g":{},"received_g":500.0,"spent":null},)"
            R"("green_g":1240.0,"green_value":118.42,"roasted_g":155.0,"ready_g":80.0,"currency":"¥"})");
  // The dynamic form has the same values with keys in byte order.
  EXPECT_EQ(json::dump(advisor::figures_value(*f)).rfind(R"({"currency":"¥","from":"2026-12-08","green_g":1240.0,)", 0),
            0u);
}

TEST_F(WeekFiguresTest, DatesFollowTheLocalDay) {
  // A POSIX zone eight hours behind UTC with no summer time. 03:00Z on the 14th is 19:00 on the
  // 13th there, so the range ends on the 13th and starts six days earlier, seven dates with both
  // ends counted.
  ZoneScope pacific("PST8");
  auto f = advisor::figures(db(), {}, "$", at("2026-12-14T03:00:00Z"));
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->to, "2026-12-13");
  EXPECT_EQ(f->from, "2026-12-07");
}

// With no rows the sums are 0 and out_g is an empty object, but spent is null, which keeps "no
// priced receipt" apart from a cost of zero.
TEST_F(WeekFiguresTest, AnEmptyPeriodHasZerosAndNoSpending) {
  auto week = advisor::period_sums(db(), "2020-01-01T00:00:00Z", "2020-01-08T00:00:00Z");
  ASSERT_TRUE(week) << week.error().display();
  EXPECT_EQ(json::to_text(*week),
            R"({"roasts":0,"green_used_g":0.0,"roasted_g":0.0,"out_g":{},"received_g":0.0,"spent":null})");
}

TEST_F(WeekFiguresTest, WeeklySeriesAndRoastActivity) {
  // Only the stock moves are replaced. The roasted moves and roasts from SetUp stay, and the later
  // checks in this test rely on them.
  exec(R"sql(
    DELETE FROM stock_moves;
    INSERT INTO stock_moves(id, lot_id, bean_id, created_at, kind, grams, undone) VALUES
      ('a', 'L1', 'b1', '2026-12-11T12:00:00Z', 'roast', -10.4, 0),
      ('b', 'L1', 'b1', '2026-12-12T12:00:00Z', 'roast', -10.4, 0),
      ('c', 'L1', 'b1', '2026-12-16T12:00:00Z', 'roast', -5, 0),
      ('d', 'L1', 'b1', '2026-12-23T12:00:00Z', 'roast', -7, 0),
      ('e', 'L1', 'b1', '2026-12-06T12:00:00Z', 'roast', -30, 0),
      ('f', 'L1', 'b1', '2026-09-22T12:00:00Z', 'roast', -40, 0),
      ('g', 'L1', 'b1', '2026-09-20T12:00:00Z', 'roast', -50, 0),
      ('h', 'L1', 'b2', '2026-12-13T12:00:00Z', 'receive', 900, 0);
    UPDATE roasts SET cupping = '{"overall":83}' WHERE id = 'x1';
    UPDATE roasts SET cupping = '{"overall":83.5}' WHERE id = 'x2';
  )sql");
  const auto now = at("2026-12-14T12:00:00Z");
  // Index 0 is the latest week. A move two days ahead still counts there, unlike in the weekly
  // figures, which drop one two minutes ahead.
  auto green = advisor::weekly_series(db(), advisor::Series::green_use, 12, now);
  ASSERT_TRUE(green) << green.error().display();
  // b2 has only a receipt, which is not use, so it gets no entry at all rather than a row of
  // zeros.
  ASSERT_EQ(green->size(), 1u);
  // 3 and 2 days back and 2 days ahead in the first week (10.4 + 10.4 + 5,
  // rounded after summing); 8 days back in the second; 83 days back in the
  // twelfth; 85 days back and 9 days ahead nowhere.
  EXPECT_EQ(green->at("b1"), (std::vector<double>{26, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40}));

  auto out = advisor::weekly_series(db(), advisor::Series::roasted_out, 8, now);
  ASSERT_TRUE(out) << out.error().display();
  // Sales and waste together: 120.4 + 80.4 + 10 = 210.8, rounded once to 211. The undone move and
  // the incoming 'roast' move are left out.
  EXPECT_EQ(out->at("b1"), (std::vector<double>{211, 0, 0, 0, 0, 0, 0, 0}));

  auto stats = advisor::roast_stats(db(), now);
  ASSERT_TRUE(stats) << stats.error().display();
  ASSERT_EQ(stats->size(), 1u);  // the roast without a bean is not counted
  EXPECT_EQ(stats->at("b1").count, 2);
  // The roast without a bean is later, on the 13th, but does not move this date.
  EXPECT_EQ(stats->at("b1").last, "2026-12-11T12:00:00Z");
  // The mean of 83 and 83.5, kept unrounded. These values are exact in binary, so plain equality
  // holds.
  EXPECT_EQ(stats->at("b1").score_avg, 83.25);
}

}  // namespace
}  // namespace zuvod
