/*
 * Checks the lots of green stock from the input rules up to the stored rows. The first tests need
 * no store: they run the input check, the JSON reading and the choice between a lot's and a bean's
 * figures. The rest seed a store through the fixture's helpers, call one stock function and then
 * read the lot back through the stock functions or the tables by SQL. Throughout, a lot's weights
 * are derived from its rows in stock_moves, so a test can change a balance by writing a move
 * directly. Tests of all-or-nothing behaviour install a trigger that makes one write fail and then
 * look for leftovers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "app/store/db.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store_fixture.h"
#include "app/store/beans.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

// Helpers to seed and inspect a fresh store.
class LotsTest : public store_testing::StoreTest {
 protected:
  // Reads the first column of the first row. On an error, a missing row or a NULL it returns NaN,
  // which equals nothing, so the caller's EXPECT_EQ fails as well. A NULL is not reported here,
  // which is why tests that expect one use is_null.
  double scalar(const std::string& sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return NAN;
    // The result has two layers: the outer one tells whether the step worked, the inner one
    // whether there is a row.
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    if (!row || !*row || st->is_null(0)) return NAN;
    return st->real(0).value_or(NAN);
  }

  // The bean has a moisture and a density of its own. A lot does not copy them: the JSON test at
  // the end expects a null density for a lot of this bean.
  std::string bean(const std::string& name = "耶加雪菲") {
    BeanInfo info;
    info.name = name;
    info.moisture = 10.5;
    info.density = 700;
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }

  // Only the date is required for an input to pass the check, so this is the smallest valid lot.
  static LotInput input(const std::string& received_on, std::optional<double> price = std::nullopt) {
    LotInput in;
    in.received_on = received_on;
    in.price_per_kg = price;
    return in;
  }

  // Gives back the lot as add_lot returns it. It is a copy that later moves do not change, so
  // tests call fetch to see the current figures.
  Lot lot(const std::string& bean_id, const std::string& received_on, double grams,
          std::optional<double> price = std::nullopt) {
    auto l = stock::add_lot(db(), bean_id, input(received_on, price), grams);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : Lot{};
  }

  Lot fetch(const std::string& id) {
    auto l = stock::get_lot(db(), id);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : Lot{};
  }

  // A query without a row is a failure and returns false, so a deleted row cannot pass for a NULL
  // column.
  bool is_null(const std::string& sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return false;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return row && *row && st->is_null(0);
  }

  // Fails every statement of `what` on `table` (e.g. "UPDATE", "lots").
  void break_writes(const std::string& what, const std::string& table) {
    // RAISE(FAIL) does not roll back earlier statements of the transaction, so the code under test
    // has to. The trigger is not dropped again: tests install it after their setup and only read
    // once the one failing call is done.
    exec("CREATE TRIGGER boom BEFORE " + what + " ON " + table + " BEGIN SELECT RAISE(FAIL,'boom'); END");
  }
};

using store_testing::local_day;

// ---- the checked input ----

TEST(LotInputCheck, CleansOrRefusesWithTheFirstFailingCheck) {
  // Each case changes a valid input in one or two fields. Where two are bad, the message shows
  // which check comes first: the date before moisture, and moisture before price.
  struct Case {
    const char* what;
    LotInput in;
    std::optional<LotInput> cleaned;  // none: refused with `message`
    const char* message;
  };
  // Starts from an input with a valid date and applies the change, so a refusal can come only from
  // the fields the case touches.
  auto with = [](auto change) {
    LotInput in;
    in.received_on = "2026-11-14";
    change(in);
    return in;
  };
  // The limits belong to the valid range: moisture 30 passes and 30.01 does not, density passes at
  // 200 and 1200 but not at 199.9 or 1200.5. A zero figure is cleaned to no value instead of being
  // refused. NaN and infinity get the message for negative numbers, so they must not slip through
  // a plain test for less than zero.
  const Case cases[] = {
      {"date with short month and day and spaces around it",
       with([](LotInput& i) { i.received_on = "  2026-1-5 "; }), with([](LotInput& i) { i.received_on = "2026-01-05"; }),
       ""},
      {"no such day", with([](LotInput& i) { i.received_on = "2026-02-30"; }), std::nullopt,
       "到货日期要写成 2026-11-14 这样"},
      {"empty date", with([](LotInput& i) { i.received_on = ""; }), std::nullopt, "到货日期要写成 2026-11-14 这样"},
      {"slashes", with([](LotInput& i) { i.received_on = "2026/11/14"; }), std::nullopt,
       "到货日期要写成 2026-11-14 这样"},
      {"trailing text", with([](LotInput& i) { i.received_on = "2026-11-14x"; }), std::nullopt,
       "到货日期要写成 2026-11-14 这样"},
      {"moisture 30 is the bound", with([](LotInput& i) { i.moisture = 30; }),
       with([](LotInput& i) { i.moisture = 30; }), ""},
      {"moisture above 30", with([](LotInput& i) { i.moisture = 30.01; }), std::nullopt,
       "含水率填百分比，一般在 9% 到 13% 之间"},
      {"moisture 0 means none", with([](LotInput& i) { i.moisture = 0; }), with([](LotInput&) {}), ""},
      {"negative moisture", with([](LotInput& i) { i.moisture = -1; }), std::nullopt, "含水率不能是负数"},
      {"moisture not a number", with([](LotInput& i) { i.moisture = NAN; }), std::nullopt, "含水率不能是负数"},
      {"density bounds", with([](LotInput& i) { i.density = 200; }), with([](LotInput& i) { i.density = 200; }), ""},
      {"density upper bound", with([](LotInput& i) { i.density = 1200; }),
       with([](LotInput& i) { i.density = 1200; }), ""},
      {"density too low", with([](LotInput& i) { i.density = 199.9; }), std::nullopt,
       "密度填 g/L，一般在 600 到 850 之间"},
      {"density too high", with([](LotInput& i) { i.density = 1200.5; }), std::nullopt,
       "密度填 g/L，一般在 600 到 850 之间"},
      {"negative density", with([](LotInput& i) { i.density = -700; }), std::nullopt, "密度不能是负数"},
      {"price 0 and extra 0 mean none", with([](LotInput& i) { i.price_per_kg = 0, i.extra_cost = 0; }),
       with([](LotInput&) {}), ""},
      {"negative price", with([](LotInput& i) { i.price_per_kg = -0.5; }), std::nullopt, "单价不能是负数"},
      {"infinite extra cost", with([](LotInput& i) { i.extra_cost = INFINITY; }), std::nullopt, "杂费不能是负数"},
      {"bad date is reported before a bad moisture",
       with([](LotInput& i) { i.received_on = "x", i.moisture = -1; }), std::nullopt,
       "到货日期要写成 2026-11-14 这样"},
      {"moisture is reported before price", with([](LotInput& i) { i.moisture = 40, i.price_per_kg = -1; }),
       std::nullopt, "含水率填百分比，一般在 9% 到 13% 之间"},
      {"texts trimmed of unicode spaces",
       with([](LotInput& i) { i.label = "\u3000A1 ", i.supplier = "\t\u00a0", i.note = " 新豆\n"; }),
       with([](LotInput& i) { i.label = "A1", i.note = "新豆"; }), ""},
  };
  for (const auto& c : cases) {
    auto r = stock::check_lot_input(c.in);
    if (c.cleaned) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().display();
      // The whole input is compared, which also catches a check that alters a field it should
      // leave alone.
      EXPECT_EQ(*r, *c.cleaned) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      // The kind matters along with the message, as it sets bad input apart from a failed database
      // call.
      EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid) << c.what;
      EXPECT_EQ(r.error().display(), c.message) << c.what;
    }
  }
}

TEST(LotInputJson, ReadsMissingKeysAsEmptyAndRefusesWrongTypes) {
  // The unknown key x is ignored, and null is accepted for moisture because that field is
  // optional.
  auto full = json::from_text<LotInput>(R"({"label":"A","received_on":"2026-11-14","moisture":null,"density":720,"x":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->label, "A");
  EXPECT_EQ(full->supplier, "");
  EXPECT_EQ(full->moisture, std::nullopt);
  EXPECT_EQ(full->density, 720);

  // Refused are null for a plain string field, a number written as a string, and a key given
  // twice, where taking either value would be a guess.
  for (const char* bad : {R"({"label":null})", R"({"price_per_kg":"80"})", R"({"note":"a","note":"b"})"})
    EXPECT_FALSE(json::from_text<LotInput>(bad)) << bad;
}

TEST(RoastInfo, PutsInTheLotsFiguresWhereItHasThem) {
  BeanInfo bean;
  bean.name = "豆";
  bean.process = "水洗";
  bean.moisture = 11;
  bean.density = 690;
  struct Case {
    std::optional<LotBrief> lot;
    std::optional<double> moisture;
    std::optional<double> density;
  };
  // The values are filled in by position, and the last two are moisture and density. Both are
  // optional numbers, so swapping them would still compile and only the cases below would notice.
  LotBrief only_moisture{"l", "A", "2026-01-01", 1, std::nullopt, 9.5, std::nullopt};
  LotBrief both{"l", "A", "2026-01-01", 1, std::nullopt, 9.5, 720};
  LotBrief neither{"l", "A", "2026-01-01", 1, std::nullopt, std::nullopt, std::nullopt};
  // Each figure falls back to the bean on its own: a lot with moisture 9.5 and no density gives
  // 9.5 together with the bean's 690. The name and process come from the bean in every case.
  const Case cases[] = {
      {std::nullopt, 11, 690}, {only_moisture, 9.5, 690}, {both, 9.5, 720}, {neither, 11, 690}};
  for (const auto& c : cases) {
    BeanInfo out = stock::roast_info(bean, c.lot);
    EXPECT_EQ(out.moisture, c.moisture);
    EXPECT_EQ(out.density, c.density);
    EXPECT_EQ(out.name, bean.name);
    EXPECT_EQ(out.process, bean.process);
  }
}

// ---- lots in the store ----

TEST_F(LotsTest, AddLotRoundsTheReceivedWeightAndWritesOneReceiveMove) {
  const std::string b = bean();
  struct Case {
    double grams;
    double stored;
  };
  // Weights are rounded to a tenth of a gram, halves away from zero: 1234.56 becomes 1234.6 and
  // 0.05 becomes 0.1. Rounding comes before the test for negative weights, so -0.04 is accepted as
  // 0.
  for (const Case& c : {Case{1234.56, 1234.6}, Case{-0.04, 0}, Case{0, 0}, Case{0.05, 0.1}}) {
    Lot l = lot(b, "2026-03-01", c.grams);
    EXPECT_EQ(l.received_g, c.stored) << c.grams;
    EXPECT_EQ(l.left_g, c.stored) << c.grams;
    // Rounding -0.04 can give a negative zero, which compares equal to 0 and so passes the checks
    // above. Only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(l.left_g)) << c.grams;
    // A lot of zero grams gets its receive move too, so each new lot has exactly one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves WHERE lot_id='" + l.id + "'"), 1);
    EXPECT_EQ(scalar("SELECT grams FROM stock_moves WHERE kind='receive' AND lot_id='" + l.id + "'"), c.stored);
  }
}

TEST_F(LotsTest, AddLotRefusalsWriteNothing) {
  const std::string b = bean();
  const std::string archived = bean("旧豆");
  // An archived bean is refused with the same message as one that does not exist.
  exec("UPDATE beans SET archived=1 WHERE id='" + archived + "'");
  struct Case {
    std::string bean_id;
    LotInput in;
    double grams;
    const char* message;
  };
  // -0.06 rounds to -0.1 and is refused, just past the -0.04 that still counts as zero. NaN and
  // infinity have their own message, apart from the one for negative weights.
  const Case cases[] = {
      {b, input("2026-03-01"), -0.06, "到货重量不能是负数"},
      {b, input("2026-03-01"), NAN, "重量要填数字"},
      {b, input("2026-03-01"), INFINITY, "重量要填数字"},
      {b, input("3 March"), 100, "到货日期要写成 2026-11-14 这样"},
      {b, input("2026-03-01", -80), 100, "单价不能是负数"},
      {archived, input("2026-03-01"), 100, "找不到豆子"},
      {"no-such-bean", input("2026-03-01"), 100, "找不到豆子"},
  };
  for (const auto& c : cases) {
    auto r = stock::add_lot(db(), c.bean_id, c.in, c.grams);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // Both tables must be entirely empty, because this test makes no successful lot.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves"), 0);
}

TEST_F(LotsTest, AddLotIsAllOrNothing) {
  const std::string b = bean();
  // The receive move cannot be written, so a lot row left behind would be a lot without any
  // ledger.
  break_writes("INSERT", "stock_moves");
  auto r = stock::add_lot(db(), b, input("2026-03-01"), 500);
  ASSERT_FALSE(r);
  // A failed write is reported as a database error and not as invalid input.
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots"), 0);
}

TEST_F(LotsTest, FiguresAreSumsOfTheLedgerNeverStored) {
  const std::string b = bean();
  Lot l = lot(b, "2026-03-01", 1000, 80);
  // Moves written by any path count, including ones reversed later.
  ASSERT_TRUE(stock::insert_move(db(), l, "roast", -250.04, std::string("r1"), "", 1.25));
  // 12.36 is stored as 12.4. This rounding on the way in is what makes the later sum come out at
  // 762.4.
  ASSERT_TRUE(stock::insert_move(db(), l, "adjust", 12.36, std::nullopt, "找到一袋", std::nullopt));
  // An undone move keeps its grams in the balance, and the opposite move inserted next cancels it.
  // Leaving undone moves out of the sum would count the undo twice, giving 262.4 in place of
  // 762.4.
  exec("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,undone) VALUES('m-open','" + l.id + "','" + b +
       "','2026-03-02T00:00:00Z','opening',500,1)");
  exec("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,undoes) VALUES('m-undo','" + l.id + "','" + b +
       "','2026-03-02T00:00:01Z','undo',-500,'m-open')");

  Lot now = fetch(l.id);
  EXPECT_EQ(now.left_g, 762.4);      // 1000 - 250 + 12.4 + 500 - 500
  EXPECT_EQ(now.received_g, 1000);   // the undone opening move is not received stock
  EXPECT_EQ(scalar("SELECT grams FROM stock_moves WHERE kind='roast'"), -250.0);
  // The short weight is rounded like the grams, 1.25 to 1.3.
  EXPECT_EQ(scalar("SELECT short_g FROM stock_moves WHERE kind='roast'"), 1.3);
  EXPECT_EQ(scalar("SELECT grams FROM stock_moves WHERE kind='adjust'"), 12.4);

  // No column of the lot holds a balance: the figure follows the ledger alone.
  exec("DELETE FROM stock_moves WHERE kind='adjust'");
  // 762.4 less the deleted 12.4.
  EXPECT_EQ(fetch(l.id).left_g, 750);
}

TEST_F(LotsTest, InsertMoveWritesTheLotsIdsAndFreshMoveFields) {
  const std::string b = bean();
  Lot l = lot(b, "2026-03-01", 100);
  auto id = stock::insert_move(db(), l, "count", -0.25, std::nullopt, "盘点", std::nullopt);
  ASSERT_TRUE(id) << id.error().display();
  // The length of a UUID written as text with its hyphens.
  EXPECT_EQ(id->size(), 36u);
  auto st = db().prepare("SELECT lot_id, bean_id, kind, grams, roast_id, note, short_g, undoes, undone, created_at "
                         "FROM stock_moves WHERE id=?1");
  ASSERT_TRUE(st);
  st->bind(1, *id);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->text(0), l.id);
  EXPECT_EQ(*st->text(1), b);
  EXPECT_EQ(*st->text(2), "count");
  EXPECT_EQ(*st->real(3), -0.3);  // half away from zero
  EXPECT_TRUE(st->is_null(4));
  EXPECT_EQ(*st->text(5), "盘点");
  // Without a roast the roast id and the short weight are stored as NULL, not as an empty string
  // or zero.
  EXPECT_TRUE(st->is_null(6));
  EXPECT_TRUE(st->is_null(7));
  // A new move starts as not undone and, by the check above, undoes nothing.
  EXPECT_EQ(*st->int64(8), 0);
  // Twenty characters is the length of a time such as 2026-03-01T00:00:00Z, with whole seconds and
  // the Z.
  EXPECT_EQ(st->text(9)->size(), 20u);
}

TEST_F(LotsTest, LandedCostAndAge) {
  const std::string b = bean();
  struct Case {
    const char* what;
    std::optional<double> price;
    std::optional<double> extra;
    double grams;
    std::optional<double> cost;
  };
  // The landed cost is the price plus the extra cost divided by the received kilograms: 80 + 40 /
  // 2 = 100. With nothing received the division is left out and the price stands alone. 85.456
  // comes back unrounded, and without a price there is no cost even if an extra cost is known.
  const Case cases[] = {
      {"extra cost spread over the received kilograms", 80, 40, 2000, 100},
      {"nothing received: the extra cost is not spread", 80, 40, 0, 80},
      {"no extra cost", 85.456, std::nullopt, 1000, 85.456},
      {"no price, no cost", std::nullopt, 40, 2000, std::nullopt},
  };
  for (const auto& c : cases) {
    LotInput in = input("2026-03-01", c.price);
    in.extra_cost = c.extra;
    auto l = stock::add_lot(db(), b, in, c.grams);
    ASSERT_TRUE(l) << c.what;
    // ASSERT is needed here, as the comparison below reads the lot's cost and must not do so when
    // there is none.
    ASSERT_EQ(l->cost_per_kg.has_value(), c.cost.has_value()) << c.what;
    if (c.cost) {
      EXPECT_DOUBLE_EQ(*l->cost_per_kg, *c.cost) << c.what;
    }
  }

  // Age is counted in local calendar days from the received date to today, so a date three days
  // ahead gives -3 and not 0.
  EXPECT_EQ(lot(b, local_day(-10), 1).age_days, 10);
  EXPECT_EQ(lot(b, local_day(0), 1).age_days, 0);
  EXPECT_EQ(lot(b, local_day(3), 1).age_days, -3);
  // A row written elsewhere with a date that does not parse.
  exec("INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('odd','" + b + "','soon','2026-03-01T00:00:00Z')");
  // A date that cannot be read gives no age, but the lot can still be fetched.
  EXPECT_EQ(fetch("odd").age_days, std::nullopt);
}

TEST_F(LotsTest, ListingOrderAndFilters) {
  const std::string a = bean("A");
  const std::string b = bean("B");
  // The lots are added out of date order, so a listing in the order of insertion would fail.
  Lot late = lot(a, "2026-05-01", 100);
  Lot early = lot(a, "2026-01-01", 100);
  Lot other = lot(b, "2026-03-01", 100);
  // Its date falls between those of the other two lots of this bean, which shows that a closed lot
  // is listed at its place by date and not at the end.
  Lot gone = lot(a, "2026-02-01", 100);
  ASSERT_TRUE(stock::close_lot(db(), gone.id));

  auto ids = [&](const std::optional<std::string>& bean_id, bool closed) {
    std::vector<std::string> out;
    auto lots = stock::list_lots(db(), bean_id, closed);
    EXPECT_TRUE(lots);
    if (lots)
      for (const auto& l : *lots) out.push_back(l.id);
    return out;
  };
  EXPECT_EQ(ids(a, false), (std::vector<std::string>{early.id, late.id}));
  EXPECT_EQ(ids(a, true), (std::vector<std::string>{early.id, gone.id, late.id}));
  EXPECT_EQ(ids(std::nullopt, false), (std::vector<std::string>{early.id, other.id, late.id}));
  // An unknown bean gives an empty list and no error; the helper itself checks that the call
  // succeeded.
  EXPECT_TRUE(ids(std::string("unknown"), true).empty());
}

TEST_F(LotsTest, OneCurrentLotPerBean) {
  // Three open lots: the oldest holds 0.3 g, the middle one 500 g, the newest 200 g.
  struct Case {
    const char* what;
    const char* chosen;  // "oldest", "middle", "newest", "closed" or "" for none
    bool all_nearly_empty;
    const char* current;
  };
  // A chosen lot is current only while it is open and holds more than a trace, otherwise the
  // oldest open lot that holds something takes over. If none does, the chosen lot stays current,
  // or the newest where none is chosen. The last row also shows that 0.5 g still counts as nearly
  // empty, since the middle lot is passed over.
  const Case cases[] = {
      {"the chosen lot while it holds something", "newest", false, "newest"},
      {"a nearly empty chosen lot gives way to the first holding something", "oldest", false, "middle"},
      {"no chosen lot: the first holding something", "", false, "middle"},
      {"a chosen lot that is closed: the fallback", "closed", false, "middle"},
      {"all nearly empty: the chosen lot", "oldest", true, "oldest"},
      {"all nearly empty and none chosen: the newest", "", true, "newest"},
  };
  for (const auto& c : cases) {
    // Each case has its own bean, so its four lots do not mix with those of earlier cases.
    const std::string b = bean(c.what);
    std::map<std::string, Lot> lots;
    lots["oldest"] = lot(b, "2026-01-01", 0.3);
    lots["middle"] = lot(b, "2026-02-01", c.all_nearly_empty ? 0.5 : 500);
    lots["newest"] = lot(b, "2026-03-01", c.all_nearly_empty ? 0.2 : 200);
    // Dated between the oldest and the middle lot, so that it would come before the middle one if
    // closed lots were considered.
    lots["closed"] = lot(b, "2026-01-15", 900);
    ASSERT_TRUE(stock::close_lot(db(), lots["closed"].id));
    // An empty string has the terminator as its first character, so that case leaves the choice
    // unset. The choice is written after the closing because close_lot clears it when it names the
    // lot being closed.
    if (*c.chosen) exec("UPDATE beans SET current_lot='" + lots[c.chosen].id + "' WHERE id='" + b + "'");

    // Asking for closed lots as well must not change which lot is current.
    for (bool closed : {false, true}) {
      auto listed = stock::list_lots(db(), b, closed);
      ASSERT_TRUE(listed);
      std::vector<std::string> current;
      for (const auto& l : *listed)
        if (l.current) current.push_back(l.id);
      // Comparing the whole list shows that exactly one lot is marked, not merely that the right
      // one is among them.
      EXPECT_EQ(current, std::vector<std::string>{lots[c.current].id}) << c.what << (closed ? " (with closed)" : "");
    }
    // Every listing of the same lot agrees: all beans, one bean, one lot.
    EXPECT_TRUE(fetch(lots[c.current].id).current) << c.what;
    auto all = stock::list_lots(db(), std::nullopt, false);
    ASSERT_TRUE(all);
    // This listing also holds the lots of the earlier cases' beans, hence the test on the bean.
    for (const auto& l : *all) {
      if (l.bean_id == b) {
        EXPECT_EQ(l.current, l.id == lots[c.current].id) << c.what;
      }
    }
  }
}

TEST_F(LotsTest, CloseWritesOffTheRestAndClearsTheChosenLot) {
  const std::string b = bean();
  struct Case {
    double received;
    double extra_move;  // a further move before closing
    double close_move;
  };
  // The close move brings the balance to zero from either side: 1000 - 200 = 800 gives -800, and
  // 100 - 150 = -50 gives +50. An empty lot still gets a close move of 0 g.
  for (const Case& c : {Case{1000, -200, -800}, Case{0, 0, 0}, Case{100, -150, 50}}) {
    Lot l = lot(b, "2026-03-01", c.received);
    if (c.extra_move != 0) {
      // Writing the move directly allows the overdrawn case, which adjust_lot would refuse.
      ASSERT_TRUE(stock::insert_move(db(), l, "adjust", c.extra_move, std::nullopt, "", std::nullopt));
    }
    exec("UPDATE beans SET current_lot='" + l.id + "' WHERE id='" + b + "'");

    ASSERT_TRUE(stock::close_lot(db(), l.id));
    Lot closed = fetch(l.id);
    EXPECT_TRUE(closed.closed_at.has_value());
    EXPECT_EQ(closed.left_g, 0);
    // Only the balance is written off; the received weight stays as it was, which the landed cost
    // depends on.
    EXPECT_EQ(closed.received_g, c.received);
    EXPECT_FALSE(closed.current);
    EXPECT_EQ(scalar("SELECT grams FROM stock_moves WHERE kind='close' AND lot_id='" + l.id + "'"), c.close_move);
    EXPECT_TRUE(is_null("SELECT current_lot FROM beans WHERE id='" + b + "'"));

    // Closing again changes nothing.
    ASSERT_TRUE(stock::close_lot(db(), l.id));
    // The moves are one receive, one close and, where the case has it, the extra adjust. A second
    // close move would make one more.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves WHERE lot_id='" + l.id + "'"),
              c.extra_move != 0 ? 3 : 2);
    EXPECT_EQ(fetch(l.id).closed_at, closed.closed_at);
  }
  EXPECT_EQ(stock::close_lot(db(), "nope").error().display(), "找不到这一批生豆");
}

TEST_F(LotsTest, CloseIsAllOrNothing) {
  const std::string b = bean();
  Lot l = lot(b, "2026-03-01", 700);
  exec("UPDATE beans SET current_lot='" + l.id + "' WHERE id='" + b + "'");
  // The trigger fires only when current_lot is written, so the step that fails is the one clearing
  // the chosen lot. The choice has to be set before this line, as the trigger would stop that
  // update too.
  break_writes("UPDATE OF current_lot", "beans");
  auto r = stock::close_lot(db(), l.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  Lot after = fetch(l.id);
  EXPECT_FALSE(after.closed_at.has_value());
  EXPECT_EQ(after.left_g, 700);
  // The close move must be gone as well as the closing time, or the balance of 700 would have been
  // written off on an open lot.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves WHERE kind='close'"), 0);
}

TEST_F(LotsTest, DeleteOnlyLotsThatNeverFedARoast) {
  const std::string b = bean();
  Lot roasted = lot(b, "2026-03-01", 700);
  // There is no roast row for r1. The refusal to delete depends on the lot's moves, and it holds
  // even after the draw is marked undone.
  auto draw = stock::insert_move(db(), roasted, "roast", -200, std::string("r1"), "", std::nullopt);
  ASSERT_TRUE(draw);
  // The roast was deleted later and its draw returned; the lot still fed a roast.
  exec("UPDATE stock_moves SET undone=1 WHERE id='" + *draw + "'");
  auto refused = stock::delete_lot(db(), roasted.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "这一批已经烘过，不能删除；用完了就点「用完归档」。");
  // The receive and the roast move are both still there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves WHERE lot_id='" + roasted.id + "'"), 2);

  Lot mistake = lot(b, "2026-03-02", 500);
  // Moves of other kinds do not protect a lot: this one has an adjust and is deleted along with
  // it.
  ASSERT_TRUE(stock::insert_move(db(), mistake, "adjust", -5, std::nullopt, "", std::nullopt));
  exec("UPDATE beans SET current_lot='" + mistake.id + "' WHERE id='" + b + "'");
  ASSERT_TRUE(stock::delete_lot(db(), mistake.id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots WHERE id='" + mistake.id + "'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM stock_moves WHERE lot_id='" + mistake.id + "'"), 0);
  // The bean must not go on pointing at a lot that no longer exists.
  EXPECT_TRUE(is_null("SELECT current_lot FROM beans WHERE id='" + b + "'"));
  EXPECT_EQ(stock::get_lot(db(), mistake.id).error().display(), "找不到这一批生豆");

  EXPECT_EQ(stock::delete_lot(db(), "nope").error().display(), "找不到这一批生豆");
}

TEST_F(LotsTest, DeleteIsAllOrNothing) {
  const std::string b = bean();
  Lot l = lot(b, "2026-03-01", 500);
  // Deleting a lot removes rows from two tables. With the lot row blocked, its moves have to come
  // back too, and a balance of 500 shows that they did, as it is summed from them.
  break_writes("DELETE", "lots");
  ASSERT_FALSE(stock::delete_lot(db(), l.id));
  EXPECT_EQ(fetch(l.id).left_g, 500);
}

TEST_F(LotsTest, EditReplacesTheDescriptionAndKeepsTheMoves) {
  const std::string b = bean();
  Lot l = lot(b, "2026-03-01", 1000, 80);
  // A closed lot can still be edited, and the edit does not reopen it.
  ASSERT_TRUE(stock::close_lot(db(), l.id));

  LotInput in = input(" 2026-2-1 ", 90);
  in.label = " 二号 ";
  in.supplier = "生豆商";
  in.extra_cost = 100;
  in.moisture = 11;
  in.density = 720;
  in.note = "改";
  auto edited = stock::edit_lot(db(), l.id, in);
  ASSERT_TRUE(edited) << edited.error().display();
  EXPECT_EQ(edited->label, "二号");
  EXPECT_EQ(edited->supplier, "生豆商");
  EXPECT_EQ(edited->received_on, "2026-02-01");
  EXPECT_EQ(edited->price_per_kg, 90);
  EXPECT_EQ(edited->moisture, 11);
  EXPECT_EQ(edited->density, 720);
  EXPECT_EQ(edited->note, "改");
  // 90 + 100 / 1 kg. The extra cost is spread over the 1000 g received, although nothing is left
  // in the lot.
  EXPECT_DOUBLE_EQ(*edited->cost_per_kg, 190);
  EXPECT_EQ(edited->received_g, 1000);
  EXPECT_EQ(edited->left_g, 0);
  EXPECT_TRUE(edited->closed_at.has_value());

  // The same values again still find the row.
  EXPECT_TRUE(stock::edit_lot(db(), l.id, in));
  EXPECT_EQ(stock::edit_lot(db(), "nope", in).error().display(), "找不到这一批生豆");

  // The refused input differs from the stored lot only in its density, which must still be 720
  // afterwards.
  in.density = 100;
  auto refused = stock::edit_lot(db(), l.id, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "密度填 g/L，一般在 600 到 850 之间");
  EXPECT_EQ(fetch(l.id).density, 720);
}

TEST_F(LotsTest, JsonFormsKeepTheirKeysInOrder) {
  const std::string b = bean();
  LotInput in = input("2026-03-01", 80);
  in.label = "A";
  in.moisture = 10;
  auto l = stock::add_lot(db(), b, in, 1000);
  ASSERT_TRUE(l);
  auto lot_json = json::to_ordered(*l);
  std::vector<std::string> keys;
  for (auto it = lot_json.begin(); it != lot_json.end(); ++it) keys.push_back(it.key());
  // The order is checked along with the names, which is why the lot is turned into the ordered
  // form of JSON.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "bean_id", "label", "supplier", "received_on", "price_per_kg",
                                            "extra_cost", "moisture", "density", "note", "created_at", "closed_at",
                                            "received_g", "left_g", "cost_per_kg", "age_days", "current"}));
  // A missing value appears as a null under its key instead of the key being left out.
  EXPECT_TRUE(lot_json["extra_cost"].is_null());
  EXPECT_TRUE(lot_json["closed_at"].is_null());
  // This is the bean's only open lot, so it is current without having been chosen.
  EXPECT_EQ(lot_json["current"], true);

  // Whole numbers keep their decimal point in the text, so 1000 g is written as 1000.0.
  EXPECT_EQ(json::to_text(LotBrief::from(*l)),
            R"({"id":")" + l->id +
                R"(","label":"A","received_on":"2026-03-01","left_g":1000.0,"cost_per_kg":80.0,"moisture":10.0,"density":null})");
}

}  // namespace
}  // namespace zuvod
