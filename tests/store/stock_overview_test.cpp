// test-label: stock
// The green-stock overview: its alerts at their thresholds worked out from
// given facts, and the facts read from a real store file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/store/beans.h"
#include "app/store/stock.h"
#include "app/store/stock_overview.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

// A fixed present, handed to the pure overview builder as facts.now, so spans counted back from it
// come out the same on each run. The tests that read a store file do not use it.
const system_clock::time_point kNow = system_clock::time_point(std::chrono::seconds(1'800'000'000));

// No closed_at is set, so the lot counts as open. Its age is given outright instead of being
// worked out from received_on, which lets a case sit exactly on the age limit whatever kNow is.
Lot open_lot(const std::string& id, double left_g, std::optional<std::int64_t> age = 10,
             std::optional<double> cost = std::nullopt) {
  Lot lot;
  lot.id = id;
  lot.bean_id = "b";
  lot.received_on = "2026-01-01";
  lot.left_g = left_g;
  lot.age_days = age;
  lot.cost_per_kg = cost;
  return lot;
}

// One row is one bean "b" with its lots. An empty batch_g means no usual batch is known, an empty
// low_g that no reminder line is set. The expected alerts are compared as a whole list, so their
// order counts too. Each holds a kind, a lot id for "old" only, and the figure behind it: grams,
// weeks or days.
struct AlertCase {
  std::string what;
  std::vector<Lot> lots;
  std::optional<double> batch_g;
  std::optional<double> low_g;
  double used_g = 0;  // over the whole window
  std::vector<stock::Alert> alerts;
};

TEST(StockAlerts, EachAlertAtItsThreshold) {
  // The limits come in pairs, one case on each side. Stock is out at 0.5 g or less, or when it
  // cannot fill the usual batch (400 < 500). The low line and the three weeks are strict, so 700 g
  // at a line of 700 raises nothing. A lot is old from 181 days, and only while it holds more than
  // 0.5 g. Low looks at the bean's total: 100 + 100 = 200 is below 300.
  const std::vector<AlertCase> cases = {
      {"0.5 g is out", {open_lot("l", 0.5)}, std::nullopt, std::nullopt, 0, {{"out", std::nullopt, 0.5}}},
      {"0.6 g without a batch", {open_lot("l", 0.6)}, std::nullopt, std::nullopt, 0, {}},
      {"below the usual batch", {open_lot("l", 400)}, 500, std::nullopt, 0, {{"out", std::nullopt, 400}}},
      {"below the line", {open_lot("l", 600)}, 500, 700, 0, {{"low", std::nullopt, 600}}},
      {"at the line", {open_lot("l", 700)}, 500, 700, 0, {}},
      // 3000/7 g over 30 days is 100 g a week.
      {"2.9 weeks left", {open_lot("l", 290)}, std::nullopt, std::nullopt, 3000.0 / 7, {{"soon", std::nullopt, 2.9}}},
      {"3.0 weeks left", {open_lot("l", 300)}, std::nullopt, std::nullopt, 3000.0 / 7, {}},
      {"out never with low or soon", {open_lot("l", 0.4)}, std::nullopt, 700, 3000.0 / 7,
       {{"out", std::nullopt, 0.4}}},
      {"181 days old", {open_lot("l", 0.6, 181)}, std::nullopt, std::nullopt, 0, {{"old", "l", 181}}},
      {"180 days old", {open_lot("l", 0.6, 180)}, std::nullopt, std::nullopt, 0, {}},
      {"old but holding 0.5 g", {open_lot("l", 0.5, 181)}, std::nullopt, std::nullopt, 0, {{"out", std::nullopt, 0.5}}},
      {"no readable date", {open_lot("l", 0.6, std::nullopt)}, std::nullopt, std::nullopt, 0, {}},
      {"old alongside low", {open_lot("l", 100, 200), open_lot("m", 100, 190)}, std::nullopt, 300, 0,
       {{"low", std::nullopt, 200}, {"old", "l", 200}, {"old", "m", 190}}},
  };
  for (const auto& c : cases) {
    stock::StockFacts facts;
    facts.now = kNow;
    Bean bean;
    bean.id = "b";
    bean.low_stock_g = c.low_g;
    facts.beans = {bean};
    facts.lots = c.lots;
    facts.usual_batch["b"] = c.batch_g;
    // With no first draw given, the use is spread over the full thirty days: 3000/7 g / 30 * 7 =
    // 100 g a week, so 290 g lasts 2.9 weeks.
    facts.use["b"] = {c.used_g, std::nullopt};
    const auto overview = stock::build_stock_overview(facts);
    // Must stop the test here, since the next line indexes the first bean and would read past an
    // empty list.
    ASSERT_EQ(overview.beans.size(), 1u) << c.what;
    EXPECT_EQ(overview.beans[0].alerts, c.alerts) << c.what;
    // The overview's own figure is a count, not a list. With a single bean it has to equal the
    // length of that bean's list.
    EXPECT_EQ(overview.alerts, c.alerts.size()) << c.what;
  }
}

TEST(StockAlerts, WeeklyUseSpansFromTheFirstDrawBetweenOneWeekAndThirtyDays) {
  // A first draw 48 hours ago is stretched to a full week, so 100 g used means 100 g a week and
  // 700 g lasts 7.0 weeks. At 245 hours the real span is used: about 68.6 g a week, hence 10.2
  // weeks after rounding to one decimal. With nothing used there is no rate to divide by, and
  // weeks_left stays empty.
  struct Case {
    hours first_ago;
    double used;
    std::optional<double> weeks_left;
  };
  // 700 g on hand. 10 days 5 hours: 245 h / 24 = 10.208 days.
  for (const Case& c : {Case{hours(48), 100, 7.0}, Case{hours(245), 100, std::round(700 / (100 / (245.0 / 24) * 7) * 10) / 10},
                        Case{hours(24 * 29), 0, std::nullopt}}) {
    stock::StockFacts facts;
    facts.now = kNow;
    Bean bean;
    bean.id = "b";
    facts.beans = {bean};
    facts.lots = {open_lot("l", 700)};
    facts.use["b"] = {c.used, db::rfc3339(kNow - c.first_ago)};
    // Taken as a copy because the overview is a temporary that is gone after this statement; a
    // reference into its beans would dangle.
    const auto line = stock::build_stock_overview(facts).beans.at(0);
    EXPECT_EQ(line.weeks_left, c.weeks_left) << c.first_ago.count();
  }
}

// The beans go in as closed, big, alerted, small, an order that differs from the expected one, so
// passing needs a real sort. The alerted bean holds just 0.2 g yet comes before 900 g, which shows
// that alerts outrank stock among open beans.
TEST(StockAlerts, LinesOrderedOpenThenAlertedThenLargerStock) {
  stock::StockFacts facts;
  facts.now = kNow;
  for (const char* id : {"closed", "big", "alerted", "small"}) {
    Bean bean;
    bean.id = id;
    facts.beans.push_back(bean);
  }
  // Reuses open_lot, then moves the lot to the wanted bean. Setting closed_at is what closes it;
  // the timestamp's value plays no part in the checks.
  auto lot_of = [](const std::string& bean, double left, bool open = true) {
    Lot l = open_lot(bean + "-lot", left);
    l.bean_id = bean;
    if (!open) l.closed_at = "2026-01-02T00:00:00Z";
    return l;
  };
  facts.lots = {lot_of("closed", 0, false), lot_of("big", 900), lot_of("alerted", 0.2), lot_of("small", 100)};
  const auto overview = stock::build_stock_overview(facts);
  std::vector<std::string> order;
  for (const auto& line : overview.beans) order.push_back(line.bean_id);
  EXPECT_EQ(order, (std::vector<std::string>{"alerted", "big", "small", "closed"}));
  // Nothing here marks the bean itself as archived: its line gets the mark because its one lot is
  // closed. For the same reason 0 g raises no "out" alert.
  EXPECT_TRUE(overview.beans.back().archived);
  EXPECT_TRUE(overview.beans.back().alerts.empty());
  EXPECT_EQ(overview.total_g, 1000.2);
}

class OverviewStoreTest : public store_testing::StoreTest {
 protected:
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void. After a
  // failure the helper returns an empty id and the test carries on.
  std::string bean(const std::string& name) {
    BeanInfo info;
    info.name = name;
    info.origin = "埃塞俄比亚";
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }
  std::string lot(const std::string& bean_id, double grams, std::optional<double> price, const std::string& supplier,
                  const std::string& received_on = "2024-01-10") {
    LotInput in;
    in.received_on = received_on;
    in.price_per_kg = price;
    in.supplier = supplier;
    auto l = stock::add_lot(db(), bean_id, in, grams);
    EXPECT_TRUE(l) << l.error().display();
    return l ? l->id : std::string();
  }
};

TEST_F(OverviewStoreTest, FiguresComeFromTheLedger) {
  const std::string b = bean("耶加");
  const std::string priced = lot(b, 1000, 80, "甲");
  lot(b, 250, std::nullopt, "乙", "2024-02-01");
  // Closed straight away, this lot is missing from line.lots, but its date still becomes
  // last_received_on.
  const std::string gone = lot(b, 0, std::nullopt, "甲", "2024-03-01");
  ASSERT_TRUE(stock::close_lot(db(), gone));
  ASSERT_TRUE(stock::take_for_roast(db(), b, std::string("r"), 300));
  // An old draw outside the window and an undone one count nowhere.
  ASSERT_TRUE(stock::take_for_roast(db(), b, std::string("old"), 50));
  // take_for_roast accepts no time, so the draw is backdated in the table. It still lowers the
  // stock by 50 g; only the thirty-day use leaves it out.
  exec("UPDATE stock_moves SET created_at='2020-01-01T00:00:00Z' WHERE roast_id='old'");
  ASSERT_TRUE(stock::take_for_roast(db(), b, std::string("undone"), 25));
  ASSERT_TRUE(stock::return_roast(db(), "undone"));
  // Neither this bean nor the archived one has a lot, and neither gets a line, so the overview
  // holds one bean.
  const std::string unused = bean("没有批次");
  exec(fmt::format("UPDATE beans SET archived=1 WHERE id='{}'", bean("归档")));

  auto overview = stock::stock_overview(db());
  ASSERT_TRUE(overview) << overview.error().display();
  ASSERT_EQ(overview->beans.size(), 1u);
  const auto& line = overview->beans[0];
  // "甲" supplied two lots but is listed once.
  EXPECT_EQ(line.suppliers, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(line.last_received_on, std::optional<std::string>("2024-03-01"));
  EXPECT_EQ(line.lots.size(), 2u);
  EXPECT_EQ(line.stock_g, 900);     // 1000 - 300 - 50, and 250
  EXPECT_EQ(line.used_30d_g, 300);  // within the window, not undone
  EXPECT_EQ(line.value, std::optional<double>(52));  // 650 g at 80 per kg
  // The 250 g lot has no price, so it is left out of the value and reported here instead of being
  // counted as worth nothing.
  EXPECT_EQ(overview->unpriced_g, 250);
  EXPECT_EQ(overview->total_value, std::optional<double>(52));
  EXPECT_EQ(line.batch_g, std::nullopt);  // no plan, roast or stored machine profile
  (void)unused;
  (void)priced;

  // The usual batch: a stored machine profile, then a roast's batch.
  for (const auto& [machine, batch] : std::vector<std::pair<std::string, std::optional<double>>>{
           {R"({"default_batch_g":0})", std::nullopt}, {R"({"default_batch_g":450})", 450}, {"not json", std::nullopt}}) {
    // A batch of 0 counts as no batch, and a profile that is not JSON gives an empty answer, not
    // an error.
    ASSERT_TRUE(db().put_setting("machine", machine));
    EXPECT_EQ(*stock::usual_batch_g(db(), b), batch) << machine;
  }
  // The stored profile is still "not json" at this point, so the 380 below can only come from this
  // roast. The doubled braces are fmt's escape for a literal {}.
  exec(fmt::format("INSERT INTO roasts(id,number,bean_id,created_at,batch_g,samples,events,controls,summary) "
                   "VALUES('x',1,'{}','2024-01-01T00:00:00Z',380,'[]','[]','[]','{{}}')",
                   b));
  EXPECT_EQ(*stock::usual_batch_g(db(), b), std::optional<double>(380));
  auto again = stock::stock_overview(db());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->beans[0].batches_left, std::optional<std::int64_t>(2));  // 900 / 380
}

TEST_F(OverviewStoreTest, TheTwoBeanSettings) {
  const std::string b = bean("A");
  const std::string other = bean("B");
  const std::string mine = lot(b, 100, std::nullopt, "");
  const std::string theirs = lot(other, 100, std::nullopt, "");
  const std::string closed = lot(b, 0, std::nullopt, "", "2024-05-01");
  ASSERT_TRUE(stock::close_lot(db(), closed));

  struct LowCase {
    std::optional<double> low;
    std::string stored_or_error;
  };
  for (const auto& c : {LowCase{12.25, "12.3"}, LowCase{0, "NULL"}, LowCase{std::nullopt, "NULL"},
                        LowCase{-1, "提醒线要填 0 或更大的数"}, LowCase{NAN, "提醒线要填 0 或更大的数"},
                        LowCase{INFINITY, "提醒线要填 0 或更大的数"}}) {
    // Each pass starts from 99, so a NULL read afterwards was written by this call and is not left
    // over from the pass before.
    exec(fmt::format("UPDATE beans SET low_stock_g=99 WHERE id='{}'", b));
    auto done = stock::set_low_stock(db(), b, c.low);
    const std::string stored = store_testing::cell(db(), fmt::format("SELECT low_stock_g FROM beans WHERE id='{}'", b));
    // One comparison serves both outcomes: the stored text on success, the message on failure.
    // 12.25 is stored as 12.3, and both 0 and no value clear the line to NULL.
    EXPECT_EQ(done ? stored : done.error().display(), c.stored_or_error);
  }
  EXPECT_EQ(stock::set_low_stock(db(), "nope", 5).error().display(), "找不到豆子");

  // Another bean's lot and a closed lot of this bean get the same refusal, while an id that
  // matches no lot has its own message.
  EXPECT_EQ(stock::set_current_lot(db(), b, theirs).error().display(), "只能选这个豆子还没归档的批次");
  EXPECT_EQ(stock::set_current_lot(db(), b, closed).error().display(), "只能选这个豆子还没归档的批次");
  EXPECT_EQ(stock::set_current_lot(db(), b, std::string("nope")).error().display(), "找不到这一批生豆");
  ASSERT_TRUE(stock::set_current_lot(db(), b, mine));
  EXPECT_EQ(store_testing::cell(db(), fmt::format("SELECT current_lot FROM beans WHERE id='{}'", b)), mine);
  ASSERT_TRUE(stock::set_current_lot(db(), b, std::nullopt));
  EXPECT_EQ(store_testing::cell(db(), fmt::format("SELECT COALESCE(current_lot,'none') FROM beans WHERE id='{}'", b)),
            "none");
}

}  // namespace
}  // namespace zuvod
