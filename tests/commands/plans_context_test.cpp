// What the AI prompts are told about a bean's plans and roasts: the plan's
// key figures, the plan request's context, the roast history entries and the
// lot a roast drew on, read from a real SQLite file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/planning/history.h"
#include "app/planning/plan_keys.h"
#include "app/planning/prompt_context.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

using json::Value;
using store_testing::StoreTest;

// JSON has no way to write NaN; the tests use this value to check that it comes out as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// First crack at 480 and drop at 600 give round figures: 120 seconds of development, 20 % of the
// roast. The first step has no drum speed and the second has 7.5, so both forms get written. The
// rationale is there to prove that it stays out of the prompt.
Plan small_plan() {
  Plan p;
  p.charge_temp = 200;
  p.tp = {90, 95};
  p.yellow = {240, 155};
  p.first_crack = {480, 196};
  p.drop = {600, 206.5};
  p.ops = {{0, 80, 30, std::nullopt, "入豆", 1, 2, 3}, {480, 95, 50, 7.5, "", 0, 0, 0}};
  p.rationale = {"不进提示"};
  p.source = "rules";
  return p;
}

// ---- plan key figures ----

TEST(PlanKeys, WrittenInByteOrderWithNonFiniteAsNull) {
  Plan p = small_plan();
  p.charge_temp = kNaN;
  // An unset drum is left out of its step while an empty note is kept. The three trailing numbers
  // of a step, the rationale and the source don't appear at all.
  EXPECT_EQ(json::dump(planning::plan_keys(p)),
            R"({"charge_temp":null,"dev_time":120.0,"drop":{"bt":206.5,"t":600.0},"dtr_pct":20.0,)"
            R"("first_crack":{"bt":196.0,"t":480.0},"ops":[{"airflow":30.0,"note":"入豆","power":80.0,"t":0.0},)"
            R"({"airflow":50.0,"drum":7.5,"note":"","power":95.0,"t":480.0}],"tp":{"bt":95.0,"t":90.0},)"
            R"("yellow":{"bt":155.0,"t":240.0}})");
}

TEST(PlanKeys, DevelopmentTimeAndShare) {
  struct Case {
    double first_crack, drop, dev_time, dtr_pct;
  };
  // Development time is drop minus first crack, and the share is that over the drop time, rounded
  // to one decimal: 130 / 630 gives 20.6 and 151 / 601 gives 25.1. A drop at 0 gives a share of 0
  // instead of a division by zero, while the time still comes out as -480.
  for (const Case& c : std::vector<Case>{{480, 600, 120, 20}, {500, 630, 130, 20.6}, {480, 0, -480, 0},
                                         {450, 601, 151, 25.1}}) {
    Plan p = small_plan();
    p.first_crack.t = c.first_crack;
    p.drop.t = c.drop;
    const Value keys = planning::plan_keys(p);
    EXPECT_EQ(keys["dev_time"].get<double>(), c.dev_time) << c.first_crack << "/" << c.drop;
    EXPECT_EQ(keys["dtr_pct"].get<double>(), c.dtr_pct) << c.first_crack << "/" << c.drop;
  }
}

TEST(SummaryDelta, FirstEntryOfTheKeyDecides) {
  struct Case {
    const char* summary;
    std::optional<double> dev_t;
  };
  // The search stops at the first entry with the key, even when its delta is unusable: null
  // followed by 4 gives nothing. Entries that aren't objects or lack a key are passed over, a
  // delta given as text doesn't count, and a summary or a deltas value of the wrong shape gives
  // nothing rather than an error.
  const std::vector<Case> cases = {
      {R"({"deltas":[{"key":"drop_bt","delta":2},{"key":"dev_t","delta":-12.5}]})", -12.5},
      {R"({"deltas":[{"key":"dev_t","delta":7}]})", 7},
      {R"({"deltas":[{"key":"dev_t","delta":null},{"key":"dev_t","delta":4}]})", std::nullopt},
      {R"({"deltas":[3,{"delta":1},{"key":"dev_t","delta":"5"}]})", std::nullopt},
      {R"({"deltas":{"key":"dev_t","delta":5}})", std::nullopt},
      {R"({"tp":null})", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(planning::summary_delta(Value::parse(c.summary), "dev_t"), c.dev_t) << c.summary;
  // The first case holds both keys, so one summary shows that each fact is taken from its own
  // entry.
  const auto facts = planning::roast_facts(Value::parse(cases[0].summary));
  EXPECT_EQ(facts.dev_t, -12.5);
  EXPECT_EQ(facts.drop_bt, 2);
}

// ---- the plan request's context ----

TEST(PlanContext, TopLevelInFieldOrderNestedObjectsSorted) {
  MachineProfile m;
  m.capacity_g = kNaN;
  CalibrationState cal;
  // Listed out of order on purpose; the expected text further down has them sorted by key.
  cal.targets = {{CalKind::drying_time, 89.5}, {CalKind::charge_temp, 198}, {CalKind::dev_time, -30},
                 {CalKind::maillard_time, 600}, {CalKind::drop_temp, 204.5}};
  const auto ctx = planning::plan_context(m, BeanInfo{"Yirga", "ET", "水洗", "", "", 760, std::nullopt, ""},
                                          FlavorTarget{FlavorStyle::balanced, ""}, cal, {Value{{"roast", "#1"}}}, 600);
  // Top-level order can be seen in the written text alone, because the parsed Value sorts its
  // keys. Order is therefore checked on text and nested content on v.
  const std::string text = json::to_text(ctx);
  const Value v = Value::parse(text);

  EXPECT_EQ(text.find(R"({"machine":{"capacity_g":null,"controls":)"), 0u) << text;
  const std::vector<std::string> order = {R"("machine":)", R"("batch_g":600.0,)", R"("bean":)", R"("flavor_goal":)",
                                          R"("calibration_targets":)", R"("history":[{"roast":"#1"}])"};
  // Each search starts where the previous key was found, so a key that comes too early is missed
  // and fails the test.
  std::size_t at = 0;
  for (const auto& key : order) {
    const auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  // A plan request without a lot or a revision leaves these keys out entirely instead of writing
  // null.
  EXPECT_EQ(text.find("\"lot\""), std::string::npos);
  EXPECT_EQ(text.find("\"revise\""), std::string::npos);

  EXPECT_EQ(v["flavor_goal"].dump(), R"({"notes":"","style":"平衡"})");
  EXPECT_EQ(v["machine"]["controls"], m.controls_text());
  EXPECT_EQ(v["bean"]["density"], 760);
  EXPECT_TRUE(v["bean"]["moisture"].is_null());
  // Times carry a clock form rounded to whole seconds beside the exact figure, so 89.5 becomes
  // 1:30 with 89.5 in brackets. A negative time keeps its sign in front: -30 is -0:30.
  EXPECT_EQ(v["calibration_targets"].dump(),
            R"({"charge_temp 入豆温":"198°C","dev_time 发展时间":"-0:30（-30 秒）","drop_temp 出豆温":"204.5°C",)"
            R"("drying_time 脱水时间":"1:30（89.5 秒）","maillard_time 梅纳阶段":"10:00（600 秒）"})");

  // With no calibration at all the key remains, holding an empty object.
  const auto empty = planning::plan_context(m, BeanInfo{}, FlavorTarget{FlavorStyle::sweet, "蜜"}, {}, {}, 500);
  EXPECT_EQ(json::to_ordered(empty)["calibration_targets"].dump(), "{}");
}

TEST(PlanContext, LotAgeCountsToToday) {
  const auto today = *stock::parse_day("2025-03-10");
  Bean bean;
  // A bean without a lot gives no context, which is different from a lot whose age is unknown.
  EXPECT_FALSE(planning::lot_context(bean, today));
  bean.lot = LotBrief{"lot-1", "秋季批", "2025-03-01", 1000, std::nullopt, 10, 700};
  struct Case {
    std::string received_on;
    Value age_days;
  };
  // Age is the number of days from arrival to today: 1 March to 10 March is 9. An arrival tomorrow
  // gives -1 and isn't raised to 0. A month 13 or an empty text gives null, while the arrival text
  // is passed on unchanged.
  for (const auto& c : std::vector<Case>{{"2025-03-01", 9}, {"2025-03-10", 0}, {"2025-03-11", -1},
                                         {"2025-13-01", nullptr}, {"", nullptr}}) {
    bean.lot->received_on = c.received_on;
    const auto lot = planning::lot_context(bean, today);
    ASSERT_TRUE(lot);
    // The whole object is compared, so it also shows that the readings 10 and 700 set on the lot
    // above are not part of this context.
    EXPECT_EQ(*lot, (Value{{"label", "秋季批"}, {"received_on", c.received_on}, {"age_days", c.age_days}}))
        << c.received_on;
  }
}

TEST(PromptTexts, NumbersKindsAndLines) {
  // Whole numbers lose their decimal point, large ones are written without an exponent, and
  // fractions keep every digit needed to read back the same double, hence the long form of 0.1 +
  // 0.2.
  EXPECT_EQ(planning::number_text(205.0), "205");
  EXPECT_EQ(planning::number_text(0.5), "0.5");
  EXPECT_EQ(planning::number_text(-12.25), "-12.25");
  EXPECT_EQ(planning::number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(planning::number_text(0.1 + 0.2), "0.30000000000000004");

  // The first entry sets just a kind and a delta, so its expected line also pins the defaults:
  // scope bean, origin AI, enabled.
  std::vector<CalChange> changes(4);
  changes[0].kind = CalKind::charge_temp;
  changes[0].delta = 3;
  changes[1].kind = CalKind::airflow_dev;
  changes[1].scope = CalScope::machine;
  changes[1].delta = -2;
  changes[1].origin = CalOrigin::human_added;
  changes[2].kind = CalKind::drum;
  changes[2].delta = 0.5;
  changes[2].origin = CalOrigin::human_edited;
  // Four changes go in and three lines come out: a disabled change gets no line.
  changes[3].enabled = false;
  EXPECT_EQ(planning::calibration_change_lines(changes),
            (std::vector<std::string>{"入豆温 +3 °C（本豆，AI 建议）", "发展段风门 -2 %（本机，人工添加）",
                                      "滚筒转速 +0.5 drum（本豆，AI 建议、人工改过数值）"}));

  // The entries cover gaps in recorded controls: a null or missing drum is left out of the line, a
  // missing source reads as manual, and a power that isn't a number counts as 0. The time -0.4
  // rounds to zero seconds but keeps its minus sign.
  const Value controls = Value::parse(
      R"([{"t":95,"power":70,"airflow":40,"drum":null,"source":"plan"},{"t":95,"power":70,"airflow":40,"source":"manual"},
          {"t":90,"power":70,"airflow":40,"drum":7.5},{"t":0,"power":"x","source":"start"},{"t":-0.4,"power":55.5,"airflow":20}])");
  EXPECT_EQ(planning::calibration_controls_text(controls),
            (std::vector<std::string>{"1:35 火力 70% 风门 40%（按方案自动）", "1:35 火力 70% 风门 40%（手动）",
                                      "1:30 火力 70% 风门 40% 转速 7.5（手动）", "0:00 火力 0% 风门 0%（入豆时）",
                                      "-0:00 火力 55.5% 风门 20%（手动）"}));
}

TEST(RoastResult, WeightLossColoursAndNotes) {
  struct Case {
    std::optional<double> batch, roasted;
    Value loss;  // null: no weight_loss_pct key
  };
  // Loss is the missing weight over the batch, to one decimal: (600 - 507) / 600 gives 15.5 %. A
  // roasted weight above the batch, or an unknown batch, gives no loss figure.
  for (const auto& c : std::vector<Case>{{600, 510, 15}, {600, 507, 15.5}, {500, 431, 13.8}, {500, 520, nullptr},
                                         {std::nullopt, 400, nullptr}}) {
    const Value result = planning::roast_result(Outcome{c.roasted, 80, std::nullopt, ""}, c.batch);
    // The key is tested first because reading a missing key from a const Value isn't allowed; a
    // missing loss is then compared as null.
    EXPECT_EQ(result.contains("weight_loss_pct") ? result["weight_loss_pct"] : Value(), c.loss);
    EXPECT_EQ(result["agtron_whole_bean"], 80);
    EXPECT_FALSE(result.contains("agtron_ground"));
  }
  // The one figure given can't yield a loss, since 520 exceeds 500, so nothing is left to report
  // and the result is null rather than an empty object.
  EXPECT_TRUE(planning::roast_result(Outcome{520, std::nullopt, std::nullopt, ""}, 500).is_null());
  EXPECT_TRUE(planning::roast_result(std::nullopt, 500).is_null());
  EXPECT_TRUE(planning::after_roast(std::nullopt, 500).is_null());

  // Each of these characters takes three bytes in UTF-8. The expected cut at 900 bytes shows that
  // the limit is 300 characters, and that no character is split.
  std::string long_notes;
  for (int i = 0; i < 301; ++i) long_notes += "甜";
  const Value cut = planning::roast_result(Outcome{std::nullopt, std::nullopt, std::nullopt, long_notes}, 500);
  EXPECT_EQ(cut["roaster_notes"].get<std::string>(), long_notes.substr(0, 300 * 3));

  // The two functions treat blank notes differently: roast_result passes the spaces through as
  // they are, after_roast trims them and then has nothing left to report.
  const Outcome blanks{std::nullopt, std::nullopt, std::nullopt, "   "};
  EXPECT_EQ(planning::roast_result(blanks, 500), (Value{{"roaster_notes", "   "}}));
  EXPECT_TRUE(planning::after_roast(blanks, 500).is_null());
  EXPECT_EQ(planning::after_roast(Outcome{510, 75, 85, " 焦糖 "}, 600),
            (Value{{"roasted_g", 510}, {"weight_loss_pct", 15}, {"agtron_whole", 75}, {"agtron_ground", 85},
                   {"notes", "焦糖"}}));
}

TEST(SummaryCore, SixteenKeysFlagsAsTexts) {
  const Value core = planning::summary_core(Value::parse(
      R"({"tp":{"t":88,"bt":96},"dtr":17.2,"deltas":[{"key":"dev_t","delta":-5}],"total_time":570,"interrupted":false,
          "flags":[{"kind":"a","text":"一爆偏早"},{"kind":"b"},"x"]})"));
  // The number of keys stays fixed: figures missing from the summary are present as null, and
  // total_time, which isn't one of the sixteen, is dropped.
  EXPECT_EQ(core.size(), 16u);
  EXPECT_EQ(core["dtr_pct"], 17.2);
  // Carried over unchanged under a new key, just as dtr becomes dtr_pct.
  EXPECT_EQ(core["deviation_from_plan"], Value::parse(R"([{"key":"dev_t","delta":-5}])"));
  EXPECT_TRUE(core["peak_ror"].is_null());
  // A flag needs a text to be kept; the entry without one and the bare string are both skipped.
  EXPECT_EQ(core["flags"], Value::parse(R"(["一爆偏早"])"));
  EXPECT_FALSE(core.contains("total_time"));
  // Even a null summary gives the full set of keys, with flags as an empty array instead of null.
  const Value none = planning::summary_core(nullptr);
  EXPECT_EQ(none.size(), 16u);
  EXPECT_EQ(none["flags"], Value::array());
}

// ---- history and lots on the store ----

class HistoryTest : public StoreTest {
 protected:
  std::string new_bean() {
    auto bean = beans::save_bean(db(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "", 760, 10.5, ""});
    EXPECT_TRUE(bean);
    return bean->id;
  }

  // Moisture is set and density isn't, which is why the tests expect a null density in the lot
  // facts.
  Lot new_lot(const std::string& bean, const std::string& label, const std::string& received_on) {
    LotInput in;
    in.label = label;
    in.received_on = received_on;
    in.moisture = 10.5;
    auto lot = stock::add_lot(db(), bean, in, 5000);
    EXPECT_TRUE(lot) << lot.error().display();
    return *lot;
  }

  // Callers give the grams as a positive number; the stock move stores them as negative because a
  // roast takes beans out.
  void draw(const Lot& lot, const std::string& roast_id, double grams) {
    ASSERT_TRUE(stock::insert_move(db(), lot, "roast", -grams, roast_id, "", std::nullopt));
  }

  // The id is built from the number, so tests can refer to a roast as "roast-1" when they draw
  // from a lot. The summary has no interrupted mark, so the roast counts in the history unless a
  // test replaces it.
  RoastRecord roast(const std::string& bean, std::int64_t number, const std::string& created_at) {
    RoastRecord r;
    r.id = fmt::format("roast-{}", number);
    r.number = number;
    r.bean_id = bean;
    r.created_at = created_at;
    r.batch_g = 600;
    r.summary = Value::parse(R"({"dev_time":95})");
    return r;
  }

  void insert(const RoastRecord& r) { ASSERT_TRUE(roasts::insert_roast(db(), r)); }

  // The limit of 5 is fixed here and the test on the latest roasts depends on it. On a read error
  // the failure is recorded and an empty list returned, so the error is not dereferenced.
  std::vector<Value> history(const std::string& bean) {
    auto h = planning::bean_history(db(), bean, 5);
    EXPECT_TRUE(h) << h.error().display();
    return h ? *h : std::vector<Value>{};
  }
};

TEST_F(HistoryTest, OneFullEntryAsTheAiReadsIt) {
  const std::string bean = new_bean();
  // The plan aims at the balanced style and the roast below at the sweet one. The expected
  // flavor_goal is the sweet one, so the goal comes from the roast.
  auto version = plans::insert_plan(db(), bean, FlavorTarget{FlavorStyle::balanced, "花香"}, 600, small_plan(), small_plan(), "");
  ASSERT_TRUE(version);
  // Arrival on 20 February and a roast on 2 March give the expected age of 10 days, counted to the
  // roast and not to today.
  const Lot lot = new_lot(bean, "23/24 批", "2025-02-20");

  RoastRecord r = roast(bean, 3, "2025-03-02T23:30:00Z");
  r.plan_id = version->id;
  r.flavor = FlavorTarget{FlavorStyle::sweet, ""};
  r.summary = Value::parse(R"({"tp":{"t":88,"bt":96.5},"dev_time":95,"dtr":17.2,"deltas":[{"key":"dev_t","delta":-5}],
                               "flags":[{"kind":"x","text":"一爆偏早"},{"kind":"y"}],"total_time":570})");
  r.cupping = Value::parse(R"({"overall":8})");
  r.outcome = Outcome{510, 75, std::nullopt, "甜"};
  // The three changes check the filter inside an adopted calibration: c1 and c2 don't say whether
  // they are enabled and still count, c3 is switched off and is left out.
  r.calibration = Value::parse(R"({"state":"adopted","diagnosis":"","effects":[],"deferred":[],"notes":[],"changes":[
      {"id":"c1","kind":"charge_temp","scope":"bean","delta":3,"from":200,"origin":"ai"},
      {"id":"c2","kind":"airflow_dev","scope":"machine","delta":-2,"origin":"human_added"},
      {"id":"c3","kind":"drum","delta":0.5,"enabled":false}]})");
  insert(r);
  draw(lot, r.id, 600);

  const auto entries = history(bean);
  ASSERT_EQ(entries.size(), 1u);
  const Value& e = entries[0];
  // planned_nominal stands as null here and is compared separately below with plan_keys, so this
  // text needn't repeat those figures.
  const Value expected = Value::parse(R"({
    "actual": {"avg_abs_dev_c":null,"deviation_from_plan":[{"delta":-5,"key":"dev_t"}],"dev_time_s":95,"drop":null,
               "drying_time_s":null,"dtr_pct":17.2,"first_crack":null,"flags":["一爆偏早"],"in_band_pct":null,
               "maillard_time_s":null,"peak_ror":null,"ror_at_drop":null,"ror_at_fc":null,"ror_gap_maillard":null,
               "tp":{"bt":96.5,"t":88},"yellow":null},
    "batch_g": 600,
    "calibration_adopted_after": ["入豆温 +3 °C（本豆，AI 建议）","发展段风门 -2 %（本机，人工添加）"],
    "cupping": {"overall":8},
    "date": "2025-03-02",
    "flavor_goal": {"notes":"","style":"甜感"},
    "lot": {"age_days":10,"density":null,"label":"23/24 批","moisture":10.5,"received_on":"2025-02-20"},
    "plan_version": 1,
    "planned_nominal": null,
    "recorded_by": null,
    "result": {"agtron_whole_bean":75,"roaster_notes":"甜","weight_loss_pct":15},
    "roast": "#3"})");
  // Works on a copy, so the original entry still holds planned_nominal for the next check.
  Value without_nominal = e;
  without_nominal["planned_nominal"] = nullptr;
  EXPECT_EQ(without_nominal, expected) << e.dump(2);
  EXPECT_EQ(e["planned_nominal"], planning::plan_keys(small_plan()));

  // Written with its keys in byte order.
  const std::string text = json::dump(e);
  std::size_t at = 0;
  for (const char* key : {"actual", "batch_g", "calibration_adopted_after", "cupping", "date", "flavor_goal", "lot",
                          "plan_version", "planned_nominal", "recorded_by", "result", "roast"}) {
    const auto found = text.find(fmt::format("\"{}\":", key), at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
}

TEST_F(HistoryTest, LatestFiveOldestFirstInterruptedLeftOut) {
  const std::string bean = new_bean();
  // A bean with no roasts gives an empty list and not an error.
  EXPECT_TRUE(history(bean).empty());
  for (int n = 1; n <= 7; ++n) {
    RoastRecord r = roast(bean, n, fmt::format("2025-03-0{}T08:00:00Z", n));
    // Roasts 4 and 6 are within the latest five, so leaving them out shrinks the list to 3, 5 and
    // 7. The limit applies before the filter; otherwise 1 and 2 would move up to fill the gaps.
    if (n == 4 || n == 6) r.summary = Value::parse(R"({"interrupted":true})");
    insert(r);
  }
  const auto entries = history(bean);
  std::vector<std::string> numbers;
  for (const auto& e : entries) numbers.push_back(e["roast"].get<std::string>());
  EXPECT_EQ(numbers, (std::vector<std::string>{"#3", "#5", "#7"}));
  // No stock was drawn for these roasts, so the lot key is missing altogether rather than null.
  for (const auto& e : entries) EXPECT_FALSE(e.contains("lot"));
}

TEST_F(HistoryTest, ImportedRoastWithoutPlan) {
  const std::string bean = new_bean();
  RoastRecord r = roast(bean, 1, "2025-03-02T08:00:00Z");
  r.source = Source{"artisan", std::nullopt, "a.alog", "logs", "a", {}, {}};
  // No stored plan has this id; the version and the planned figures become null and the roast
  // stays in the history.
  r.plan_id = "gone";
  // The state is proposed, so the change doesn't count as adopted even though it isn't switched
  // off.
  r.calibration = Value::parse(
      R"({"state":"proposed","diagnosis":"","effects":[],"deferred":[],"notes":[],"changes":[{"id":"c1","kind":"charge_temp","delta":3}]})");
  insert(r);
  const auto entries = history(bean);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]["plan_version"].is_null());
  EXPECT_TRUE(entries[0]["planned_nominal"].is_null());
  EXPECT_TRUE(entries[0]["calibration_adopted_after"].is_null());
  EXPECT_EQ(entries[0]["recorded_by"], "imported from other roasting software; no plan from this app");

  // Adopted with every change switched off: an empty list, not null.
  RoastRecord live = roast(bean, 2, "2025-03-03T08:00:00Z");
  live.calibration = Value::parse(
      R"({"state":"adopted","diagnosis":"","effects":[],"deferred":[],"notes":[],"changes":[{"id":"c1","kind":"charge_temp","delta":3,"enabled":false}]})");
  insert(live);
  const auto both = history(bean);
  ASSERT_EQ(both.size(), 2u);
  // The list runs oldest first, so the later roast is at index 1.
  EXPECT_EQ(both[1]["calibration_adopted_after"], Value::array());
  EXPECT_TRUE(both[1]["recorded_by"].is_null());
}

TEST_F(HistoryTest, RoastLotFactsTakeTheLargestDraw) {
  const std::string bean = new_bean();
  const Lot a = new_lot(bean, "A", "2025-01-01");
  const Lot b = new_lot(bean, "B", "2025-02-01");
  insert(roast(bean, 1, "2025-03-02T08:00:00Z"));
  // The smaller draw comes first and from the older lot, so neither the order of draws nor the
  // arrival date would pick B; its 500 g against 300 g does.
  draw(a, "roast-1", 300);
  draw(b, "roast-1", 500);
  auto facts = planning::roast_lot_facts(db(), "roast-1", "2025-03-02");
  ASSERT_TRUE(facts);
  // Two levels are checked: the outer one says the read worked, the inner one that a lot was
  // found.
  ASSERT_TRUE(*facts);
  EXPECT_EQ((**facts)["label"], "B");
  // From 1 February to 2 March 2025 is 28 days to 1 March and one more.
  EXPECT_EQ((**facts)["age_days"], 29);

  // An undone draw no longer counts.
  exec("UPDATE stock_moves SET undone=1 WHERE lot_id=(SELECT id FROM lots WHERE label='B') AND kind='roast'");
  // With B's draw undone, A has the largest remaining one. The empty roast date leaves its age
  // unknown, so it is null while the other facts are still given.
  facts = planning::roast_lot_facts(db(), "roast-1", "");
  ASSERT_TRUE(facts && *facts);
  EXPECT_EQ((**facts)["label"], "A");
  EXPECT_TRUE((**facts)["age_days"].is_null());
  EXPECT_TRUE((**facts)["density"].is_null());

  facts = planning::roast_lot_facts(db(), "no-moves", "2025-03-02");
  ASSERT_TRUE(facts);
  // A roast without stock moves is a successful read with no lot, not an error.
  EXPECT_FALSE(*facts);
}

TEST_F(HistoryTest, DateIsTheUtcDayOfCreatedAt) {
  // The day is taken from the text as written, without moving it to local time, so 23:30 UTC stays
  // on 2 March in every zone.
  EXPECT_EQ(planning::history_date("2025-03-02T23:30:00Z"), "2025-03-02");
  EXPECT_EQ(planning::history_date("2025-03"), "");
  // The last character takes two bytes, so a cut after ten bytes would split it; the result is
  // empty instead of broken text.
  EXPECT_EQ(planning::history_date("2025-03-0é"), "");
  EXPECT_EQ(planning::history_date("2025-03-02"), "2025-03-02");
}

}  // namespace
}  // namespace zuvod
