// The live-roast commands through the dispatcher, on a real SQLite file.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "commands/roast_fixture.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

using roast_testing::RoastTest;
using json::Value;

// Drives a roast through the bound commands while the tests step the engine by hand, and compares
// what each command leaves behind: the reply, the engine's session, the checkpoint setting, the
// roasts table and the events sent to the sink. The usual path is preheat, charge, ticks, marks,
// then drop or abort, and `start()` covers the first steps where they are not under test. A
// successful drop stores the roast and clears the checkpoint, while a refused store keeps the
// checkpoint so that the same command can be tried again. Command failures are compared by their
// text, in full or by prefix.
class RoastControlTest : public RoastTest {};

TEST_F(RoastControlTest, ASimulatedRoastIsStoredOnceAsNumberOneWithItsSummary) {
  const auto bean = new_bean();
  const auto plan = new_plan(bean, 500);

  // The plan decides bean and batch; the other arguments are not used.
  auto snap = ok("roast_preheat", fmt::format(R"({{"planId":"{}","beanId":"other","batchG":123}})", plan.id));
  EXPECT_EQ(snap["phase"], "preheat");
  EXPECT_EQ(snap["ctx"]["bean_id"], bean);
  EXPECT_EQ(snap["ctx"]["plan_id"], plan.id);
  EXPECT_EQ(snap["ctx"]["batch_g"], 500.0);

  snap = ok("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
  EXPECT_EQ(snap["speed"], 16.0);
  EXPECT_EQ(snap["auto_follow"], true);
  EXPECT_EQ(snap["auto_mark"], true);

  tick(3);
  snap = ok("roast_charge");
  EXPECT_EQ(snap["phase"], "roasting");
  tick_to(200);
  ok("roast_mark", R"({"kind":"yellow"})");
  // Every mark is checkpointed at once, with the mark in it.
  auto cp = Value::parse(setting("checkpoint").value_or("{}"));
  ASSERT_TRUE(cp.contains("session"));
  bool yellow = false;
  // The flag is or-ed over the events because the session also holds others, such as the charge,
  // so the mark may sit at any position.
  for (const auto& e : cp["session"]["events"]) yellow = yellow || e["kind"] == "yellow";
  EXPECT_TRUE(yellow);

  tick_to(plan.plan.first_crack.t);
  ok("roast_mark", R"({"kind":"first_crack"})");
  // Stops 15 roast seconds before the planned drop, because a roast with these options can also
  // end by itself. `tick_to` returns early when the phase leaves roasting, so the assertion below
  // proves that the drop command is what ends this roast.
  tick_to(plan.plan.drop.t - 15);
  ASSERT_EQ(engine()->session.phase, SessionPhase::roasting);

  auto id = ok("roast_drop");
  ASSERT_TRUE(id.is_string());
  auto saved = h.sink.named("roast://saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(Value::parse(saved[0].payload), id);
  snap = ok("roast_snapshot");
  EXPECT_EQ(snap["phase"], "done");
  EXPECT_EQ(snap["saved_roast_id"], id);

  auto roast = roasts::get_roast(*db(), id.get<std::string>());
  ASSERT_TRUE(roast) << roast.error().display();
  EXPECT_EQ(roast->number, 1);
  EXPECT_EQ(roast->bean_id, bean);
  EXPECT_EQ(roast->plan_id, plan.id);
  EXPECT_EQ(roast->batch_g, 500.0);
  EXPECT_EQ(roast->plan, plan.plan);
  EXPECT_EQ(roast->device, engine()->device_info().name);
  // Twenty characters with a final Z is a UTC time in whole seconds: ten for the date, one for the
  // T, eight for the time and one for the Z.
  EXPECT_EQ(roast->created_at.size(), 20u);
  EXPECT_EQ(roast->created_at.back(), 'Z');
  EXPECT_FALSE(roast->cupping || roast->calibration || roast->outcome || roast->source);
  EXPECT_FALSE(roast->summary["first_crack"].is_null());
  EXPECT_FALSE(roast->summary["drop"].is_null());
  EXPECT_FALSE(roast->summary.contains("interrupted"));
  EXPECT_EQ(roast->events.back()["kind"], "drop");
  EXPECT_FALSE(setting("checkpoint"));

  // A second drop is refused and stores nothing; a second save answers the same id.
  EXPECT_EQ(rejected("roast_drop"), "设备错误：还没有入豆");
  // Calls the save directly, past the phase check that refused the drop just above. The finished
  // session already carries its roast id, so that id comes back with no new row and no second
  // saved event.
  auto again = commands::save_finished(state);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, id.get<std::string>());
  EXPECT_EQ(roast_count(), 1);
  EXPECT_EQ(h.sink.named("roast://saved").size(), 1u);

  // Numbers are global: the next roast, without a bean, is number 2.
  start();
  tick_to(60);
  auto second = ok("roast_drop");
  auto stored = roasts::get_roast(*db(), second.get<std::string>());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->number, 2);
  EXPECT_FALSE(stored->bean_id);
  EXPECT_FALSE(stored->plan);
}

TEST_F(RoastControlTest, AFailedSaveGivesItsClaimBackAndTheNextDropStoresTheRoast) {
  start();
  tick_to(45);
  ok("roast_mark", R"({"kind":"yellow"})");
  ASSERT_TRUE(setting("checkpoint"));
  // The trigger makes the real insert fail, so the error arises inside the store, after the drop
  // has already moved the session to done.
  store_testing::run_sql(*db(),
                         "CREATE TRIGGER refuse_roasts BEFORE INSERT ON roasts "
                         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");

  // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text comes from the database.
  EXPECT_EQ(rejected("roast_drop").rfind("数据库错误：", 0), 0u);
  auto snap = ok("roast_snapshot");
  EXPECT_EQ(snap["phase"], "done");
  EXPECT_TRUE(snap["saved_roast_id"].is_null()) << "no phantom id";
  EXPECT_EQ(roast_count(), 0);
  EXPECT_TRUE(setting("checkpoint")) << "the unsaved roast keeps its checkpoint";
  EXPECT_TRUE(h.sink.named("roast://saved").empty());

  store_testing::run_sql(*db(), "DROP TRIGGER refuse_roasts");
  // The session is already done here, yet the drop is accepted because no roast id is held. Once
  // the roast is stored, the same command is refused, as the last line of this test checks.
  auto id = ok("roast_drop");
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(roast_count(), 1);
  EXPECT_EQ(ok("roast_snapshot")["saved_roast_id"], id);
  EXPECT_FALSE(setting("checkpoint"));
  ASSERT_EQ(h.sink.named("roast://saved").size(), 1u);
  // The drop event is not doubled by the second attempt.
  auto roast = roasts::get_roast(*db(), id.get<std::string>());
  ASSERT_TRUE(roast);
  int drops = 0;
  for (const auto& e : roast->events) drops += e["kind"] == "drop";
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(rejected("roast_drop"), "设备错误：还没有入豆");
}

TEST_F(RoastControlTest, ASelfDroppedRoastThatFailsToSaveIsReportedOnceAndTheNextDropStoresIt) {
  std::deque<std::function<void()>> waits;
  life::LoopEnv env;
  // Replaces the loop's wait with a queue: the continuation is kept instead of being run after a
  // delay, so the loop advances only when `step` is called.
  env.sleep = [&](std::chrono::nanoseconds, std::function<void()> next) { waits.push_back(std::move(next)); };
  life::run_engine_loop(h.app, env);
  auto step = [&] {
    ASSERT_FALSE(waits.empty());
    // The continuation is taken off the queue before it runs, because running it can queue the
    // next one.
    auto next = std::move(waits.front());
    waits.pop_front();
    next();
  };

  const auto bean = new_bean();
  const auto plan = new_plan(bean, 500);
  ok("roast_preheat", fmt::format(R"({{"planId":"{}"}})", plan.id));
  ok("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
  for (int i = 0; i < 3; ++i) step();
  ok("roast_charge");
  // Only inserts into the roasts table are refused, so checkpoints, which live in settings, can
  // still be written while the roast runs.
  store_testing::run_sql(*db(),
                         "CREATE TRIGGER refuse_roasts BEFORE INSERT ON roasts "
                         "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");

  ::testing::internal::CaptureStderr();
  // The guard bounds the wait: if no error event arrives within 3000 steps, the size assertion
  // below fails instead of the test hanging.
  for (int guard = 0; guard < 3000 && h.sink.named("roast://error").empty(); ++guard) step();
  for (int i = 0; i < 5; ++i) step();  // later ticks (phase done) do not try again
  const std::string printed = ::testing::internal::GetCapturedStderr();

  auto errors = h.sink.named("roast://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Value::parse(errors[0].payload).get<std::string>().rfind("数据库错误：", 0), 0u);
  EXPECT_NE(printed.find("dropped roast not saved: 数据库错误："), std::string::npos) << printed;
  // The inner search finds the first report and the outer one starts a character later, so npos
  // means there is no second report.
  EXPECT_EQ(printed.find("not saved", printed.find("not saved") + 1), std::string::npos) << printed;
  EXPECT_TRUE(h.sink.named("roast://saved").empty());
  EXPECT_EQ(engine()->session.phase, SessionPhase::done);
  EXPECT_TRUE(setting("checkpoint"));

  store_testing::run_sql(*db(), "DROP TRIGGER refuse_roasts");
  auto id = ok("roast_drop");
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(roast_count(), 1);
  EXPECT_FALSE(setting("checkpoint"));
}

TEST_F(RoastControlTest, ACheckpointTakenBeforeTheRoastEndedIsNeverWrittenAfterIt) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  // The third case matters because the session is no longer done when the late checkpoint arrives:
  // a new preheat has replaced the roast it was taken from.
  const std::vector<Case> cases = {
      {"drop", [&] { ok("roast_drop"); }},
      {"abort", [&] { ok("roast_abort"); }},
      {"drop, then a new preheat", [&] {
         ok("roast_drop");
         ok("roast_preheat");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    tick_to(40);
    auto late = commands::capture_checkpoint(state);
    ASSERT_TRUE(late);
    c.end();
    commands::store_checkpoint(state, *late);
    EXPECT_FALSE(setting("checkpoint"));
  }

  // A capture the roast has not moved past is written.
  start();
  tick_to(40);
  auto fresh = commands::capture_checkpoint(state);
  ASSERT_TRUE(fresh);
  commands::store_checkpoint(state, *fresh);
  EXPECT_TRUE(setting("checkpoint"));
  // Outside the roasting phase there is nothing to capture.
  ok("roast_abort");
  EXPECT_FALSE(commands::capture_checkpoint(state));
}

TEST_F(RoastControlTest, PreheatBuildsTheContextOrFailsWithoutTouchingTheCheckpoint) {
  const auto bean = new_bean(800, 10);
  // The current lot records moisture but not density.
  LotInput in;
  in.received_on = "2024-01-02";
  in.moisture = 12.5;
  ASSERT_TRUE(stock::add_lot(*db(), bean, in, 1000));

  auto snap = ok("roast_preheat", "{}");
  EXPECT_TRUE(snap["ctx"]["bean_id"].is_null());
  EXPECT_TRUE(snap["ctx"]["plan"].is_null());
  // With no plan, bean or batch given, the context falls back to a batch of 600 g.
  EXPECT_EQ(snap["ctx"]["batch_g"], 600.0);

  snap = ok("roast_preheat", fmt::format(R"({{"beanId":"{}","batchG":450}})", bean));
  EXPECT_EQ(snap["ctx"]["bean_id"], bean);
  EXPECT_EQ(snap["ctx"]["batch_g"], 450.0);
  // The lot's 12.5 wins over the bean's own 10, while density, which the lot leaves unset, falls
  // back to the bean's 800.
  EXPECT_EQ(snap["ctx"]["moisture"], 12.5);
  EXPECT_EQ(snap["ctx"]["density"], 800.0);

  start();
  tick_to(30);
  // The mark writes a checkpoint at once, which gives the refusals below something to leave
  // unchanged.
  ok("roast_mark", R"({"kind":"yellow"})");
  const auto checkpoint = setting("checkpoint");
  ASSERT_TRUE(checkpoint);
  struct Refusal {
    std::string args;
    std::string error;
  };
  // A roast is running for all three, yet an unknown plan or bean is reported as such: the lookups
  // come before the check for a running roast.
  const std::vector<Refusal> refusals = {
      {R"({"planId":"nope"})", "找不到方案"},
      {R"({"beanId":"nope"})", "找不到豆子"},
      {"{}", "设备错误：正在烘焙中，先出豆或放弃这一锅"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(rejected("roast_preheat", r.args), r.error);
    EXPECT_EQ(engine()->session.phase, SessionPhase::roasting);
    EXPECT_EQ(setting("checkpoint"), checkpoint);
  }
  // The roast is still running, so getting the format error here shows that the machine profile is
  // read before that check too.
  store_testing::run_sql(*db(), "INSERT OR REPLACE INTO settings(key,value) VALUES('machine','not a profile')");
  EXPECT_EQ(rejected("roast_preheat", "{}").rfind("数据格式错误：", 0), 0u);
}

TEST_F(RoastControlTest, ControlsDrumOptionsAndMarksFollowTheirRules) {
  // Outside a roast: values change, nothing is recorded.
  EXPECT_TRUE(ok("roast_controls", R"({"power":120,"airflow":-5})").is_null());
  // Both values are clamped to the range 0 to 100: 120 becomes 100 and -5 becomes 0.
  EXPECT_EQ(engine()->session.power, 100);
  EXPECT_EQ(engine()->session.airflow, 0);
  EXPECT_TRUE(ok("roast_drum", R"({"drum":null})").is_null());
  EXPECT_TRUE(ok("roast_drum", "{}").is_null());
  EXPECT_FALSE(engine()->session.drum);
  EXPECT_EQ(rejected("roast_mark", R"({"kind":"yellow"})"), "设备错误：只有在烘焙中才能标记事件");
  EXPECT_EQ(rejected("roast_drop"), "设备错误：还没有入豆");
  EXPECT_EQ(roast_count(), 0);

  struct Speed {
    double asked;
    double stored;
  };
  // An unsupported speed falls back to 1 and not to the nearest supported one: 3 gives 1, although
  // 4 is closer.
  for (const auto& s : std::vector<Speed>{{3, 1}, {16, 16}, {4, 4}, {0.5, 1}}) {
    auto snap = ok("roast_options", fmt::format(R"({{"speed":{},"autoFollow":false,"autoMark":true}})", s.asked));
    EXPECT_EQ(snap["speed"], s.stored) << s.asked;
  }

  start();
  tick_to(20);
  // Counted after the charge, so that entries already recorded do not matter and only the growth
  // is compared.
  const auto before = engine()->session.controls.size();
  ok("roast_controls", R"({"power":60,"airflow":40})");
  EXPECT_EQ(engine()->session.controls.size(), before + 1);
  EXPECT_EQ(engine()->session.controls.back().source, "manual");
  tick(2);
  ok("roast_controls", R"({"power":60,"airflow":40})");
  EXPECT_EQ(engine()->session.controls.size(), before + 1) << "the same values record nothing";
  ok("roast_drum", R"({"drum":99})");
  EXPECT_EQ(engine()->session.drum, 10.0) << "clamped to the profile's drum max";

  ok("roast_mark", R"({"kind":"first_crack"})");
  EXPECT_EQ(rejected("roast_mark", R"({"kind":"charge"})"), "设备错误：入豆和出豆有单独的按钮");
  auto snap = ok("roast_unmark", R"({"kind":"first_crack"})");
  for (const auto& e : snap["events"]) EXPECT_NE(e["kind"], "first_crack");
  // Unmarking the charge is answered as a success but removes nothing: the charge is still the
  // first event.
  snap = ok("roast_unmark", R"({"kind":"charge"})");
  EXPECT_EQ(snap["events"][0]["kind"], "charge");

  // Recovery is set straight on the engine, which tests its display and dismissal without a
  // restart.
  engine()->recovery = Recovery::resumed_after(12);
  EXPECT_EQ(ok("roast_snapshot")["recovery"]["gap_s"], 12.0);
  EXPECT_TRUE(ok("dismiss_recovery")["recovery"].is_null());
}

// A batch that is no weight (or more than any plan allows) would be stored
// with the roast and break every later yield check: nothing starts.
TEST_F(RoastControlTest, PreheatRefusesABatchThatIsNotAWeightAboveZero) {
  const auto bean = new_bean();
  const std::string refusal = "批量要大于 0 g，且不超过 30 kg";
  // The batches are strings so that they reach the JSON exactly as spelled, including -0.0 and
  // 1e308. The last one is half a gram over the limit of 30 kg, or 30000 g.
  for (const std::string batch : {"-5", "0", "-0.0", "1e308", "30000.5"}) {
    SCOPED_TRACE(batch);
    EXPECT_EQ(rejected("roast_preheat", fmt::format(R"({{"beanId":"{}","batchG":{}}})", bean, batch)), refusal);
    EXPECT_EQ(ok("roast_snapshot")["phase"], "idle");
  }
  // A small batch is a batch all the same.
  auto snap = ok("roast_preheat", fmt::format(R"({{"beanId":"{}","batchG":20}})", bean));
  EXPECT_EQ(snap["phase"], "preheat");
  EXPECT_EQ(snap["ctx"]["batch_g"], 20.0);
}

}  // namespace
}  // namespace zuvod
