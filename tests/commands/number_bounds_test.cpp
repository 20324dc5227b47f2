// test-label: store
// Every command that stores a number keeps to the bounds its restore takes
// back: a figure no roaster could mean (1e308 g, a price of 1e308) is refused
// with a message that quotes only sane numbers, a move that would take a
// lot's total past the bound too, and nothing of the refused call is stored;
// a sane figure is stored; and the store these commands wrote is backed up
// and restored by the program itself. A backup holding a figure past a bound
// is refused, naming its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/roast.h"
#include "app/store/bounds.h"
#include "data_fixture.h"

namespace zuvod {
namespace {

using data_testing::DataTest;
using json::Value;
namespace fs = std::filesystem;

// Puts the roast, bean and stock commands beside the data commands and has dropped roasts kept in
// the store, so each figure gets there the way the program writes it. The tests compare figures()
// before and after a call to see whether it stored anything, and send the store through backup and
// restore to see that the bounds on both sides agree.
class NumberBounds : public DataTest {
 protected:
  NumberBounds() {
    commands::bind_roast(d);
    commands::bind_beans(d);
    commands::bind_stock(d);
    commands::keep_roasts(h.app);
  }

  // A roast of `batch_g` on the bean, dropped and saved; its id.
  std::string drop_a_roast(const std::string& bean, int batch_g) {
    return drop_roast(fmt::format(R"({{"beanId":"{}","batchG":{}}})", bean, batch_g));
  }

  std::string add_lot(const std::string& bean, double grams) {
    const Value lot = ok("add_lot", fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-01"}},"receivedG":{}}})",
                                                bean, grams));
    // A reply without a lot gives "" here, as indexing it for an id would fail.
    return lot.is_object() ? lot["id"].get<std::string>() : "";
  }

  // Everything a figure could have been written into.
  std::vector<std::vector<std::string>> figures() {
    // Takes whole rows, not just the number columns, so a refused call that left a new lot or move
    // behind shows up too. Of the roasts only the outcome is read, the place of the weighed
    // result.
    std::vector<std::vector<std::string>> out;
    for (const char* sql :
         {"SELECT * FROM beans ORDER BY rowid", "SELECT * FROM lots ORDER BY rowid",
          "SELECT * FROM stock_moves ORDER BY rowid", "SELECT * FROM roasted_lots ORDER BY rowid",
          "SELECT * FROM roasted_moves ORDER BY rowid", "SELECT id, outcome FROM roasts ORDER BY rowid"})
      for (auto& row : rows(sql)) out.push_back(std::move(row));
    return out;
  }

  // The stock CSV as the page's export writes it.
  std::string stock_csv() {
    const fs::path file = home() / "stock.csv";
    // The dialog's answer must be in place before the command runs, because the export asks for
    // its file while running.
    answer({file.string()});
    ok("export_stock");
    return data_testing::read_file(file);
  }

  // The program's own backup of the store, restored, gives back every figure.
  void backup_restores_as_it_stands() {
    // Both lists are sorted, so the check is on what the rows hold and not on the order the
    // restore wrote them in. The figures are read before the restore replaces the store.
    std::vector<std::vector<std::string>> stored = figures();
    restore(backup("as-it-stands.db"));
    std::vector<std::vector<std::string>> restored = figures();
    std::sort(stored.begin(), stored.end());
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, stored);
  }

  fs::path backup(const std::string& name) {
    const fs::path file = home() / name;
    answer({file.string()});
    EXPECT_EQ(ok("backup_database"), file.string());
    return file;
  }
};

// The longest run of digits in `text`: a figure past the bounds shows as 300.
std::size_t longest_digits(const std::string& text) {
  // Any other character ends a run, a decimal point too: "10000000.1" counts as 8, while 1e308
  // written out in full has 309 digits.
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The cases share one store and run in order, so each starts from what the sane figures before it
// left. A new case needs a sane figure that differs from the value then stored, or the check that
// something changed fails: the outcome's 428 follows the 425 of add_roasted.
TEST_F(NumberBounds, EveryCommandThatStoresANumberRefusesOneNoRoasterCouldMeanAndItsBackupRestores) {
  const std::string bean = add_bean("Kenya AA");
  const std::string lot = add_lot(bean, 5000);
  const std::string roast = drop_a_roast(bean, 500);
  // Weighing the roast creates the roasted lot whose id the last case, count_roasted, needs.
  ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":430}})", roast));
  const std::string roasted = first("SELECT id FROM roasted_lots");
  ASSERT_FALSE(roasted.empty());

  const std::string grams = "{}最多填 10000000 g";
  // fmt::runtime is needed because the pattern is a variable and cannot be checked at compile
  // time.
  const auto past_grams = [&](const char* label) { return fmt::format(fmt::runtime(grams), label); };
  const struct {
    const char* command;
    // The figure is passed as text and pasted into the JSON, so the command receives exactly the
    // digits or exponent written in the table.
    std::function<std::string(const char* figure)> args;
    std::string refusal;  // of an absurd figure
    const char* sane;
    // Fits the bound of 10000000 that most cases share; a case with another limit, such as the
    // extra cost, gives its own value.
    const char* just_past = "10000000.1";
  } cases[] = {
      {"add_lot",
       [&](const char* g) {
         return fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-02"}},"receivedG":{}}})", bean, g);
       },
       past_grams("到货重量"), "10000000"},
      {"add_lot",
       [&](const char* price) {
         return fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-03","price_per_kg":{}}},"receivedG":100}})",
                            bean, price);
       },
       "单价最多填 10000000", "10000000"},
      {"add_lot",
       [&](const char* cost) {
         return fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-04","extra_cost":{}}},"receivedG":100}})",
                            bean, cost);
       },
       "杂费最多填 1000000000", "1000000000", "1000000000.1"},
      {"edit_lot",
       [&](const char* price) {
         return fmt::format(R"({{"id":"{}","lot":{{"received_on":"2024-06-01","price_per_kg":{}}}}})", lot, price);
       },
       "单价最多填 10000000", "95.5"},
      {"adjust_lot", [&](const char* g) { return fmt::format(R"({{"id":"{}","grams":{}}})", lot, g); },
       past_grams("调整重量"), "100"},
      {"adjust_lot", [&](const char* g) { return fmt::format(R"({{"id":"{}","grams":-{}}})", lot, g); },
       past_grams("调整重量"), "50"},
      {"count_lot", [&](const char* g) { return fmt::format(R"({{"id":"{}","leftG":{}}})", lot, g); },
       past_grams("盘点重量"), "4000"},
      {"count_lots", [&](const char* g) { return fmt::format(R"({{"counts":[{{"id":"{}","left_g":{}}}]}})", lot, g); },
       past_grams("盘点重量"), "3900"},
      {"set_bean_stock", [&](const char* g) { return fmt::format(R"({{"id":"{}","stockG":{}}})", bean, g); },
       past_grams("库存"), "6000"},
      {"save_bean",
       [&](const char* density) {
         // This refusal quotes the usual range and not the limit: 1200.1 must be refused with the
         // same words as 1e308.
         return fmt::format(R"({{"id":"{}","info":{{"name":"Kenya AA","density":{}}}}})", bean, density);
       },
       "密度填 g/L，一般在 600 到 850 之间", "720", "1200.1"},
      {"save_bean",
       [&](const char* moisture) {
         // The density is the sane 720 stored by the case before, so the moisture alone can cause
         // the refusal or the change.
         return fmt::format(R"({{"id":"{}","info":{{"name":"Kenya AA","density":720,"moisture":{}}}}})", bean, moisture);
       },
       "含水率填百分比，一般在 9% 到 13% 之间", "10.5", "30.1"},
      {"set_bean_price", [&](const char* price) { return fmt::format(R"({{"id":"{}","price":{}}})", bean, price); },
       "生豆单价最多填 10000000", "88"},
      {"set_low_stock", [&](const char* g) { return fmt::format(R"({{"beanId":"{}","lowG":{}}})", bean, g); },
       past_grams("提醒线"), "1000"},
      {"set_roasted_bean",
       [&](const char* g) { return fmt::format(R"({{"beanId":"{}","brew":"filter","minG":{}}})", bean, g); },
       past_grams("最低量"), "10000000"},
      {"add_roasted", [&](const char* g) { return fmt::format(R"({{"roastId":"{}","roastedG":{}}})", roast, g); },
       past_grams("出豆重量"), "425"},
      {"save_outcome",
       [&](const char* g) { return fmt::format(R"({{"id":"{}","outcome":{{"roasted_g":{},"notes":""}}}})", roast, g); },
       past_grams("出豆重量"), "428"},
      {"take_roasted",
       [&](const char* g) {
         return fmt::format(R"({{"beanId":"{}","grams":{},"reason":"sold","note":null,"lotId":null}})", bean, g);
       },
       past_grams("出库重量"), "20"},
      {"count_roasted", [&](const char* g) { return fmt::format(R"({{"id":"{}","leftG":{}}})", roasted, g); },
       past_grams("盘点重量"), "300"},
  };
  for (const auto& c : cases) {
    // The first two are finite doubles, below the largest of about 1.8e308, so they parse as
    // ordinary numbers and it takes a bound to refuse them. The third checks where that bound
    // lies.
    for (const char* absurd : {"1e308", "1.7e308", c.just_past}) {
      SCOPED_TRACE(fmt::format("{} with {}", c.command, absurd));
      const auto before = figures();
      EXPECT_EQ(refused(c.command, c.args(absurd)), c.refusal);
      EXPECT_EQ(figures(), before) << "nothing of a refused call is stored";
    }
    SCOPED_TRACE(fmt::format("{} with {}", c.command, c.sane));
    // Taken anew after the refusals, so the change seen below comes from the sane call alone.
    const auto before = figures();
    ok(c.command, c.args(c.sane));
    EXPECT_NE(figures(), before) << "a sane figure is stored";
  }

  const std::string csv = stock_csv();
  // Sums or products of huge doubles overflow to infinity, which would be printed as "inf".
  EXPECT_EQ(csv.find("inf"), std::string::npos) << csv;
  // The largest bound used above, 1000000000, has ten digits, so a longer run would be a figure
  // out of range.
  EXPECT_LE(longest_digits(csv), 10u) << csv;
  backup_restores_as_it_stands();
}

// A move within the bound is still refused when it would take a lot past it:
// a correction, an undo, a reweighing; taking away always passes.
TEST_F(NumberBounds, AMoveThatWouldTakeALotPastTheBoundIsRefusedAndTakingAwayPasses) {
  const std::string bean = add_bean("Kenya AA");
  const std::string lot = add_lot(bean, 5000);
  // 5000 + 9995000 is exactly the bound and passes on the next call; a tenth of a gram more does
  // not. The amount itself is below the limit for a single figure, so it is the total that refuses
  // it.
  EXPECT_EQ(refused("adjust_lot", fmt::format(R"({{"id":"{}","grams":9995000.1}})", lot)),
            "这一批生豆已有 5000 g，再加 9995000.1 g 就超过 10000000 g 了");
  EXPECT_EQ(ok("adjust_lot", fmt::format(R"({{"id":"{}","grams":9995000}})", lot))["left_g"], 10000000);

  // Taken down, counted back up to the bound: the undo of the take would pass it.
  ok("adjust_lot", fmt::format(R"({{"id":"{}","grams":-1000}})", lot));
  // The move is found by its amount, which no other move in this store has.
  const std::string take = first("SELECT id FROM stock_moves WHERE grams = -1000");
  // The lot stands at 9999000 g after the take, so this count adds 1000 g. Undoing the take would
  // add those 1000 g a second time.
  ok("count_lot", fmt::format(R"({{"id":"{}","leftG":10000000}})", lot));
  EXPECT_EQ(refused("undo_stock_move", fmt::format(R"({{"id":"{}"}})", take)),
            "这一批生豆已有 10000000 g，再加 1000 g 就超过 10000000 g 了");
  // Taking the full 10000000 g away is allowed and leaves the lot at zero.
  EXPECT_EQ(ok("adjust_lot", fmt::format(R"({{"id":"{}","grams":-10000000}})", lot))["left_g"], 0);

  const std::string roast = drop_a_roast(bean, 500);
  ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":430}})", roast));
  const std::string roasted = first("SELECT id FROM roasted_lots");
  ok("take_roasted", fmt::format(R"({{"beanId":"{}","grams":30,"reason":"sold","note":null,"lotId":null}})", bean));
  const std::string out = first("SELECT id FROM roasted_moves WHERE kind = 'out'");
  // 430 - 30 leaves 400 g, and the count lifts that to the bound, so giving back the 30 g taken
  // out would pass it.
  ok("count_roasted", fmt::format(R"({{"id":"{}","leftG":10000000}})", roasted));
  EXPECT_EQ(refused("undo_roasted_move", fmt::format(R"({{"id":"{}"}})", out)),
            "这一锅熟豆已有 10000000 g，再加 30 g 就超过 10000000 g 了");
  // Weighing again moves the lot by the difference from the last weight: 440 - 430 asks for 10 g
  // more than the full lot can take.
  EXPECT_EQ(refused("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":440}})", roast)),
            "这一锅熟豆已有 10000000 g，再加 10 g 就超过 10000000 g 了");
  // The lot's total is the sum of its moves, so this shows that neither refused call left a move
  // behind.
  EXPECT_EQ(first(fmt::format("SELECT SUM(grams) FROM roasted_moves WHERE lot_id = '{}'", roasted)), "10000000.0");
  EXPECT_EQ(first(fmt::format("SELECT json_extract(outcome, '$.roasted_g') FROM roasts WHERE id = '{}'", roast)),
            "430.0")
      << "a refused weighing keeps the weight it had";
  // A lower weight takes 10 g away, so it passes although the lot was full.
  ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":420}})", roast));

  backup_restores_as_it_stands();
}

TEST_F(NumberBounds, ABackupHoldingAFigurePastItsBoundIsRefusedNamingItsColumnAndOneAtTheBoundRestores) {
  const std::string bean = add_bean("Kenya AA");
  // The set-up gives each table changed below at least one row; an UPDATE on an empty table would
  // change nothing and the backup would be accepted.
  ok("add_lot", fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-01","price_per_kg":80,"extra_cost":5}},"receivedG":5000}})",
                            bean));
  ok("set_bean_price", fmt::format(R"({{"id":"{}","price":80}})", bean));
  ok("set_low_stock", fmt::format(R"({{"beanId":"{}","lowG":500}})", bean));
  ok("set_roasted_bean", fmt::format(R"({{"beanId":"{}","brew":"filter","minG":200}})", bean));
  const std::string roast = drop_a_roast(bean, 500);
  ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":430}})", roast));
  const fs::path good = backup("good.db");

  const struct {
    const char* table;
    const char* column;
    // The bounds have two sides: a roasted minimum of -0.1 is refused, and so is a move below
    // -20000000. The moves are held to 20000000 here, twice the weight a command accepts.
    const char* past;  // a value past the bound
    const char* at;    // the bound itself
  } cases[] = {
      {"beans", "green_price", "10000000.5", "10000000"},
      {"beans", "low_stock_g", "1e308", "10000000"},
      {"beans", "roasted_min_g", "-0.1", "10000000"},
      {"lots", "price_per_kg", "1e308", "10000000"},
      {"lots", "extra_cost", "1000000001", "1000000000"},
      {"stock_moves", "grams", "-20000000.1", "-20000000"},
      {"stock_moves", "short_g", "10000000.1", "10000000"},
      {"roasted_moves", "grams", "1.7e308", "20000000"},
  };
  // Taken once for all cases, which holds because each round ends by restoring the good backup.
  const auto before = figures();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}.{}", c.table, c.column));
    // The doubled braces survive this first formatting as a plain {}, which is filled later with
    // the value past the bound and then with the bound itself. Without a WHERE the statement
    // changes every row of the table.
    const std::string set = fmt::format("UPDATE {} SET {} = {{}};", c.table, c.column);
    answer({shaped(good, "past.db", fmt::format(fmt::runtime(set), c.past)).string()});
    EXPECT_EQ(refused("restore_database"),
              fmt::format("这个备份不能恢复：表 {} 的 {} 列有本程序不会写入的值", c.table, c.column));
    // The refused restore must leave the present store as it was, not half replaced.
    EXPECT_EQ(figures(), before);
    restore(shaped(good, "at.db", fmt::format(fmt::runtime(set), c.at)));
    // SQLite compares the numbers itself, so it does not matter whether the value reads back as
    // 10000000 or 10000000.0.
    EXPECT_EQ(first(fmt::format("SELECT MAX({}) = {} FROM {}", c.column, c.at, c.table)), "1");
    // The overviews must still answer when the rows they add up stand at their bounds.
    ok("stock_overview");
    ok("roasted_overview");
    // Back to the starting figures, so the next case's comparison with before holds.
    restore(good);
  }
}

}  // namespace
}  // namespace zuvod
