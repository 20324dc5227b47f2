/*
 * Queries the database's reporting views and compares what they return with figures that can be
 * worked out by hand. One test pins the views' columns, a fixture shared by several tests fills
 * the tables with plain SQL, and the last test checks how days follow the time zone. Rows go
 * straight into the tables, so the stock functions take no part and states such as an undone
 * receipt can be written directly. Results are compared as text, which makes "850" and "850.0"
 * different and shows a missing value as "NULL". Each test opens its own database in its own
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "app/store/db.h"
#include "app/store_fixture.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

using testing_support::ZoneScope;

using namespace store_testing;
using Rows = std::vector<std::vector<std::string>>;

// Ordering by cid gives the columns in the order the view declares them. A view that does not
// exist yields no rows and so an empty list, which fails the comparison instead of raising an
// error. The name is pasted into the SQL, so pass only fixed names.
std::vector<std::string> columns_of(const Db& db, const std::string& view) {
  std::vector<std::string> out;
  for (auto& r : rows(db, "SELECT name FROM pragma_table_info('" + view + "') ORDER BY cid")) out.push_back(r[0]);
  return out;
}

// Whole lists are compared, so adding, renaming or moving a column in one of these views fails
// here until the list is changed to match.
TEST(ReportingViews, NamesAndColumnOrderAreFixed) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  struct Case {
    std::string view;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"v_beans",
       {"bean_id", "name", "origin", "process", "variety", "archived", "low_stock_g", "roasted_keep_g", "rest_days",
        "peak_days", "brew", "created_at"}},
      {"v_lots",
       {"lot_id", "bean_id", "bean", "label", "supplier", "received_on", "price_per_kg", "extra_cost",
        "landed_per_kg", "moisture", "density", "received_g", "left_g", "age_days", "closed"}},
      {"v_green_moves",
       {"move_id", "bean_id", "bean", "lot_id", "lot", "day", "created_at", "kind", "grams", "roast_id", "note"}},
      {"v_roasted_lots",
       {"batch_id", "bean_id", "bean", "roast_id", "roasted_on", "green_g", "roasted_g", "left_g"}},
      {"v_roasted_moves",
       {"move_id", "bean_id", "bean", "batch_id", "day", "created_at", "kind", "reason", "grams", "note"}},
      {"v_roasts",
       {"roast_id", "number", "bean_id", "bean", "day", "created_at", "imported", "device", "green_g", "roasted_g",
        "loss_pct", "agtron_whole", "agtron_ground", "score", "total_s", "charge_bt", "yellow_s", "fc_s", "fc_bt",
        "drop_bt", "dev_s", "dtr", "interrupted", "green_cost", "cost_per_roasted_kg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(columns_of(db, c.view), c.columns) << c.view;
}

// Bean b1 carries nearly all the data, while b2 is archived and has only an undone receipt. The
// lots cover a priced one with extra cost, one without a price, one without moves and one whose
// receipt was undone.
class ViewsWithData : public ::testing::Test {
 protected:
  void SetUp() override {
    // An undone move keeps its row with undone=1, and a second row of kind "undo" carries the
    // opposite grams and names it in undoes. The pairs are m4 and m5, m8 and m9, q4 and q5.
    // Because each pair adds up to zero, a plain sum over all moves of a lot still gives what is
    // left: 5000 - 600 - 400 - 999 + 999 = 4000 for l-priced. Change one half of a pair and the
    // totals in the tests below shift.
    run_sql(db, R"sql(
      INSERT INTO beans(id,name,info,created_at,updated_at,archived,low_stock_g,roasted_min_g,roast_use) VALUES
        ('b1','Kenya AA','{"name":"Kenya AA","origin":"Kenya","process":"washed","variety":"SL28"}',
         '2024-01-01T00:00:00Z','t',0,1000,250,'filter'),
        ('b2','Old','{"name":"Old","origin":"Peru"}','2023-01-01T00:00:00Z','t',1,NULL,NULL,NULL);

      INSERT INTO lots(id,bean_id,label,received_on,price_per_kg,extra_cost,created_at,closed_at) VALUES
        ('l-empty','b1','empty','2024-02-01',80,NULL,'t',NULL),
        ('l-priced','b1','priced','2024-02-01',80,20,'t',NULL),
        ('l-noprice','b1','noprice','2024-02-01',NULL,5,'t','2024-05-01T00:00:00Z'),
        ('l-undo','b2','undo','2024-02-01',10,NULL,'t',NULL);

      INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id,undoes,undone) VALUES
        ('m1','l-priced','b1','2024-02-01T00:00:00Z','receive',5000,NULL,NULL,0),
        ('m2','l-priced','b1','2024-03-01T00:00:00Z','roast',-600,'r1',NULL,0),
        ('m3','l-priced','b1','2024-03-01T00:00:00Z','roast',-400,'r1',NULL,0),
        ('m4','l-priced','b1','2024-03-01T00:00:00Z','roast',-999,'r1',NULL,1),
        ('m5','l-priced','b1','2024-03-02T00:00:00Z','undo',999,'r1','m4',0),
        ('m6','l-noprice','b1','2024-02-01T00:00:00Z','receive',2000,NULL,NULL,0),
        ('m7','l-noprice','b1','2024-03-01T00:00:00Z','roast',-500,'r2',NULL,0),
        ('m8','l-undo','b2','2024-02-01T00:00:00Z','receive',300,NULL,NULL,1),
        ('m9','l-undo','b2','2024-02-02T00:00:00Z','undo',-300,NULL,'m8',0);

      INSERT INTO roasts(id,number,bean_id,created_at,batch_g,device,samples,events,controls,summary,cupping,outcome,source)
      VALUES
        ('r1',1,'b1','2024-03-01T00:00:00Z',1000,'sim','[]','[]','[]',
         '{"total_time":600,"charge_bt":200,"yellow":{"t":240,"bt":150},"first_crack":{"t":480,"bt":196},"drop":{"t":600,"bt":208},"dev_time":120,"dtr":20}',
         '{"overall":86.5}','{"roasted_g":850,"color_whole":70,"color_ground":75,"notes":""}',NULL),
        ('r2',2,'b1','2024-03-01T01:00:00Z',500,'sim','[]','[]','[]','{"interrupted":true}',NULL,
         '{"roasted_g":400,"color_whole":null,"color_ground":null,"notes":""}',NULL),
        ('r3',3,NULL,'2024-03-02T00:00:00Z',300,'Artisan','[]','[]','[]','{}',NULL,NULL,
         '{"label":"Lot 7 import"}'),
        ('r4',4,'b1','2024-03-03T00:00:00Z',0,'sim','[]','[]','[]','{}',NULL,
         '{"roasted_g":100,"color_whole":null,"color_ground":null,"notes":""}',NULL);

      INSERT INTO roasted_lots(id,bean_id,roast_id,roasted_at,green_g,created_at) VALUES
        ('rl1','b1','r1','2024-03-01T00:00:00Z',1000,'t'),
        ('rl2','b1',NULL,'2024-03-05T00:00:00Z',NULL,'t');
      INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,reason,grams,undoes,undone) VALUES
        ('q1','rl1','b1','2024-03-01T00:00:00Z','roast','',850,NULL,0),
        ('q2','rl1','b1','2024-03-02T00:00:00Z','reweigh','',-10,NULL,0),
        ('q3','rl1','b1','2024-03-03T00:00:00Z','out','sold',-100,NULL,0),
        ('q4','rl1','b1','2024-03-04T00:00:00Z','out','waste',-50,NULL,1),
        ('q5','rl1','b1','2024-03-04T01:00:00Z','undo','',50,'q4',0);
    )sql");
  }
  TempDir dir;
  // Has to stay below dir: members are built in declaration order, and the path comes from dir.
  // They are destroyed in reverse, so the database goes before its directory.
  Db db = open_db(dir / "roast.db");
};

// Origin, process and variety are read out of the info JSON, and a key missing there, as for b2,
// shows as NULL. Two columns have other names than in the table: roasted_keep_g is roasted_min_g,
// and brew is roast_use.
TEST_F(ViewsWithData, BeansIncludeArchivedOnes) {
  EXPECT_EQ(rows(db, "SELECT bean_id, name, origin, process, variety, archived, low_stock_g, roasted_keep_g, brew "
                     "FROM v_beans ORDER BY bean_id"),
            (Rows{{"b1", "Kenya AA", "Kenya", "washed", "SL28", "0", "1000.0", "250.0", "filter"},
                  {"b2", "Old", "Peru", "NULL", "NULL", "1", "NULL", "NULL", "NULL"}}));
}

// The landed price spreads the extra cost over the kilograms received: l-priced costs 80 + 20 / 5
// = 84 per kg. Without a price there is no landed price either, even though l-noprice has an extra
// cost of 5. A lot with no moves shows 0.0 received and left, not NULL, and keeps its plain price.
TEST_F(ViewsWithData, LotsSumTheirMovesAndPriceTheLandedCost) {
  EXPECT_EQ(rows(db, "SELECT lot_id, bean, landed_per_kg, received_g, left_g, closed FROM v_lots ORDER BY lot_id"),
            (Rows{
                {"l-empty", "Kenya AA", "80.0", "0.0", "0.0", "0"},
                {"l-noprice", "Kenya AA", "NULL", "2000.0", "1500.0", "1"},
                {"l-priced", "Kenya AA", "84.0", "5000.0", "4000.0", "0"},
                // The undone receive is not received, and with its undo adds nothing.
                {"l-undo", "Old", "10.0", "0.0", "0.0", "0"},
            }));
}

// Both halves of an undone pair are left out, not just the move that was undone. With m8 and m9
// gone, b2 does not appear among the green moves at all.
TEST_F(ViewsWithData, MoveViewsLeaveOutUndoneMovesAndUndos) {
  EXPECT_EQ(rows(db, "SELECT move_id, bean, lot, kind, grams FROM v_green_moves ORDER BY move_id"),
            (Rows{{"m1", "Kenya AA", "priced", "receive", "5000.0"},
                  {"m2", "Kenya AA", "priced", "roast", "-600.0"},
                  {"m3", "Kenya AA", "priced", "roast", "-400.0"},
                  {"m6", "Kenya AA", "noprice", "receive", "2000.0"},
                  {"m7", "Kenya AA", "noprice", "roast", "-500.0"}}));
  EXPECT_EQ(rows(db, "SELECT move_id, batch_id, kind, reason, grams FROM v_roasted_moves ORDER BY move_id"),
            (Rows{{"q1", "rl1", "roast", "", "850.0"},
                  {"q2", "rl1", "reweigh", "", "-10.0"},
                  {"q3", "rl1", "out", "sold", "-100.0"}}));
  // The roasted weight includes reweighing but not what went out: 850 - 10 = 840. Taking off the
  // 100 g sold leaves 740. The batch without moves gets 0.0 for both weights, though its green
  // weight is unknown.
  EXPECT_EQ(rows(db, "SELECT batch_id, bean, roast_id, green_g, roasted_g, left_g FROM v_roasted_lots ORDER BY batch_id"),
            (Rows{{"rl1", "Kenya AA", "r1", "1000.0", "840.0", "740.0"},
                  {"rl2", "Kenya AA", "NULL", "NULL", "0.0", "0.0"}}));
}

// The cost of r1 adds up both of its draws, 600 + 400 g at 84 per kg, which is 84.0. Divided by
// 0.85 kg roasted that is 98.82 per kg. The roasted weight here is the 850 from the roast's
// outcome, not the 840 left after reweighing in the roasted stock. Loss is the share of green
// weight gone: (1000 - 850) / 1000 = 15.0 percent.
TEST_F(ViewsWithData, RoastsCarryLossCostAndSummaryFigures) {
  EXPECT_EQ(rows(db, "SELECT roast_id, bean, imported, roasted_g, loss_pct, score, interrupted, green_cost, "
                     "cost_per_roasted_kg FROM v_roasts ORDER BY number"),
            (Rows{
                // 1000 g at 84/kg; the undone draw is not counted.
                {"r1", "Kenya AA", "0", "850", "15.0", "86.5", "0", "84.0", "98.82"},
                // Drawn from a lot without a price: no cost at all.
                {"r2", "Kenya AA", "0", "400", "20.0", "NULL", "1", "NULL", "NULL"},
                // Unlinked import shows its label; no outcome, no figures.
                {"r3", "Lot 7 import", "1", "NULL", "NULL", "NULL", "0", "NULL", "NULL"},
                // No green weight: no loss.
                {"r4", "Kenya AA", "0", "100", "NULL", "NULL", "0", "NULL", "NULL"},
            }));
  // Figures read from JSON keep the form they were written in, so 600 stays "600", while green_g
  // comes back as the real number "1000.0".
  EXPECT_EQ(rows(db, "SELECT total_s, charge_bt, yellow_s, fc_s, fc_bt, drop_bt, dev_s, dtr, agtron_whole, "
                     "agtron_ground, device, green_g FROM v_roasts WHERE roast_id='r1'"),
            (Rows{{"600", "200", "240", "480", "196", "208", "120", "20", "70", "75", "sim", "1000.0"}}));
}

// Each table holds one row stamped 23:30 UTC, half an hour before midnight, so a zone east of UTC
// already has the next date. The stored times stay the same throughout; only the zone in force
// during the query changes.
TEST(ReportingViewsLocalDays, FollowTheLocalTimeZone) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  run_sql(db, R"sql(
    INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b','B','{}','t','t');
    INSERT INTO roasts(id,number,bean_id,created_at,samples,events,controls,summary)
      VALUES('r',1,'b','2024-03-05T23:30:00Z','[]','[]','[]','{}');
    INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('l','b','2024-03-01','t');
    INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('m','l','b','2024-03-05T23:30:00Z','receive',1);
    INSERT INTO roasted_lots(id,bean_id,roasted_at,created_at) VALUES('rl','b','2024-03-05T23:30:00Z','t');
    INSERT INTO roasted_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES('q','rl','b','2024-03-05T23:30:00Z','roast',1);
  )sql");
  // Four single-value subqueries give one row with a day from each view, so a view that kept to
  // UTC would stand out beside the others.
  const std::string days =
      "SELECT (SELECT day FROM v_roasts), (SELECT day FROM v_green_moves), (SELECT roasted_on FROM v_roasted_lots), "
      "(SELECT day FROM v_roasted_moves)";
  struct Case {
    const char* tz;
    std::string day;
  };
  // POSIX zone strings count hours west of UTC, so the signs look reversed. CST-8 is eight hours
  // ahead, making it 07:30 on the 6th, and EST5 is five behind, making it 18:30 on the 5th.
  const Case cases[] = {{"UTC0", "2024-03-05"}, {"CST-8", "2024-03-06"}, {"EST5", "2024-03-05"}};
  for (const auto& c : cases) {
    // Must be alive while the query runs, because the views work out the day when they are read.
    ZoneScope zone(c.tz);
    EXPECT_EQ(rows(db, days), (Rows{{c.day, c.day, c.day, c.day}})) << c.tz;
  }
  {
    // A lot received today, by the local calendar, is 0 days old.
    ZoneScope zone("CST-8");
    // local_day() and the view have to run under the same zone. From 16:00 UTC on, the date in
    // CST-8 is already one ahead, and a day taken outside this scope could give a different age.
    run_sql(db, "UPDATE lots SET received_on='" + local_day() + "'");
    EXPECT_EQ(cell(db, "SELECT age_days FROM v_lots"), "0");
  }
}

}  // namespace
}  // namespace zuvod
