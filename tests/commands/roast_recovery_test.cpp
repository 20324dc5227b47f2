// A process that ends in the middle of a roast, and the next start: the
// checkpoint written by the running program, left in a real store, read back
// by the start-up of a second application on the same file.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands/roast_fixture.h"
#include "app/store/roasts.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using json::Value;
using roast_testing::RoastTest;
using Clock = std::chrono::system_clock;

class RoastRecoveryTest : public RoastTest {
 protected:
  // The second start of the program on the first run's store: the setup
  // step, its side lines kept. The engine loop is never stepped.
  commands::AppState& restart(Harness& next) {
    startup::Options options;
    options.data_dir = h.dir.path();
    options.loop.sleep = [](std::chrono::nanoseconds, std::function<void()>) {};
    options.log = &log;
    EXPECT_TRUE(startup::setup(next.app, options));
    return *next.app.state();
  }

  // A roast with a bean, stopped at roast time `t` with its checkpoint
  // written as if `age_s` seconds ago.
  std::string roast_until(double t, double age_s) {
    const auto bean = new_bean();
    lot(bean, 2000, "2024-01-01");
    start(fmt::format(R"({{"beanId":"{}","batchG":450}})", bean));
    tick_to(t);
    // The checkpoint as the engine takes it, stamped with an older time.
    auto capture = commands::capture_checkpoint(state);
    EXPECT_TRUE(capture);
    if (!capture) return bean;
    capture->checkpoint.saved_at -= age_s;
    commands::store_checkpoint(state, *capture);
    return bean;
  }

  std::ostringstream log;
};

TEST_F(RoastRecoveryTest, ARecentRoastIsTakenUpWhereItStopped) {
  roast_until(120, 300);
  const auto stored = Value::parse(*setting("checkpoint"));
  const auto samples_before = engine()->session.samples.size();

  Harness next;
  auto& again = restart(next);
  auto snapshot = again.engine.lock()->snapshot();
  ASSERT_TRUE(snapshot.recovery);
  EXPECT_EQ(*snapshot.recovery, Recovery::resumed_after(0));  // simulated time does not count the gap
  EXPECT_EQ(snapshot.phase, SessionPhase::roasting);
  EXPECT_EQ(snapshot.samples.size(), samples_before);
  EXPECT_EQ(snapshot.ctx.batch_g, 450);
  // The roast goes on from its own clock, one simulated second later.
  const double last_t = snapshot.samples.back().t;
  again.engine.lock()->tick();
  EXPECT_DOUBLE_EQ(again.engine.lock()->session.samples.back().t, last_t + 1);
  // The checkpoint stays until the loop writes the next one.
  EXPECT_EQ(Value::parse(*again.db.lock()->get_setting("checkpoint").value()), stored);
  EXPECT_EQ(log.str().find("could not recover"), std::string::npos);
  EXPECT_EQ(store_testing::rows(*again.db.lock(), "SELECT COUNT(*) FROM roasts")[0][0], "0");
}

TEST_F(RoastRecoveryTest, AnOlderRoastIsFiledAsInterruptedOnce) {
  const auto bean = roast_until(150, 660);
  const auto cp = Value::parse(*setting("checkpoint"));
  std::string roast_id;
  {
    Harness next;
    auto& again = restart(next);
    auto recovery = again.engine.lock()->recovery;
    EXPECT_EQ(again.engine.lock()->session.phase, SessionPhase::idle);
    auto db2 = again.db.lock();
    EXPECT_FALSE(*db2->get_setting("checkpoint"));
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->kind, Recovery::Kind::saved);
    EXPECT_EQ(recovery->number, 1);
    EXPECT_EQ(recovery->elapsed, cp["session"]["samples"].back()["t"].get<double>());
    roast_id = recovery->roast_id;
    auto roast = roasts::get_roast(*db2, roast_id);
    ASSERT_TRUE(roast) << roast.error().display();
    EXPECT_EQ(roast->bean_id, bean);
    EXPECT_EQ(roast->batch_g, 450);
    EXPECT_EQ(roast->device, cp["device_name"].get<std::string>());
    EXPECT_EQ(roast->created_at,
              db::rfc3339(Clock::time_point(std::chrono::seconds(static_cast<std::int64_t>(cp["saved_at"].get<double>())))));
    EXPECT_EQ(roast->summary["interrupted"], true);
    for (const char* gone : {"dev_time", "dtr", "ror_at_drop", "et_at_drop"})
      EXPECT_TRUE(roast->summary[gone].is_null()) << gone;
    for (const auto& d : roast->summary["deltas"])
      for (const char* key : {"dtr", "dev_t", "drop_t", "drop_bt"}) EXPECT_NE(d["key"], key);
    for (const auto& f : roast->summary["flags"]) EXPECT_NE(f["kind"], "low_end_ror");
    EXPECT_EQ(roast->samples.size(), cp["session"]["samples"].size());
    // Its batch came out of the bean's stock.
    EXPECT_EQ(store_testing::rows(*db2, fmt::format("SELECT SUM(grams) FROM stock_moves WHERE roast_id='{}' "
                                                    "AND kind='roast'",
                                                    roast_id))[0][0],
              "-450.0");
  }
  // The next start finds nothing to recover and stores nothing again.
  Harness third;
  auto& once_more = restart(third);
  EXPECT_FALSE(once_more.engine.lock()->recovery);
  EXPECT_EQ(store_testing::rows(*once_more.db.lock(), "SELECT COUNT(*) FROM roasts")[0][0], "1");
  EXPECT_EQ(log.str(), "");
}

TEST_F(RoastRecoveryTest, ARoastShorterThanThirtySecondsIsDropped) {
  roast_until(20, 660);
  Harness next;
  auto& again = restart(next);
  EXPECT_FALSE(again.engine.lock()->recovery);
  EXPECT_FALSE(*again.db.lock()->get_setting("checkpoint"));
  EXPECT_EQ(store_testing::rows(*again.db.lock(), "SELECT COUNT(*) FROM roasts")[0][0], "0");
}

TEST_F(RoastRecoveryTest, AFailedFilingKeepsTheCheckpointForTheNextStart) {
  roast_until(150, 660);
  // Start-up's set-up drops every trigger it does not own, so the refusal
  // is an index whose expression fails on any new roast.
  store_testing::run_sql(*db(), "CREATE INDEX refuse_roasts ON roasts(json(summary || ' disk says no'))");
  const auto cp = setting("checkpoint");
  {
    Harness next;
    auto& again = restart(next);
    EXPECT_NE(log.str().find("could not recover the last roast: 数据库错误："), std::string::npos) << log.str();
    EXPECT_FALSE(again.engine.lock()->recovery);
    EXPECT_EQ(again.db.lock()->get_setting("checkpoint").value(), cp);
    EXPECT_EQ(store_testing::rows(*again.db.lock(), "SELECT COUNT(*) FROM stock_moves WHERE kind='roast'")[0][0],
              "0");
  }
  store_testing::run_sql(*db(), "DROP INDEX refuse_roasts");
  Harness last;
  auto& again = restart(last);
  ASSERT_TRUE(again.engine.lock()->recovery);
  EXPECT_EQ(again.engine.lock()->recovery->kind, Recovery::Kind::saved);
}

// A dropped roast the store refused stays checkpointed as dropped, every
// sample and the drop kept: each later start brings it back so, until it
// is stored once the cause is cleared, or let go. Two refusals: a store
// that refuses every new roast (an index whose expression fails on any row,
// which start-up's set-up leaves alone; first, while there is no roast),
// and the roast numbers used up.
TEST_F(RoastRecoveryTest, ADroppedRoastTheStoreRefusedComesBackDroppedAtEveryStartUntilStoredOrLetGo) {
  struct Cause {
    const char* what;
    std::string set;
    std::string clear;
    std::string refusal;  // the start of the drop's refusal
    bool store;           // cleared and stored, else let go
  };
  const std::vector<Cause> causes = {
      {"a store that refuses every new roast",
       "CREATE INDEX refuse_roasts ON roasts(json(summary || ' disk says no'))", "DROP INDEX refuse_roasts",
       "数据库错误：", false},
      {"the roast numbers used up",
       "INSERT INTO roasts(id, number, created_at, samples, events, controls, summary) "
       "VALUES('edge', 2147483647, '2024-01-01T00:00:00Z', '[]', '[]', '[]', '{}')",
       "DELETE FROM roasts WHERE id = 'edge'", "烘焙编号已经用到 2147483647", true},
  };
  const auto stored_checkpoint = [](commands::AppState& s) -> Value {
    auto text = s.db.lock()->get_setting("checkpoint");
    return text && *text ? Value::parse(**text) : Value();
  };
  const auto kinds = [](const std::vector<RoastEvent>& events) {
    std::vector<EventKind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  };
  for (const auto& cause : causes) {
    SCOPED_TRACE(cause.what);
    const std::int64_t roasts_before = roast_count();
    start();
    tick_to(64);
    store_testing::run_sql(*db(), cause.set);
    EXPECT_EQ(rejected("roast_drop").rfind(cause.refusal, 0), 0u);
    const Snapshot dropped = engine()->snapshot();
    ASSERT_EQ(dropped.phase, SessionPhase::done);
    ASSERT_EQ(kinds(dropped.events).back(), EventKind::drop);
    const Value cp = stored_checkpoint(state);
    ASSERT_TRUE(cp.is_object()) << "no checkpoint after the refused drop";
    EXPECT_EQ(cp["session"]["phase"], "done");
    EXPECT_EQ(cp["session"]["samples"].size(), dropped.samples.size());

    // Each start brings it back as it stood, while the cause lasts.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      Harness next;
      auto& again = restart(next);
      dispatch::Dispatcher calls{next.app};
      commands::bind_roast(calls);
      const Snapshot back = again.engine.lock()->snapshot();
      EXPECT_EQ(back.phase, SessionPhase::done);
      EXPECT_EQ(json::to_value(back.samples), json::to_value(dropped.samples));
      EXPECT_EQ(json::to_value(back.events), json::to_value(dropped.events));
      EXPECT_EQ(back.t, dropped.t);
      EXPECT_FALSE(back.saved_roast_id);
      ASSERT_TRUE(back.recovery);
      EXPECT_EQ(*back.recovery, Recovery::dropped_at(*dropped.t));
      if (run == 0) {
        // Tried again while the cause lasts: refused again, and kept.
        auto refused = deliver(calls, "roast_drop", "{}");
        EXPECT_FALSE(refused.answer.ok) << refused.answer.json;
        EXPECT_EQ(again.engine.lock()->session.phase, SessionPhase::done);
        EXPECT_EQ(stored_checkpoint(again)["session"]["samples"].size(), dropped.samples.size());
        continue;
      }
      store_testing::run_sql(*db(), cause.clear);
      if (cause.store) {
        auto saved = deliver(calls, "roast_drop", "{}");
        ASSERT_TRUE(saved.answer.ok) << saved.answer.json;
        const std::string id = Value::parse(saved.answer.json).get<std::string>();
        auto record = roasts::get_roast(*again.db.lock(), id);
        ASSERT_TRUE(record) << record.error().display();
        EXPECT_EQ(record->samples, json::to_value(dropped.samples));
        EXPECT_EQ(record->events, json::to_value(dropped.events));
        EXPECT_EQ(roast_count(), roasts_before + 1);
      } else {
        auto let_go = deliver(calls, "roast_abort", "{}");
        ASSERT_TRUE(let_go.answer.ok) << let_go.answer.json;
        EXPECT_EQ(roast_count(), roasts_before);
      }
      EXPECT_TRUE(stored_checkpoint(again).is_null());
    }
    // Stored or let go, it never comes back.
    Harness last;
    auto& after = restart(last);
    EXPECT_FALSE(after.engine.lock()->recovery);
    EXPECT_NE(after.engine.lock()->session.phase, SessionPhase::done);
    ok("roast_abort");
  }
}

TEST_F(RoastRecoveryTest, AnUnreadableCheckpointIsDeletedAndReportedOnce) {
  for (const char* text : {"", "{", R"({"saved_at":1})", R"({"saved_at":1} trailing)"}) {
    SCOPED_TRACE(text);
    log.str("");
    store_testing::run_sql(*db(), fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('checkpoint','{}')",
                                              text));
    Harness next;
    auto& again = restart(next);
    const std::string lines = log.str();
    EXPECT_EQ(lines.rfind("could not recover the last roast: 数据格式错误：", 0), 0u) << lines;
    EXPECT_EQ(lines.find("could not recover", 1), std::string::npos) << lines;
    EXPECT_FALSE(*again.db.lock()->get_setting("checkpoint"));
    EXPECT_FALSE(again.engine.lock()->recovery);
  }
  // Without a checkpoint there is nothing to say.
  log.str("");
  Harness next;
  auto& again = restart(next);
  EXPECT_EQ(log.str(), "");
  EXPECT_FALSE(again.engine.lock()->recovery);
}

}  // namespace
}  // namespace zuvod
