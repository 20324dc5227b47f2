/*
 * Checks how bean records are saved, listed, priced and calibrated, by calling the store functions
 * on the fixture's database and reading the outcome back through the same functions or through
 * plain SQL. A bean has to exist first, because lots and roasts are tied to its id; direct UPDATE
 * statements then set up states such as fixed times, the archived flag or broken JSON. The helpers
 * report a failure and return an empty value, so a test runs on after a failed setup step. Error
 * texts are compared word for word, so rewording a message breaks tests here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/store/db.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store_fixture.h"
#include "app/store/beans.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

class BeansTest : public store_testing::StoreTest {
 protected:
  // Gives the first column of the first row, with nullopt standing for SQL NULL. A query that
  // fails to prepare or yields no row also gives nullopt but records a test failure, so comparing
  // the result with nullopt still proves a NULL. Numeric columns are cast to TEXT by the callers.
  std::optional<std::string> text(const std::string& sql) {
    auto st = db().prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return std::nullopt;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    if (!row || !*row) return std::nullopt;
    return st->opt_text(0).value_or(std::nullopt);
  }

  static BeanInfo info(const std::string& name) {
    BeanInfo i;
    i.name = name;
    i.origin = "埃塞俄比亚";
    i.moisture = 10.5;
    return i;
  }

  // Returns the new bean's id, or an empty string on failure. EXPECT is used because gtest's
  // ASSERT macros return void and cannot stand in a function with a result. The streamed message
  // is evaluated only when the check fails, so error() is not called on a good result.
  std::string bean(const std::string& name) {
    auto b = beans::save_bean(db(), std::nullopt, info(name));
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }

  // Adds an open lot holding the given grams; leaving out the price stores an unpriced lot, which
  // the pricing tests treat differently from a priced one.
  Lot lot(const std::string& bean_id, const std::string& received_on, double grams,
          std::optional<double> price = std::nullopt) {
    LotInput in;
    in.received_on = received_on;
    in.price_per_kg = price;
    auto l = stock::add_lot(db(), bean_id, in, grams);
    EXPECT_TRUE(l) << l.error().display();
    return l ? *l : Lot{};
  }

  // Writes the row by SQL so that created_at can be chosen, with empty JSON for the recorded data.
  // The arguments are pasted between single quotes and so must contain none themselves.
  void roast(const std::string& id, const std::string& bean_id, const std::string& created_at) {
    exec("INSERT INTO roasts(id,number,bean_id,created_at,samples,events,controls,summary) VALUES('" + id + "',1,'" +
         bean_id + "','" + created_at + "','[]','[]','[]','{}')");
  }

  Bean get(const std::string& id) {
    auto b = beans::get_bean(db(), id);
    EXPECT_TRUE(b) << b.error().display();
    return b ? *b : Bean{};
  }
};

TEST_F(BeansTest, StockFiguresComeFromTheOpenLots) {
  struct Case {
    const char* what;
    std::vector<double> open_lots;  // received grams, one lot each
    // Given to each open lot of the case; the closed lot has its own price of 99.
    std::optional<double> lot_price;
    bool closed_lot;  // plus one closed lot of 900 g
    // Written straight to beans.green_price; an empty value becomes NULL.
    std::optional<double> bean_price;
    std::optional<double> stock_g;
    std::optional<double> green_price;
    std::size_t current = 0;  // which open lot is the bean's lot
  };
  // Grams round to one decimal: 500.04 and 499.98 each become 500.0 and add up to 1000.0. In
  // binary 0.1 + 0.2 is slightly above 0.3, so the exact comparison holds only if the sum is
  // rounded as well. Prices round to two decimals, 85.456 giving 85.46. With two well-filled lots
  // the older one is current (index 0), with two nearly empty ones the newer (index 1).
  const Case cases[] = {
      {"no lots: the bean's own price", {}, std::nullopt, false, 80, std::nullopt, 80},
      {"only a closed lot", {}, std::nullopt, true, 80, std::nullopt, 80},
      {"two lots rounded per lot", {500.04, 499.98}, std::nullopt, false, std::nullopt, 1000.0, std::nullopt},
      {"the sum is rounded again; nearly empty lots: the newest is the lot",
       {0.1, 0.2}, std::nullopt, false, std::nullopt, 0.3, std::nullopt, 1},
      {"the current lot's landed cost wins", {1000}, 85.456, true, 70, 1000, 85.46},
      {"an unpriced current lot leaves the bean's price", {1000}, std::nullopt, false, 70, 1000, 70},
  };
  for (const auto& c : cases) {
    const std::string b = bean(c.what);
    std::vector<Lot> lots;
    // The month comes from the number of lots made so far, giving 2026-01-01, then 2026-02-01, so
    // index order is also age order. The single digit limits a case to nine lots.
    for (double g : c.open_lots) lots.push_back(lot(b, "2026-0" + std::to_string(lots.size() + 1) + "-01", g, c.lot_price));
    if (c.closed_lot) {
      // This lot is older than the open ones, so it would be picked as current, and its 900 g and
      // price of 99 would show in the figures, if closed lots were counted.
      ASSERT_TRUE(stock::close_lot(db(), lot(b, "2025-12-01", 900, 99).id));
    }
    // Set by SQL because set_green_price would also change the current lot's price and blur which
    // of the two prices wins.
    exec("UPDATE beans SET green_price=" + (c.bean_price ? std::to_string(*c.bean_price) : "NULL") + " WHERE id='" +
         b + "'");

    Bean got = get(b);
    EXPECT_EQ(got.stock_g, c.stock_g) << c.what;
    EXPECT_EQ(got.green_price, c.green_price) << c.what;
    if (lots.empty()) {
      EXPECT_EQ(got.lot, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(got.lot) << c.what;
      const std::string& id = lots.at(c.current).id;
      EXPECT_EQ(got.lot->id, id) << c.what;
      // The short form inside the bean must match one built from the lot as the stock functions
      // read it, field for field.
      EXPECT_EQ(*got.lot, LotBrief::from(*stock::get_lot(db(), id))) << c.what;
    }
  }
}

TEST_F(BeansTest, ListOrderAndRoastCounts) {
  const std::string quiet_old = bean("很久没动");
  const std::string quiet_new = bean("刚改过");
  const std::string roasted = bean("烘过");
  const std::string archived = bean("归档");
  // Fixed times replace those of the saves above, which lie too close together to give a
  // dependable order. The roasted bean gets the oldest one, so updated_at alone would put it last.
  exec("UPDATE beans SET updated_at='2026-01-01T00:00:00Z' WHERE id='" + quiet_old + "'");
  exec("UPDATE beans SET updated_at='2026-03-01T00:00:00Z' WHERE id='" + quiet_new + "'");
  exec("UPDATE beans SET updated_at='2020-01-01T00:00:00Z' WHERE id='" + roasted + "'");
  exec("UPDATE beans SET archived=1 WHERE id='" + archived + "'");
  roast("r1", roasted, "2026-02-01T08:00:00Z");
  roast("r2", roasted, "2026-04-01T08:00:00Z");
  // The archived bean has the latest roast of all, so it would show up in the list if archived
  // beans were not left out.
  roast("r3", archived, "2026-05-01T08:00:00Z");

  // The variable shares its name with the namespace. Lookup before :: ignores variables, so
  // beans::get_bean still works further down.
  auto beans = beans::list_beans(db());
  ASSERT_TRUE(beans) << beans.error().display();
  std::vector<std::string> ids;
  for (const auto& b : *beans) ids.push_back(b.id);
  // The April roast lifts the roasted bean above the March and January edits; the two beans
  // without roasts follow, newest edit first.
  EXPECT_EQ(ids, (std::vector<std::string>{roasted, quiet_new, quiet_old}));

  EXPECT_EQ((*beans)[0].roast_count, 2);
  EXPECT_EQ((*beans)[0].last_roast_at, "2026-04-01T08:00:00Z");
  EXPECT_EQ((*beans)[1].roast_count, 0);
  EXPECT_EQ((*beans)[1].last_roast_at, std::nullopt);

  // An archived bean gives the same error as an id that never existed.
  EXPECT_EQ(beans::get_bean(db(), archived).error().display(), "找不到豆子");
  EXPECT_EQ(beans::get_bean(db(), "nope").error().display(), "找不到豆子");
}

TEST_F(BeansTest, JsonFormWritesEveryKeyInOrder) {
  const std::string b = bean("A");
  auto written = json::to_text(get(b));
  // Parsed into the ordered type so that the keys can be checked in the order they were written.
  auto value = json::Ordered::parse(written);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "info", "calibration", "created_at", "updated_at", "roast_count",
                                            "last_roast_at", "stock_g", "green_price", "low_stock_g", "lot"}));
  // Unset values are written as null and their keys stay, so a reader finds the same set of keys
  // for a new bean.
  for (const char* key : {"last_roast_at", "stock_g", "green_price", "low_stock_g", "lot"})
    EXPECT_TRUE(value[key].is_null()) << key;
  // The database holds just {} for a new bean's calibration, yet the output spells out its empty
  // parts.
  EXPECT_EQ(value["calibration"].dump(), R"({"flavor":null,"targets":{},"bean_offsets":{},"machine_offsets":{}})");
  EXPECT_EQ(value["info"]["name"], "A");
}

TEST_F(BeansTest, SaveCreatesAndUpdatesNamedBeans) {
  auto created = beans::save_bean(db(), std::nullopt, info(" 花魁 "));
  ASSERT_TRUE(created) << created.error().display();
  // Spaces around a name are kept as entered; whitespace matters only when nothing else is left.
  EXPECT_EQ(created->info.name, " 花魁 ");
  EXPECT_EQ(created->created_at, created->updated_at);
  EXPECT_EQ(created->calibration, CalibrationState{});
  EXPECT_EQ(text("SELECT calibration FROM beans"), "{}");
  // The name is stored in its own column besides the info JSON, and both have to follow an update.
  EXPECT_EQ(text("SELECT name FROM beans"), " 花魁 ");

  BeanInfo changed = info("花魁 2");
  changed.density = 720;
  auto updated = beans::save_bean(db(), created->id, changed);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(updated->info, changed);
  EXPECT_EQ(updated->created_at, created->created_at);
  EXPECT_EQ(text("SELECT name FROM beans"), "花魁 2");

  // The last case mixes the full-width space U+3000 with a tab, so a check for ASCII spaces alone
  // would let it through.
  for (const char* blank : {"", "   ", "\u3000\t"}) {
    auto r = beans::save_bean(db(), created->id, info(blank));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(r.error().display(), "豆子名称不能为空");
    EXPECT_FALSE(beans::save_bean(db(), std::nullopt, info(blank)));
  }
  // Still one row: the update kept its id, and the refused creations inserted nothing.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM beans"), "1");
}

TEST_F(BeansTest, SaveRefusesMissingAndArchivedBeansWithoutWriting) {
  EXPECT_EQ(beans::save_bean(db(), std::string("nope"), info("X")).error().display(), "找不到豆子");

  const std::string b = bean("归档的");
  exec("UPDATE beans SET archived=1 WHERE id='" + b + "'");
  // Joining info and updated_at into one string lets a single comparison catch a change in either.
  const auto before = text("SELECT info || updated_at FROM beans WHERE id='" + b + "'");
  auto r = beans::save_bean(db(), b, info("改名"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "找不到豆子");
  EXPECT_EQ(text("SELECT info || updated_at FROM beans WHERE id='" + b + "'"), before);
  EXPECT_EQ(text("SELECT name FROM beans WHERE id='" + b + "'"), "归档的");
}

TEST_F(BeansTest, OneUnreadableBeanFailsTheWholeList) {
  const std::string good = bean("好的");
  const std::string bad = bean("坏的");
  for (const char* column : {"info", "calibration"}) {
    SCOPED_TRACE(column);
    exec(std::string("UPDATE beans SET ") + column + "='not json' WHERE id='" + bad + "'");
    auto list = beans::list_beans(db());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), AppError::Kind::Json);
    EXPECT_EQ(list.error().display().rfind("数据格式错误：", 0), 0u) << list.error().display();
    // The good bean cannot be fetched either while another bean's row is unreadable.
    EXPECT_FALSE(beans::get_bean(db(), good));
    // Both columns are repaired so that the next round breaks just one of them. It also shows that
    // info needs no more than a name to be readable.
    exec(std::string("UPDATE beans SET info='{\"name\":\"坏的\"}', calibration='{}' WHERE id='") + bad + "'");
  }
  EXPECT_TRUE(beans::list_beans(db()));
}

TEST_F(BeansTest, GreenPriceGoesToTheBeanAndItsCurrentLot) {
  const std::string b = bean("A");
  Lot older = lot(b, "2026-01-01", 1000, 60);
  Lot current = lot(b, "2026-02-01", 1000, 70);
  // Makes the newer lot current; with two full lots the older one would otherwise be chosen.
  exec("UPDATE beans SET current_lot='" + current.id + "' WHERE id='" + b + "'");

  ASSERT_TRUE(beans::set_green_price(db(), b, 90));
  EXPECT_EQ(text("SELECT CAST(green_price AS TEXT) FROM beans"), "90.0");
  EXPECT_EQ(stock::get_lot(db(), current.id)->price_per_kg, 90);
  // The older lot keeps 60, since a new price applies to the current lot and not to earlier
  // purchases.
  EXPECT_EQ(stock::get_lot(db(), older.id)->price_per_kg, 60);
  EXPECT_EQ(get(b).green_price, 90);

  // An empty price clears the bean and its current lot together. If the lot kept its 90, that
  // price would still win when the bean is read.
  ASSERT_TRUE(beans::set_green_price(db(), b, std::nullopt));
  EXPECT_EQ(text("SELECT green_price FROM beans"), std::nullopt);
  EXPECT_EQ(stock::get_lot(db(), current.id)->price_per_kg, std::nullopt);
  EXPECT_EQ(get(b).green_price, std::nullopt);

  const std::string no_lots = bean("B");
  ASSERT_TRUE(beans::set_green_price(db(), no_lots, 55));
  EXPECT_EQ(get(no_lots).green_price, 55);

  EXPECT_EQ(beans::set_green_price(db(), "nope", 1).error().display(), "找不到豆子");
}

TEST_F(BeansTest, GreenPriceIsAllOrNothing) {
  const std::string b = bean("A");
  Lot l = lot(b, "2026-01-01", 1000, 60);
  // The bean starts at 50, the lot at 60 and the new price is 90, so each value found later tells
  // where it came from.
  exec("UPDATE beans SET green_price=50 WHERE id='" + b + "'");
  // RAISE(FAIL) stops the statement but leaves earlier changes of the transaction in place, so a
  // bean price already written goes back to 50 only if the caller rolls back.
  exec("CREATE TRIGGER boom BEFORE UPDATE ON lots BEGIN SELECT RAISE(FAIL,'boom'); END");
  auto r = beans::set_green_price(db(), b, 90);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(text("SELECT CAST(green_price AS TEXT) FROM beans"), "50.0");
  EXPECT_EQ(stock::get_lot(db(), l.id)->price_per_kg, 60);
}

TEST_F(BeansTest, CalibrationIsStoredAndAMissingBeanIsNoError) {
  const std::string b = bean("A");
  CalibrationState state;
  state.flavor = FlavorStyle::sweet;
  state.targets[CalKind::charge_temp] = 205;
  state.bean_offsets[CalKind::power_maillard] = -5;
  ASSERT_TRUE(beans::set_bean_calibration(db(), b, state));
  EXPECT_EQ(get(b).calibration, state);

  // An unknown id is accepted without an error, unlike in save_bean and set_green_price, and the
  // check below shows that no row is created for it.
  ASSERT_TRUE(beans::set_bean_calibration(db(), "nope", state));
  EXPECT_EQ(text("SELECT group_concat(id) FROM beans"), b);
}

}  // namespace
}  // namespace zuvod
