// test-label: stock
// The green-stock CSV text, byte for byte, from a small store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "app/data/stock_csv.h"
#include "app/store/beans.h"
#include "app/store/stock.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

// The helpers record a failure and hand back an empty string instead of stopping the test, because
// gtest's ASSERT macros return without a value and so cannot stand in a function that returns a
// string.
class StockCsvTest : public store_testing::StoreTest {
 protected:
  std::string bean(const std::string& name) {
    BeanInfo info;
    info.name = name;
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }
  std::string csv(bool english) {
    auto text = stock::stock_csv(db(), english);
    EXPECT_TRUE(text) << text.error().display();
    return text ? *text : std::string();
  }
};

// Each header ends in its own newline, as the expected text joins it straight to the rows. A lot
// row has thirteen cells, so an empty value must still keep its comma.
constexpr std::string_view kLotsZh =
    "豆子,批次,供应商,到货日期,到货 g,剩余 g,单价/kg,杂费,到手成本/kg,含水率 %,密度 g/L,归档,备注\n";
constexpr std::string_view kMovesZh = "时间,豆子,批次,类型,克,炉次,欠 g,已撤销,备注\n";

TEST_F(StockCsvTest, AnEmptyStockIsTheTwoHeadersAroundAnEmptyLine) {
  EXPECT_EQ(csv(false), std::string(kLotsZh) + "\n" + std::string(kMovesZh));
  EXPECT_EQ(csv(true),
            "bean,lot,supplier,received,received g,left g,price/kg,extra cost,cost/kg,moisture %,density g/L,closed,"
            "note\n\ntime,bean,lot,kind,grams,roast,short g,undone,note\n");
}

TEST_F(StockCsvTest, CellsAreQuotedOnlyWhereNeededAndNumbersArePlain) {
  const std::string b = bean("耶加, \"G1\"");
  const std::string hidden = bean("旧豆");

  LotInput first;
  first.label = "A";
  first.supplier = "Smith, \"Bros\"";
  first.received_on = "2024-01-10";
  // With no extra cost the landed cost equals the price, yet the row shows 12.125 as the price and
  // 12.13 as the cost: only the cost is rounded to two decimals.
  first.price_per_kg = 12.125;
  first.note = "line1\nline2";
  auto a = stock::add_lot(db(), b, first, 500);
  ASSERT_TRUE(a);

  LotInput second;
  second.label = "=SUM(A1)";
  second.received_on = "2024-02-01";
  second.price_per_kg = 80;
  // Spread over the 2 kg received, 40 adds 20 to the price of 80, which gives the 100 in the cost
  // cell.
  second.extra_cost = 40;
  second.moisture = 10.5;
  second.density = 700;
  second.note = "cr\ronly";
  auto c = stock::add_lot(db(), hidden, second, 2000);
  ASSERT_TRUE(c);
  ASSERT_TRUE(stock::adjust_lot(db(), a->id, -200, "-2 for sample"));
  // The -200 and its undo cancel out, so the 150.5 g draw inserted below leaves 349.5 of the 500
  // g.
  ASSERT_TRUE(stock::undo_move(db(), store_testing::cell(db(), "SELECT id FROM stock_moves WHERE kind='adjust'")));
  ASSERT_TRUE(stock::close_lot(db(), c->id));
  // Archiving empties the bean cell of the lot row, while the move rows still name the bean.
  exec(fmt::format("UPDATE beans SET archived=1 WHERE id='{}'", hidden));
  // Fixed times, each move a second apart in writing order, and a fixed roast.
  exec("UPDATE stock_moves SET created_at=printf('2024-03-01T00:00:%02dZ', rowid)");
  // Half an hour before midnight UTC: turned into the local day of a zone ahead of UTC this would
  // be 2024-03-03, but the row expects 2024-03-02.
  exec("UPDATE lots SET closed_at='2024-03-02T23:30:00Z' WHERE closed_at IS NOT NULL");
  // The move row shows this roast's number, 7, and not its id. The doubled braces are fmt's escape
  // for a literal {}.
  exec(fmt::format("INSERT INTO roasts(id,number,bean_id,created_at,batch_g,samples,events,controls,summary) "
                   "VALUES('r',7,'{}','2024-03-01T00:00:00Z',150.5,'[]','[]','[]','{{}}')",
                   b));
  // This must come after the UPDATE of created_at above, which would replace its time with one
  // made from its rowid.
  exec(fmt::format("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams,roast_id,short_g) VALUES('m','{}',"
                   "'{}','2024-03-01T00:00:09Z','roast',-150.5,'r',0.5)",
                   a->id, b));

  const std::string expected =
      std::string(kLotsZh) +
      "\"耶加, \"\"G1\"\"\",A,\"Smith, \"\"Bros\"\"\",2024-01-10,500,349.5,12.125,,12.13,,,,\"line1\nline2\"\n"
      ",'=SUM(A1),,2024-02-01,2000,0,80,40,100,10.5,700,2024-03-02,cr\ronly\n"
      "\n" +
      std::string(kMovesZh) +
      "2024-03-01T00:00:09Z,\"耶加, \"\"G1\"\"\",A,roast,-150.5,7,0.5,,\n"
      "2024-03-01T00:00:05Z,旧豆,'=SUM(A1),close,-2000,,,,\n"
      "2024-03-01T00:00:04Z,\"耶加, \"\"G1\"\"\",A,undo,200,,,,\n"
      "2024-03-01T00:00:03Z,\"耶加, \"\"G1\"\"\",A,adjust,-200,,,1,'-2 for sample\n"
      "2024-03-01T00:00:02Z,旧豆,'=SUM(A1),receive,2000,,,,\n"
      "2024-03-01T00:00:01Z,\"耶加, \"\"G1\"\"\",A,receive,500,,,,\n";
  const std::string zh = csv(false);
  EXPECT_EQ(zh, expected);
  // The languages differ only in the two header lines.
  std::string en = csv(true);
  const auto first_line = en.find('\n') + 1;
  const auto moves_header = en.find("time,bean,");
  // The later header is replaced first, since changing the front of the text would shift the
  // position found for it.
  en.replace(moves_header, en.find('\n', moves_header) + 1 - moves_header, kMovesZh);
  en.replace(0, first_line, kLotsZh);
  EXPECT_EQ(en, zh);
}

// The apostrophe guard looks at the first character only, so "a=b" stays as it is, and it is
// applied before quoting: "=a,b" gains the apostrophe inside its quotes. A lone carriage return
// does not cause quoting, a newline does.
TEST(StockCsvCell, QuotesAndFormulaGuard) {
  struct Case {
    std::string text, cell;
  };
  for (const auto& c : {Case{"plain", "plain"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                        Case{"two\nlines", "\"two\nlines\""}, Case{"cr\ronly", "cr\ronly"}, Case{"", ""},
                        Case{"=1+1", "'=1+1"}, Case{"+86 138", "'+86 138"}, Case{"-5", "'-5"},
                        Case{"@cmd", "'@cmd"}, Case{"=a,b", "\"'=a,b\""}, Case{"a=b", "a=b"}})
    EXPECT_EQ(stock::csv_cell(c.text), c.cell) << c.text;
}

}  // namespace
}  // namespace zuvod
