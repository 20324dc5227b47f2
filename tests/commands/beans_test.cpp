/*
 * Runs the bean and plan commands against a store and checks their JSON replies, their refusal
 * messages and, through direct SQL, what was written. Beans, lots and roasts come from helpers of
 * the shared fixture, while plans are put straight into the store, so the tests of save_plan start
 * from a known plan. Steps within a test build on each other: a setting or stock count written by
 * one changes what the next command returns. Refusals are usually followed by a look at the stored
 * rows or a count, to show that nothing changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/beans.h"
#include "app/commands/plans.h"
#include "app/store/plans.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;

std::string id_args(const std::string& id) { return json::Value{{"id", id}}.dump(); }

// A plan that passes every check; ops as given.
json::Value plan_with(json::Value ops) {
  // The marks rise in time from the turning point at 90 s to the drop at 600 s. A test that wants
  // a refusal changes single marks afterwards.
  auto plan = json::Value::parse(R"({"charge_temp":200,"tp":{"t":90,"bt":100},"yellow":{"t":300,"bt":150},
      "first_crack":{"t":480,"bt":196},"drop":{"t":600,"bt":205}})");
  plan["ops"] = std::move(ops);
  return plan;
}

class BeanRecordsTest : public RecordsTest {
 protected:
  // Stores the same plan as current and as base plan, so a later edit can be told from the
  // original. EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function with a result;
  // a failed insert gives an empty id.
  std::string add_plan(const std::string& bean_id, const std::string& note) {
    auto plan = json::from_value<Plan>(plan_with(json::Value::parse(R"([{"t":0,"power":80,"airflow":40}])")));
    EXPECT_TRUE(plan) << plan.error();
    auto record = plans::insert_plan(*state.db.lock(), bean_id, FlavorTarget{}, 300, *plan, *plan, note);
    EXPECT_TRUE(record) << record.error().display();
    return record ? record->id : std::string();
  }
};

TEST_F(BeanRecordsTest, BeanDetailHoldsTheBeanItsPlansItsNewestFiftyRoastsAndTheMachineOffsets) {
  const std::string bean = add_bean("耶加");
  const std::string other = add_bean("西达摩");
  add_plan(bean, "v1");
  add_plan(bean, "v2");
  add_plan(other, "other");
  std::vector<std::string> roasts;
  // day is really a count of minutes: 1 gives 00:01 and 60 gives 01:00, all on one date. The
  // roasts are thus added from oldest to newest.
  for (int day = 1; day <= 60; ++day)
    roasts.push_back(add_roast(bean, 200, fmt::format("2024-01-01T{:02}:{:02}:00Z", day / 60, day % 60)));
  // Newer than all the others, so it would come first in the list if roasts of another bean were
  // let in.
  add_roast(other, 200, "2024-02-01T00:00:00Z");

  const auto detail = ok("bean_detail", id_args(bean));
  EXPECT_EQ(detail["bean"]["id"], bean);
  EXPECT_EQ(detail["bean"]["roast_count"], 60);
  ASSERT_EQ(detail["plans"].size(), 2u);
  EXPECT_EQ(detail["plans"][0]["version"], 2);
  EXPECT_EQ(detail["plans"][1]["note"], "v1");
  ASSERT_EQ(detail["roasts"].size(), 50u);
  // Newest first: the last roast added, index 59, leads, and the fiftieth is index 10. The ten
  // oldest are cut off, though roast_count still says 60.
  EXPECT_EQ(detail["roasts"][0]["id"], roasts[59]);
  EXPECT_EQ(detail["roasts"][49]["id"], roasts[10]);
  EXPECT_EQ(detail["machine_offsets"], json::Value::object());

  // Parsed as Ordered so that the keys can be checked in the order the reply wrote them.
  const auto ordered = json::Ordered::parse(call("bean_detail", id_args(bean)).json);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bean", "plans", "roasts", "machine_offsets"}));

  ASSERT_TRUE(state.db.lock()->put_setting("machine_offsets", R"({"power_dev":2,"charge_temp":-1.5})"));
  // Stored with power_dev first and a whole 2, the offsets come back sorted by key and with 2.0,
  // so they are read and written anew, not passed through.
  EXPECT_NE(call("bean_detail", id_args(bean)).json.find(R"("machine_offsets":{"charge_temp":-1.5,"power_dev":2.0})"),
            std::string::npos);
  ASSERT_TRUE(state.db.lock()->put_setting("machine_offsets", "[]"));
  // An array is valid JSON but not a set of offsets; it makes the whole detail fail instead of
  // counting as no offsets.
  EXPECT_TRUE(refused("bean_detail", id_args(bean)).starts_with("数据格式错误："));

  EXPECT_EQ(refused("bean_detail", id_args("no-such-bean")), "找不到豆子");
  EXPECT_EQ(ok("archive_bean", id_args(bean)), json::Value());
  // Archiving hides the bean from the detail and the list alike. Archiving an unknown id is
  // accepted silently, unlike the other commands here.
  EXPECT_EQ(refused("bean_detail", id_args(bean)), "找不到豆子");
  EXPECT_EQ(ok("list_beans", "{}").size(), 1u);
  EXPECT_EQ(ok("archive_bean", id_args("no-such-bean")), json::Value());
}

TEST_F(BeanRecordsTest, BeanPriceIsSetClearedOrRefusedBeforeAnythingIsWritten) {
  const std::string bean = add_bean("耶加");
  // Doubled braces stand for single ones in a fmt pattern. The price goes in unquoted, so null can
  // be passed as well as a number.
  auto args = [&](const char* price) { return fmt::format(R"({{"id":"{}","price":{}}})", bean, price); };
  EXPECT_EQ(ok("set_bean_price", args("86.5"))["green_price"], 86.5);
  EXPECT_EQ(refused("set_bean_price", args("-1")), "生豆单价不能是负数");
  EXPECT_EQ(rows("SELECT green_price FROM beans").at(0).at(0), "86.5");
  // Zero is stored as no price, the same as null. A price of 12 is set before the null case so
  // that there is something to clear.
  EXPECT_TRUE(ok("set_bean_price", args("0"))["green_price"].is_null());
  ok("set_bean_price", args("12"));
  EXPECT_TRUE(ok("set_bean_price", args("null"))["green_price"].is_null());
  EXPECT_EQ(refused("set_bean_price", R"({"id":"no-such-bean","price":3})"), "找不到豆子");
}

TEST_F(BeanRecordsTest, BeanStockIsCountedOrItsKeepingStopped) {
  const std::string bean = add_bean("耶加");
  const std::string older = add_lot(bean, 1000, "2024-01-01");
  const std::string newer = add_lot(bean, 500, "2024-02-01");
  // The two lots hold 1500 g together, the stock from which the counts below are measured.
  auto args = [&](const char* grams) { return fmt::format(R"({{"id":"{}","stockG":{}}})", bean, grams); };

  EXPECT_EQ(refused("set_bean_stock", args("-1")), "库存要填 0 或更大的数");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM stock_moves WHERE kind='count'").at(0).at(0), "0");

  // A shortfall is taken from the lots in draw order, the current lot first.
  EXPECT_EQ(ok("set_bean_stock", args("1300"))["stock_g"], 1300);
  // 1500 g down to 1300 g is a shortfall of 200 g, which the older lot covers alone, so there is a
  // single move.
  EXPECT_EQ(rows("SELECT lot_id, grams FROM stock_moves WHERE kind='count'"),
            (std::vector<std::vector<std::string>>{{older, "-200.0"}}));
  // A gain goes onto the first lot.
  EXPECT_EQ(ok("set_bean_stock", args("1500.04"))["stock_g"], 1500);
  // Zero is a counted stock and keeps the lots open; only null ends the keeping, closes every lot
  // and makes stock_g null.
  EXPECT_EQ(ok("set_bean_stock", args("0"))["stock_g"], 0);

  const auto stopped = ok("set_bean_stock", args("null"));
  EXPECT_TRUE(stopped["stock_g"].is_null());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM lots WHERE closed_at IS NULL").at(0).at(0), "0");
  (void)newer;

  // Without an open lot a count starts the keeping again with a new lot.
  EXPECT_EQ(ok("set_bean_stock", args("250"))["stock_g"], 250);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM lots WHERE closed_at IS NULL").at(0).at(0), "1");
  EXPECT_EQ(refused("set_bean_stock", R"({"id":"no-such-bean","stockG":1})"), "找不到豆子");
}

TEST_F(BeanRecordsTest, SaveBeanCreatesOrReplacesAndRefusesABlankName) {
  // A name of blanks alone counts as empty. The final count of one bean shows that this refusal
  // created nothing.
  EXPECT_EQ(refused("save_bean", R"({"id":null,"info":{"name":"  "}})"), "豆子名称不能为空");
  const auto made = ok("save_bean", R"({"id":null,"info":{"name":"耶加","origin":"埃塞"}})");
  EXPECT_EQ(made["info"]["origin"], "埃塞");
  EXPECT_EQ(made["calibration"]["targets"], json::Value::object());
  // With an id the bean is replaced in place and keeps that id; a null id makes a new one.
  const auto changed = ok("save_bean", json::Value{{"id", made["id"]}, {"info", {{"name", "耶加雪菲"}}}}.dump());
  EXPECT_EQ(changed["id"], made["id"]);
  EXPECT_EQ(changed["info"]["name"], "耶加雪菲");
  EXPECT_EQ(refused("save_bean", R"({"id":"no-such-bean","info":{"name":"x"}})"), "找不到豆子");
  EXPECT_EQ(ok("list_beans", "{}").size(), 1u);
}

TEST_F(BeanRecordsTest, SavePlanSortsChecksFitsTheDrumAndMarksTheNoteOnce) {
  const std::string bean = add_bean("耶加");
  const std::string plan = add_plan(bean, "AI 方案");
  // Uses call, not ok, because the same helper serves saves that succeed and saves that are
  // refused.
  auto save = [&](const std::string& id, json::Value body) {
    return call("save_plan", json::Value{{"id", id}, {"plan", std::move(body)}}.dump());
  };
  const auto ops = json::Value::parse(R"([{"t":300,"power":60,"airflow":50,"drum":11},
      {"t":0,"power":80,"airflow":40,"drum":6.3},{"t":120,"power":70,"airflow":45}])");

  // Drum disabled (the default machine): every drum value goes.
  auto first = save(plan, plan_with(ops));
  ASSERT_TRUE(first.ok) << first.json;
  auto stored = json::Value::parse(first.json);
  EXPECT_EQ(stored["note"], "人工修改");
  ASSERT_EQ(stored["plan"]["ops"].size(), 3u);
  EXPECT_EQ(stored["plan"]["ops"][0]["t"], 0);
  EXPECT_EQ(stored["plan"]["ops"][2]["t"], 300);
  for (const auto& op : stored["plan"]["ops"]) EXPECT_FALSE(op.contains("drum"));
  // The base plan still has its one original op, so saving changes only the current plan.
  EXPECT_EQ(stored["base_plan"]["ops"].size(), 1u);

  // Drum enabled: kept, carried on, snapped and held to the maximum.
  ASSERT_TRUE(state.db.lock()->put_setting(
      "machine", R"({"name":"a","capacity_g":1000,"default_batch_g":300,"device":"sim","sim_heat_bias":1,
                    "ror_window":30,"drum":{"enabled":true,"max":10,"step":0.5,"usual":7.5}})"));
  stored = json::Value::parse(save(plan, plan_with(ops)).json);
  std::vector<double> drums;
  for (const auto& op : stored["plan"]["ops"]) drums.push_back(op["drum"]);
  // In time order: 6.3 is snapped to the step of 0.5 and becomes 6.5, the op at 120 s has no drum
  // value and takes over 6.5, and 11 is held to the maximum of 10.
  EXPECT_EQ(drums, (std::vector<double>{6.5, 6.5, 10}));
  EXPECT_EQ(stored["note"], "人工修改");

  // A note that already says so is left whole.
  const std::string edited = add_plan(bean, "按当前批次修正；人工修改");
  EXPECT_EQ(json::Value::parse(save(edited, plan_with(ops)).json)["note"], "按当前批次修正；人工修改");

  // Two failed checks, joined; nothing stored.
  auto bad = plan_with(ops);
  bad["tp"]["t"] = 10;
  bad["drop"]["t"] = 2000;
  // Taken before the refused save and compared after it, covering the plans and notes of every
  // stored plan.
  const auto before = rows("SELECT plan, note FROM plans ORDER BY rowid");
  auto refused_plan = save(plan, bad);
  EXPECT_FALSE(refused_plan.ok);
  const std::string message = json::Value::parse(refused_plan.json);
  // The separator appears only when several messages are joined, so finding it shows that checking
  // does not stop at the first failure.
  EXPECT_NE(message.find("；"), std::string::npos) << message;
  EXPECT_EQ(rows("SELECT plan, note FROM plans ORDER BY rowid"), before);

  EXPECT_EQ(json::Value::parse(save("no-such-plan", plan_with(ops)).json), "找不到方案");
  EXPECT_EQ(refused("get_plan", id_args("no-such-plan")), "找不到方案");
  EXPECT_EQ(ok("get_plan", id_args(plan))["id"], plan);
}

}  // namespace
}  // namespace zuvod
