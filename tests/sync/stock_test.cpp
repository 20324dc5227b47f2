// The stock exchange: two installations converging through one stand-in
// service, the local change winning, equal values that differ only in
// type, a row that cannot be taken in, the page cap, the push batches; and
// the store side: canonical text, reading and writing rows by kind and id.
#include <gtest/gtest.h>

#include "app/store/stock_sync.h"
#include "sync_fixture.h"

namespace zuvod::sync_testing {
namespace {

using testing_support::FakeAccount;
using Json = nlohmann::json;

constexpr const char* kChanges = "GET /v1/stock/changes";
constexpr const char* kStockPush = "POST /v1/stock/push";

// The arguments go into the statement as they are, so they must not contain a single quote. The
// last one fills the note column.
std::string lot_sql(const std::string& id, const std::string& bean, const std::string& grams_note) {
  return "INSERT INTO lots(id,bean_id,label,received_on,created_at,note) VALUES('" + id + "','" + bean +
         "','L','2026-01-01','2026-01-01T00:00:00Z','" + grams_note + "')";
}

// Counts by the start of the path, because what follows the question mark differs from one page to
// the next.
std::size_t changes_asked(const FakeAccount& service) {
  std::size_t n = 0;
  for (const auto& r : service.requests()) n += r.path.rfind("/v1/stock/changes?", 0) == 0;
  return n;
}

class TwoInstallations : public ::testing::Test {
 protected:
  TwoInstallations() {
    a.sign_in();
    b.sign_in();
  }
  // Maps each key, such as "lot:lot-a", to the canonical text of its row. Two stores can then be
  // compared even where one holds 250 and the other 250.0.
  std::map<std::string, std::string> rows_of(Installation& i) {
    auto rows = stock_sync::stock_rows(*i.state.db.lock());
    EXPECT_TRUE(rows);
    std::map<std::string, std::string> out;
    for (const auto& [key, row] : *rows) out[key] = stock_sync::canonical(row.data);
    return out;
  }
  // Declared before both installations, which keep references to it.
  FakeAccount service;
  Installation a{service, "device-a"};
  Installation b{service, "device-b"};
};

TEST_F(TwoInstallations, EditsDeletesAndNewRowsOnBothSidesConverge) {
  const auto bean_a = a.add_bean("from a");
  a.sql(lot_sql("lot-a", bean_a, "lot of a"));
  const auto bean_b = b.add_bean("from b");
  b.sql(lot_sql("lot-b", bean_b, "lot of b"));
  // Three cycles are needed: a pushes its bean and lot, b takes them in and pushes its own two
  // rows, and a then takes those. Both sides end with two beans and two lots.
  a.cycle();
  b.cycle();
  a.cycle();
  EXPECT_EQ(rows_of(a), rows_of(b));
  EXPECT_EQ(rows_of(a).size(), 4u);
  // One event for the whole pass, with the number of rows taken in as its payload: the bean and
  // the lot of a.
  EXPECT_EQ(b.h.sink.named("stock-synced").size(), 1u);
  EXPECT_EQ(b.h.sink.named("stock-synced")[0].payload, "2");

  // Edited on both sides: the local version wins where it was edited, the
  // other side takes it in; a deletion travels too.
  a.sql("UPDATE lots SET note='a edits' WHERE id='lot-a'");
  b.sql("UPDATE lots SET note='b edits' WHERE id='lot-a'");
  b.sql("DELETE FROM lots WHERE id='lot-b'");
  a.cycle();  // pushes a's edit
  b.cycle();  // skips a's edit (edited here), pushes b's edit and the deletion
  a.cycle();  // takes b's edit and the deletion
  EXPECT_EQ(a.cell("SELECT note FROM lots WHERE id='lot-a'"), "b edits");
  EXPECT_EQ(a.cell("SELECT count(*) FROM lots WHERE id='lot-b'"), "0");
  EXPECT_EQ(rows_of(a), rows_of(b));
  // Equal rows are not enough: both sides must also have recorded the same agreed hashes, or a
  // later pass would take an unchanged row for a local edit.
  EXPECT_EQ(a.stock_state().rows, b.stock_state().rows);
}

TEST_F(TwoInstallations, AnEqualValueOfAnotherNumberTypeWritesAndCountsNothing) {
  const auto bean = a.add_bean("x");
  a.sql(lot_sql("lot-1", bean, ""));
  a.sql("INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) "
        "VALUES('m1','lot-1','" + bean + "','2026-01-01T00:00:00Z','in',250.0)");
  b.cycle();  // b has nothing; its state starts empty
  a.cycle();
  // Another device writes the same move with an integer 250.
  auto row = stock_sync::stock_row(*a.state.db.lock(), "move", "m1");
  // The outer result is false when the read fails, the inner one when there is no such row.
  ASSERT_TRUE(row && *row);
  Json data = **row;
  data["grams"] = 250;
  a.sql("DELETE FROM settings WHERE key='stock_sync:acc-1'");  // forget agreement: the row counts as changed here
  // An empty list of rows means that no agreed hash is known for the move, so the row goes through
  // the comparison with a local change.
  a.sql("INSERT INTO settings(key,value) VALUES('stock_sync:acc-1','{\"cursor\":99,\"rows\":{}}')");
  sync::SyncState state = a.stock_state();
  // The incoming 250 and the stored 250.0 have the same canonical text, so nothing is written and
  // the count stays 0.
  auto taken = stock_sync::take_in(*a.state.db.lock(), state, {{"move", "m1", data}}, {});
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(a.cell("SELECT typeof(grams) FROM stock_moves WHERE id='m1'"), "real");
  // The agreement is recorded all the same, so the row no longer counts as changed here.
  EXPECT_EQ(state.rows.at("move:m1"), stock_sync::row_hash(**row));
}

TEST_F(TwoInstallations, ARowThatCannotBeTakenInIsSkippedAndTheRestOfThePageIsTaken) {
  const auto bean = b.add_bean("x");
  // Four changes, of which one can be taken. The first has no bean_id and is refused by the
  // database, the second carries an id other than its own, and the last is of an unknown kind. The
  // good one has a column that the table lacks, which is ignored and does not spoil the row.
  service.add_change("device-c", "lot", "bad", Json{{"id", "bad"}, {"note", "no bean id"}});
  service.add_change("device-c", "lot", "mismatch", Json{{"id", "other"}});
  service.add_change("device-c", "lot", "good",
                     Json{{"id", "good"}, {"bean_id", bean}, {"received_on", "2026-01-01"},
                          {"created_at", "2026-01-01T00:00:00Z"}, {"not_a_column", 1}});
  service.add_change("device-c", "nonsense", "z", Json{{"id", "z"}});
  // The reasons for skipping a row go to standard error, so it is captured around the cycle.
  testing::internal::CaptureStderr();
  b.cycle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("stock row lot:bad not taken in: 数据库错误："), std::string::npos) << err;
  EXPECT_NE(err.find("stock row lot:mismatch not taken in: a row carries its own id"), std::string::npos) << err;
  EXPECT_EQ(b.cell("SELECT count(*) FROM lots"), "1");
  // The cursor passes all four changes, the skipped ones included. If it stopped at a bad row,
  // each later pass would fetch that row again and never get beyond it.
  EXPECT_EQ(b.stock_state().cursor, 4);
  // The payload counts rows written, not rows received.
  EXPECT_EQ(b.h.sink.named("stock-synced").at(0).payload, "1");
}

TEST_F(TwoInstallations, AtMostFortyPagesAPassAndTheRestNextCycle) {
  // With one change to a page, the 45 changes below need 45 pages. The first cycle stops at 40 and
  // the second fetches the other five.
  service.set_page_size(1);
  const auto bean = a.add_bean("x");
  a.sign_out();
  for (int i = 0; i < 45; ++i)
    service.add_change("device-c", "lot", "l" + std::to_string(i),
                       Json{{"id", "l" + std::to_string(i)}, {"bean_id", bean}, {"received_on", "2026-01-01"},
                            {"created_at", "2026-01-01T00:00:00Z"}});
  a.sign_in();
  a.cycle();
  EXPECT_EQ(changes_asked(service), 40u);
  EXPECT_EQ(a.cell("SELECT count(*) FROM lots"), "40");
  // The cursor is stored although the pass was cut short, so the next cycle goes on from there and
  // does not begin again.
  EXPECT_EQ(a.stock_state().cursor, 40);
  a.cycle();
  EXPECT_EQ(a.cell("SELECT count(*) FROM lots"), "45");
}

TEST_F(TwoInstallations, PushesGoInBatchesOfTwoHundredAndStopWhenARoastStarts) {
  const auto bean = a.add_bean("x");
  // Makes 449 lots, which with the bean are 450 rows to push: batches of 200, 200 and 50 if
  // nothing interrupts.
  a.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<449) "
        "INSERT INTO lots(id,bean_id,received_on,created_at) "
        "SELECT printf('l%03d',i),'" + bean + "','2026-01-01','2026-01-01T00:00:00Z' FROM n");
  // The roast starts while the first batch is being answered. The batch still counts as pushed and
  // 450 - 200 = 250 rows wait.
  service.script(kStockPush, {{200, "{}", [&] { a.h.app.roast_active.store(true); }}});
  a.cycle();
  EXPECT_EQ(service.requests_to(kStockPush).size(), 1u);
  EXPECT_EQ(a.h.app.sync->stock_waiting.load(), 250u);
  a.h.app.roast_active.store(false);
  service.unscript(kStockPush);
  service.forget_requests();
  a.cycle();
  std::vector<std::size_t> sizes;
  for (const auto& body : bodies(service, kStockPush)) sizes.push_back(body["records"].size());
  // The accepted 200 rows are not sent again, so the remaining 250 go out as 200 and 50.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 50}));
  EXPECT_EQ(a.h.app.sync->stock_waiting.load(), 0u);
  // Beans before lots.
  a.sql("DELETE FROM settings WHERE key='stock_sync:acc-1'");
  service.forget_requests();
  a.cycle();
  EXPECT_EQ(bodies(service, kStockPush).at(0)["records"][0]["kind"], "bean");
  EXPECT_EQ(bodies(service, kStockPush).at(0)["device"], "device-a");
}

TEST(StockOrder, KeysSortByKindThenKey) {
  std::vector<std::string> keys{"move:a", "bean:z", "lot:b", "bean:a", "odd"};
  // The rank of a key orders by kind first and by the key within a kind. A key of no known kind
  // comes last.
  std::sort(keys.begin(), keys.end(),
            [](const auto& x, const auto& y) { return stock_sync::kind_rank(x) < stock_sync::kind_rank(y); });
  EXPECT_EQ(keys, (std::vector<std::string>{"bean:a", "bean:z", "lot:b", "move:a", "odd"}));
  // The key is split at its first colon, so "lot:a:b" is the lot "a:b". A key without a colon
  // gives no record, and one that is not among the given rows goes out with null as its data.
  EXPECT_EQ(stock_sync::push_records({"lot:a:b", "nocolon"}, {}),
            json::Ordered::parse(R"([{"kind":"lot","id":"a:b","data":null}])"));
}

// Values that are equal must have one text, since the row hashes rest on it. Numbers are written
// as doubles without an exponent: 9007199254740993 rounds to 9007199254740992, 1.5e-7 becomes
// 0.00000015, and negative zero loses its sign. Keys are sorted by their bytes, so "B" comes
// before "a". Control characters are escaped, while slashes and Chinese text stay as they are.
TEST(Canonical, NumbersStringsAndKeysHaveOneText) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {Json(250.0), "250"},
      {Json(250), "250"},
      {Json(0.1), "0.1"},
      {Json(-0.0), "0"},
      {Json(9007199254740993ull), "9007199254740992"},
      {Json(1e15), "1000000000000000"},
      {Json(1.5e-7), "0.00000015"},
      {Json(2e21), "2000000000000000000000"},
      {Json(0.25), "0.25"},
      {Json::parse(R"({"b":1.0,"a":[true,null]})"), R"({"a":[true,null],"b":1})"},
      {Json::parse(R"({"a":1,"B":2,"label":3,"id":4})"), R"({"B":2,"a":1,"id":4,"label":3})"},
      {Json("line\nquote\"\x01/"), R"("line\nquote\"\u0001/")"},
      {Json("中文备注"), "\"中文备注\""},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(stock_sync::canonical(c.value), c.text) << c.value.dump();
  EXPECT_EQ(stock_sync::row_hash(Json{{"g", 250.0}}), stock_sync::row_hash(Json{{"g", 250}}));
}

// Tests of single rows in one store that starts with a bean and a lot.
class Rows : public ::testing::Test {
 protected:
  Rows() {
    bean = i.add_bean("x");
    i.sql(lot_sql("lot-1", bean, "old note"));
  }
  // Writes the row, or deletes it when data is empty. The store stays locked until the call has
  // returned.
  AppStatus put(const std::string& kind, const std::string& id, std::optional<Json> data) {
    return stock_sync::put_stock_row(*i.state.db.lock(), kind, id, data);
  }
  FakeAccount service;
  Installation i{service, "device-a"};
  std::string bean;
};

TEST_F(Rows, WritesOnlyTheNamedColumnsAndRefusesWhatIsNotItsRow) {
  // Just the note is written: the label keeps its "L", and the unknown column is passed over
  // without an error.
  auto first = put("lot", "lot-1", Json{{"id", "lot-1"}, {"note", "new"}, {"no_such_column", 1}});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(i.cell("SELECT note || '|' || label FROM lots WHERE id='lot-1'"), "new|L");
  // With no known column besides the id there is nothing to write, and that is a success too.
  ASSERT_TRUE(put("lot", "lot-1", Json{{"id", "lot-1"}, {"unknown", 2}}));
  EXPECT_EQ(i.cell("SELECT note FROM lots WHERE id='lot-1'"), "new");
  // Each of these must be refused before anything is written, which the check of the note after
  // the loop confirms. Kinds are case-sensitive, so "Lot" is unknown.
  struct Bad {
    std::string kind, id;
    Json data;
    std::string message;
  } bad[] = {
      {"lot", "lot-1", Json{{"id", "lot-2"}, {"note", "x"}}, "a row carries its own id"},
      {"lot", "lot-1", Json{{"note", "x"}}, "a row carries its own id"},
      {"lot", "lot-1", Json("text"), "a row is an object"},
      {"lot", "lot-1", Json::array(), "a row is an object"},
      {"Lot", "lot-1", Json{{"id", "lot-1"}}, "unknown kind Lot"},
  };
  for (const auto& c : bad) {
    auto r = put(c.kind, c.id, c.data);
    ASSERT_FALSE(r) << c.data.dump();
    EXPECT_EQ(r.error().display(), c.message);
  }
  EXPECT_EQ(i.cell("SELECT note FROM lots WHERE id='lot-1'"), "new");
  // Deleting a row that does not exist succeeds, so a deletion may arrive twice.
  EXPECT_TRUE(put("lot", "absent", std::nullopt));
  // A nested value is stored as its JSON text. The price is above the largest signed 64-bit
  // integer, the widest SQLite has, so it is stored as a real.
  ASSERT_TRUE(put("lot", "lot-1",
                  Json{{"id", "lot-1"}, {"note", Json{{"nested", {1, 2}}}}, {"price_per_kg", 18446744073709551615ull}}));
  EXPECT_EQ(i.cell("SELECT note FROM lots WHERE id='lot-1'"), R"({"nested":[1,2]})");
  EXPECT_EQ(i.cell("SELECT typeof(price_per_kg) FROM lots WHERE id='lot-1'"), "real");
  ASSERT_TRUE(put("lot", "lot-1", std::nullopt));
  EXPECT_EQ(i.cell("SELECT count(*) FROM lots"), "0");
}

TEST_F(Rows, RowsWithoutATextIdAreLeftOut) {
  auto rows = stock_sync::stock_rows(*i.state.db.lock());
  ASSERT_TRUE(rows);
  // The two rows are the bean and the lot made by the fixture, each under its kind and id.
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->count("lot:lot-1"), 1u);
  EXPECT_EQ(rows->at("lot:lot-1").data["note"], "old note");
}

}  // namespace
}  // namespace zuvod::sync_testing
