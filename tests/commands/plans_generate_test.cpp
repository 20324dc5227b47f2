// generate_plan through the dispatcher, on a real SQLite file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/plans.h"
#include "app/dispatch.h"
#include "app/params.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "core/curve.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using json::Value;

// Each test gets its own app state and store, so version numbers and the plan count start afresh.
// Arguments go through the dispatcher as text, and the helpers sort the answers into plan records
// and refusals.
class GeneratePlanTest : public ::testing::Test {
 protected:
  GeneratePlanTest() : state(h.publish()) { commands::bind_plans(d); }

  // A use such as *db() keeps the handle only until its statement ends, so no test still holds it
  // when a command needs the store.
  auto db() { return state.db.lock(); }

  // With the default calibration nothing is written after save_bean, so the bean keeps what saving
  // gave it.
  std::string new_bean(const CalibrationState& cal = {}) {
    auto bean = beans::save_bean(*db(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "74110", "1900", 760, 10.5, ""});
    EXPECT_TRUE(bean);
    if (cal != CalibrationState{}) {
      EXPECT_TRUE(beans::set_bean_calibration(*db(), bean->id, cal));
    }
    return bean->id;
  }

  // Extra fields are spliced in as raw text just before the req object closes, so extra must begin
  // with a comma. The request id is built from the mode: rules gives r-rules, which the progress
  // event is later compared with.
  static std::string req(const std::string& bean, double batch, const std::string& mode = "rules",
                         const std::string& style = "balanced", const std::string& extra = "") {
    return fmt::format(
        R"({{"req":{{"bean_id":"{}","flavor":{{"style":"{}","notes":"花香"}},"batch_g":{},"mode":"{}","request_id":"r-{}"{}}}}})",
        bean, style, batch, mode, mode, extra);
  }

  shell::Answer call(const std::string& args) {
    auto got = deliver(d, "generate_plan", args);
    EXPECT_TRUE(got.handled);
    EXPECT_EQ(got.answers, 1);
    return got.answer;
  }
  // A refusal is recorded as a failure and an empty text is read in place of its message. The
  // default record then returned lets the test run on instead of dereferencing an empty result.
  PlanRecord ok(const std::string& args) {
    auto a = call(args);
    EXPECT_TRUE(a.ok) << a.json;
    auto rec = json::from_text<PlanRecord>(a.ok ? a.json : "");
    EXPECT_TRUE(rec) << a.json;
    return rec ? *rec : PlanRecord{};
  }
  std::string refused(const std::string& args) {
    auto a = call(args);
    EXPECT_FALSE(a.ok) << a.json;
    return a.ok ? "" : Value::parse(a.json).get<std::string>();
  }

  std::string plan_count() { return store_testing::cell(*db(), "SELECT COUNT(*) FROM plans"); }

  // The order counts: state refers to what h publishes and d is built from h.app, so h must come
  // first. Member initialisers run before the constructor's body, which is why bind_plans can
  // already use d there.
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

// The planner's plan for the bean as stored, fitted to the default machine.
Plan expected_rules_plan(const Bean& bean, const FlavorTarget& flavor, double batch) {
  // The profile is the default one and no calibration enters, so the result stands for base_plan,
  // not for the plan to roast, and only while no other machine is stored.
  Plan p = params::rules_plan(stock::roast_info(bean.info, bean.lot), flavor, batch, std::nullopt);
  MachineProfile m;
  m.center_airflow(p);
  m.fill_drum(p.ops);
  return p;
}

TEST_F(GeneratePlanTest, RulesStoreVersionOneThenARevisionWithBasePlanAndNote) {
  CalibrationState cal;
  cal.flavor = FlavorStyle::balanced;
  // As the checks on v1 show, 203 and 207 become the charge and drop temperatures outright, while
  // 110 is the time from first crack to drop.
  cal.targets = {{CalKind::charge_temp, 203}, {CalKind::dev_time, 110}, {CalKind::drop_temp, 207}};
  const std::string bean = new_bean(cal);

  const PlanRecord v1 = ok(req(bean, 600));
  EXPECT_EQ(v1.version, 1);
  EXPECT_EQ(v1.bean_id, bean);
  EXPECT_EQ(v1.batch_g, 600);
  EXPECT_EQ(v1.flavor, (FlavorTarget{FlavorStyle::balanced, "花香"}));
  EXPECT_EQ(v1.note, "");
  const Plan expected = expected_rules_plan(*beans::get_bean(*db(), bean), v1.flavor, 600);
  EXPECT_EQ(v1.base_plan, expected);
  EXPECT_EQ(v1.base_plan.source, "rules");
  // Same style as learned: every target applies to the plan to roast.
  EXPECT_EQ(v1.plan.charge_temp, 203);
  EXPECT_EQ(v1.plan.drop.bt, 207);
  EXPECT_EQ(v1.plan.drop.t - v1.plan.first_crack.t, 110);
  EXPECT_FALSE(v1.plan.applied.empty());

  // The curve through the stored milestones rises from the turning point to the drop.
  const PlanCurve curve(v1.plan);
  EXPECT_NEAR(curve.bt(v1.plan.tp.t), v1.plan.tp.bt, 0.5);
  EXPECT_NEAR(curve.bt(v1.plan.drop.t), v1.plan.drop.bt, 0.5);
  EXPECT_LT(v1.plan.tp.t, v1.plan.yellow.t);
  EXPECT_LT(v1.plan.yellow.t, v1.plan.first_crack.t);
  EXPECT_LT(v1.plan.first_crack.t, v1.plan.drop.t);

  auto events = h.sink.named("ai://progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"request_id":"r-rules","stage":"done","chars":0})");

  // Another style revising v1: the targets learned for "balanced" are set aside.
  const PlanRecord v2 = ok(req(bean, 600, "rules", "sweet", fmt::format(R"(,"revise":"{}")", v1.id)));
  EXPECT_EQ(v2.version, 2);
  // The note names just the two targets that were set aside. Charge stays at 203, while drop
  // temperature and development time fall back to the base plan's figures.
  EXPECT_EQ(v2.note, "目标风味变了，发展时间、出豆温交给方案重新计算");
  EXPECT_EQ(v2.plan.charge_temp, 203);
  EXPECT_EQ(v2.plan.drop.bt, v2.base_plan.drop.bt);
  EXPECT_EQ(v2.plan.drop.t - v2.plan.first_crack.t, v2.base_plan.drop.t - v2.base_plan.first_crack.t);
  EXPECT_EQ(v2.base_plan, expected_rules_plan(*beans::get_bean(*db(), bean), v2.flavor, 600));

  auto stored = plans::get_plan(*db(), v2.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, v2);
  EXPECT_EQ(plan_count(), "2");
}

TEST_F(GeneratePlanTest, MachineAndBeanOffsetsShapeThePlanToRoast) {
  CalibrationState cal;
  // One offset comes from the bean and the other from the machine setting, on different controls
  // of the same drying phase, so the first step shows both: a base of 70 power and 50 airflow
  // would become 75 and 40.
  cal.bean_offsets = {{CalKind::power_drying, 5}};
  const std::string bean = new_bean(cal);
  ASSERT_TRUE(db()->put_setting("machine_offsets", R"({"airflow_drying":-10})"));

  const PlanRecord rec = ok(req(bean, 600));
  ASSERT_FALSE(rec.plan.ops.empty());
  EXPECT_EQ(rec.plan.ops[0].power, rec.base_plan.ops[0].power + 5);
  EXPECT_EQ(rec.plan.ops[0].airflow, rec.base_plan.ops[0].airflow - 10);
  EXPECT_EQ(rec.plan.charge_temp, rec.base_plan.charge_temp);
}

TEST_F(GeneratePlanTest, DrumStepsFollowTheMachine) {
  for (bool enabled : {true, false}) {
    MachineProfile m;
    m.drum.enabled = enabled;
    ASSERT_TRUE(db()->put_setting("machine", m.to_json()));
    const PlanRecord rec = ok(req(new_bean(), 600));
    for (const Plan* p : {&rec.base_plan, &rec.plan})
      for (const PlanOp& op : p->ops) {
        EXPECT_EQ(op.drum.has_value(), enabled) << "t " << op.t;
        // A failed EXPECT_EQ does not stop the test, so op.drum is asked again before it is
        // dereferenced.
        if (enabled && op.drum) {
          EXPECT_EQ(*op.drum, 7.5);
        }
      }
  }
}

TEST_F(GeneratePlanTest, RefusalsStoreNothingAndSendNoEvent) {
  const std::string bean = new_bean();
  struct Case {
    std::string args;
    std::string message;
  };
  // The first two batches lie just outside the range, 0.1 g below 50 and 0.5 g above 30000. The
  // last case has a good batch and a stored bean, which leaves only the plan to revise at fault.
  const std::vector<Case> cases = {
      {req(bean, 49.9), "批量要在 50 g 到 30 kg 之间"},
      {req(bean, 30000.5), "批量要在 50 g 到 30 kg 之间"},
      // The batch is checked before the bean is looked up.
      {req("no-such-bean", 10), "批量要在 50 g 到 30 kg 之间"},
      {req("no-such-bean", 600), "找不到豆子"},
      {req(bean, 600, "rules", "balanced", R"(,"revise":"no-such-plan")"), "找不到方案"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.args), c.message) << c.args;
  EXPECT_EQ(plan_count(), "0");
  EXPECT_TRUE(h.sink.named("ai://progress").empty());
}

TEST_F(GeneratePlanTest, BatchBoundsAreAllowed) {
  const std::string bean = new_bean();
  EXPECT_EQ(ok(req(bean, 50)).batch_g, 50);
  EXPECT_EQ(ok(req(bean, 30000)).batch_g, 30000);
}

TEST_F(GeneratePlanTest, UnreadableMachineOffsetsFailTheCall) {
  const std::string bean = new_bean();
  ASSERT_TRUE(db()->put_setting("machine_offsets", "{oops"));
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the wording of the detail after it open.
  EXPECT_EQ(refused(req(bean, 600)).rfind("数据格式错误：", 0), 0u);
  EXPECT_EQ(plan_count(), "0");
}

// Both requests name a stored bean and a batch in range, so the refusal can come only from reading
// the arguments. They are written out by hand because req() gives each of these fields exactly
// once.
TEST_F(GeneratePlanTest, MalformedRequestsAreRefusedBeforeTheBody) {
  const std::string bean = new_bean();
  const std::string no_mode = fmt::format(
      R"({{"req":{{"bean_id":"{}","flavor":{{"style":"sweet"}},"batch_g":600,"request_id":"x"}}}})", bean);
  EXPECT_NE(refused(no_mode).find("missing field `mode`"), std::string::npos);
  const std::string twice = fmt::format(
      R"({{"req":{{"bean_id":"{}","flavor":{{"style":"sweet"}},"batch_g":600,"batch_g":700,"mode":"rules","request_id":"x"}}}})",
      bean);
  EXPECT_NE(refused(twice).find("duplicate field `batch_g`"), std::string::npos);
  EXPECT_EQ(plan_count(), "0");
}

}  // namespace
}  // namespace zuvod
