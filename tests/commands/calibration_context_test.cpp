// What the AI calibration task tells the model, built from a small known
// history on a real SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/planning/calibration_context.h"
#include "app/planning/calibration_kinds.h"
#include "app/planning/history.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store_fixture.h"
#include "app/store/beans.h"
#include "app/store/roasts.h"
#include "plan_fixture.h"

namespace zuvod {
namespace {

using json::Value;

// The base plan's temperatures with two steps of its own and one adjustment applied.
Plan followed_plan() {
  Plan p = commands_testing::base_plan();
  // Neither step sets a drum value. The steps replace those of the base plan, while its
  // temperatures stay.
  p.ops = {{0, 80, 30, std::nullopt, "", 0, 0, 0}, {480, 80, 50, std::nullopt, "", 0, 0, 0}};
  p.applied = {"入豆温 203.0°C（本豆校准）"};
  p.source.clear();
  return p;
}

// Scope and origin are fixed, and all changes share one id, so tests must tell them apart by kind
// and position.
CalChange change(CalKind kind, double from, double delta, bool enabled = true) {
  CalChange c;
  c.id = "c";
  c.kind = kind;
  c.scope = CalScope::machine;
  c.from = from;
  c.delta = delta;
  c.origin = CalOrigin::human_edited;
  c.enabled = enabled;
  return c;
}

// Shared by the seeded roasts and the expected values, so both sides of a comparison start from
// the same summary.
const Value kSummary = Value::parse(R"({"drop":{"t":575,"bt":207},"dev_time":95,"dtr":16.5,"flags":[]})");

class CalibrationContextTest : public store_testing::StoreTest {
 protected:
  // Two earlier roasts of one bean; the later one carries an adopted proposal.
  std::string seed_history() {
    auto bean = beans::save_bean(db(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "1900", 800, 10, ""});
    EXPECT_TRUE(bean);
    for (int n : {1, 2}) {
      RoastRecord r;
      r.id = fmt::format("r{}", n);
      r.number = n;
      r.bean_id = bean->id;
      r.created_at = fmt::format("2024-05-0{}T08:00:00Z", n);
      r.batch_g = 500;
      r.plan = followed_plan();
      r.summary = kSummary;
      // Only the later roast has a calibration, so the history covers a roast with one and a roast
      // without.
      if (n == 2) r.calibration = Value::parse(R"({"state":"adopted","diagnosis":"","effects":[],"changes":[],)"
                                               R"("deferred":[],"notes":[]})");
      EXPECT_TRUE(roasts::insert_roast(db(), r));
    }
    return bean->id;
  }
};

TEST_F(CalibrationContextTest, TheContextHoldsEachPartUnderItsKeyInByteOrder) {
  auto bean = seed_history();
  // The limit of 5 is above the two seeded roasts, so both must come back.
  auto history = planning::bean_history(db(), bean, 5);
  ASSERT_TRUE(history) << history.error().display();
  ASSERT_EQ(history->size(), 2u);

  planning::CalibrationInput in;
  in.batch_g = 500;
  in.history = *history;
  in.controls_text = "火力 0-100%";
  in.after_roast = Value{{"roasted_g", 430}};
  // The three changes cover three outcomes: a normal one (80 - 5 = 75), a disabled one that is
  // left out, and a zero change that stays with "to" equal to "from". The final nullopt is the
  // missing cupping, expected as null below.
  in.previous_calibration = planning::previous_calibration(
      2, {change(CalKind::power_dev, 80, -5), change(CalKind::drum, 7, 1, false), change(CalKind::charge_temp, 200, 0)},
      kSummary, std::nullopt);
  in.bean = beans::get_bean(db(), bean)->info;
  in.plan = followed_plan();
  in.summary = kSummary;
  // The first entry has no drum and the second has one, so the log line must leave the drum out
  // when it is null. Times are written as minutes and seconds: 95 becomes 1:35.
  in.controls = Value::parse(R"([{"t":0,"power":80,"airflow":30,"drum":null,"source":"start"},)"
                             R"({"t":95,"power":70,"airflow":30,"drum":7.5,"source":"manual"}])");
  in.cupping = Value{{"overall", 7.5}};
  in.state.targets = {{CalKind::charge_temp, 203}};
  in.state.machine_offsets = {{CalKind::power_dev, -5}};
  in.flavor = FlavorTarget{FlavorStyle::sweet, "焦糖"};

  const Value ctx = planning::calibration_context(in);
  // Collecting the keys into a vector checks their order as well as the exact set, so an added or
  // missing part fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : ctx.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"after_roast", "batch_g", "bean", "control_log", "cupping",
                                            "current_calibration_state", "flavor_goal", "history", "machine",
                                            "plan_calibrations_applied", "plan_followed", "previous_calibration",
                                            "this_roast"}));
  EXPECT_EQ(ctx["batch_g"], 500.0);
  EXPECT_EQ(ctx["bean"]["altitude"], "1900");
  EXPECT_EQ(ctx["control_log"], Value::parse(R"(["0:00 火力 80% 风门 30%（入豆时）",)"
                                             R"("1:35 火力 70% 风门 30% 转速 7.5（手动）"])"));
  EXPECT_EQ(ctx["cupping"], in.cupping);
  // Comparing the dumped text also pins that empty maps and a null flavor are written out rather
  // than omitted.
  EXPECT_EQ(ctx["current_calibration_state"].dump(),
            R"({"bean_offsets":{},"flavor":null,"machine_offsets":{"power_dev":-5.0},"targets":{"charge_temp":203.0}})");
  // The model gets the style as its Chinese label, unlike the plan records, which use the English
  // key.
  EXPECT_EQ(ctx["flavor_goal"], (Value{{"notes", "焦糖"}, {"style", "甜感"}}));
  EXPECT_EQ(ctx["history"], Value(*history));
  EXPECT_EQ(ctx["machine"], (Value{{"controls", "火力 0-100%"}}));
  EXPECT_EQ(ctx["plan_calibrations_applied"], Value::parse(R"(["入豆温 203.0°C（本豆校准）"])"));
  // The followed plan keeps its own 200, although the applied note mentions 203: the note is plain
  // text and doesn't alter the value.
  EXPECT_EQ(ctx["plan_followed"]["charge_temp"], 200.0);
  EXPECT_EQ(ctx["this_roast"], planning::summary_core(kSummary));

  const Value& prev = ctx["previous_calibration"];
  EXPECT_EQ(prev["roast"], "#2");
  EXPECT_TRUE(prev["that_cupping"].is_null());
  EXPECT_EQ(prev["that_roast"], planning::summary_core(kSummary));
  // The disabled drum change is left out; the zero change stays.
  ASSERT_EQ(prev["changes_adopted"].size(), 2u);
  EXPECT_EQ(prev["changes_adopted"][0].dump(),
            R"({"delta":-5.0,"from":80.0,"kind":"power_dev","label":"一爆前后火力","origin":"human_edited",)"
            R"("scope":"machine","to":75.0,"unit":"%"})");
  EXPECT_EQ(prev["changes_adopted"][1]["kind"], "charge_temp");
  EXPECT_EQ(prev["changes_adopted"][1]["to"], 200.0);
}

TEST_F(CalibrationContextTest, MissingPartsAreNullOrEmpty) {
  planning::CalibrationInput in;
  // Only the plan and a few empty values are set; batch weight, flavor, cupping and history stay
  // at their defaults. Missing single values must become null, while missing lists become empty
  // arrays.
  in.plan = followed_plan();
  in.summary = Value::object();
  // An object in place of the list must give an empty log, not an error.
  in.controls = Value::object();  // not a list
  in.after_roast = nullptr;
  in.previous_calibration = nullptr;
  const Value ctx = planning::calibration_context(in);
  EXPECT_TRUE(ctx["batch_g"].is_null());
  EXPECT_TRUE(ctx["flavor_goal"].is_null());
  EXPECT_TRUE(ctx["cupping"].is_null());
  EXPECT_TRUE(ctx["previous_calibration"].is_null());
  EXPECT_EQ(ctx["control_log"], Value::array());
  EXPECT_EQ(ctx["history"], Value::array());
}

TEST(EarlierCalibrationTest, NonFiniteNumbersAreWrittenAsNull) {
  // JSON has no NaN, so such a number has to become null. "to" is the sum of "from" and delta, so
  // NaN + 2 is lost as well, while the finite delta of 2 is kept.
  auto list = planning::earlier_calibration({change(CalKind::drop_temp, 200, -3),
                                             change(CalKind::power_drying, std::nan(""), 2)});
  // Stops here on a wrong size, because both entries are indexed below.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["from"], 200.0);
  EXPECT_EQ(list[0]["to"], 197.0);
  EXPECT_EQ(list[0]["unit"], "°C");
  EXPECT_TRUE(list[1]["from"].is_null());
  EXPECT_TRUE(list[1]["to"].is_null());
  EXPECT_EQ(list[1]["delta"], 2.0);
}

}  // namespace
}  // namespace zuvod
