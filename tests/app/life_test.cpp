// test-label: shell
#include "app/life.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/recovery.h"
#include "app/commands/roast.h"
#include "app/devices/machine.h"
#include "app/startup.h"
#include "app_fixture.h"
#include "fixtures/eventually.h"
#include "core/planner.h"

namespace zuvod {
namespace {

using app_testing::Harness;
using Clock = std::chrono::steady_clock;

// ---- start-up ----

struct Started {
  Status status;
  std::vector<std::chrono::nanoseconds> sleeps;  // the engine loop's first wait, when it started
  std::string log;
};

// Runs setup with an engine loop that only records its first wait.
Started start(Harness& h, const std::filesystem::path& folder) {
  Started out;
  std::ostringstream log;
  startup::Options options{folder};
  options.loop.sleep = [&out](std::chrono::nanoseconds d, std::function<void()>) { out.sleeps.push_back(d); };
  options.log = &log;
  out.status = startup::setup(h.app, options);
  out.log = log.str();
  return out;
}

std::optional<std::string> setting(commands::AppState& s, const char* key) {
  auto v = s.db.lock()->get_setting(key);
  EXPECT_TRUE(v);
  return v ? *v : std::nullopt;
}

TEST(SetupTest, FirstStartCreatesTheFolderAndStoreAndAnIdThatLaterStartsKeep) {
  store_testing::TempDir root;
  const auto folder = root / "deep/app.tavro.mvp";
  std::string first_id;
  {
    Harness h;
    auto s = start(h, folder);
    ASSERT_TRUE(s.status) << s.status.error();
    EXPECT_EQ(store_testing::mode_of(folder), 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder / "roast.db"));
    auto* state = h.app.state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->data_dir, folder.string());
    EXPECT_EQ(state->engine.lock()->machine, MachineProfile{});
    EXPECT_FALSE(state->quitting.load());
    EXPECT_FALSE(state->awake.lock()->on());
    first_id = setting(*state, "device_id").value_or("");
    EXPECT_EQ(first_id.size(), 36u);
    EXPECT_EQ(s.log, "");
    // The engine loop starts once the state is out, with the simulator's 1 s.
    EXPECT_EQ(s.sleeps, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
  }
  Harness again;
  ASSERT_TRUE(start(again, folder).status);
  EXPECT_EQ(setting(*again.app.state(), "device_id"), first_id);
}

TEST(SetupTest, TheStoredMachineIsUsedAndAnUnreadableOneGivesTheDefaultUntouched) {
  MachineProfile custom;
  custom.name = "小烘焙机";
  custom.capacity_g = 500;
  struct Case {
    std::string stored;
    MachineProfile expected;
    bool logged;
  };
  const std::vector<Case> cases = {
      {custom.to_json(), custom, false},
      {"not json", MachineProfile{}, true},
      {R"({"name":"缺字段"})", MachineProfile{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store_testing::TempDir root;
    {
      auto db = store_testing::open_db(root / "roast.db");
      ASSERT_TRUE(db.put_setting("machine", c.stored));
    }
    Harness h;
    auto s = start(h, root.path());
    ASSERT_TRUE(s.status);
    EXPECT_EQ(h.app.state()->engine.lock()->machine, c.expected);
    EXPECT_EQ(setting(*h.app.state(), "machine"), c.stored);
    EXPECT_EQ(s.log.empty(), !c.logged) << s.log;
  }
}

TEST(SetupTest, AStoreThatCannotBeOpenedFailsStartUpAndPublishesNothing) {
  store_testing::TempDir root;
  // A folder where the store file should be.
  std::filesystem::create_directories(root / "roast.db");
  Harness h;
  auto s = start(h, root.path());
  EXPECT_FALSE(s.status);
  EXPECT_EQ(h.app.state(), nullptr);
  EXPECT_TRUE(s.sleeps.empty());

  Harness blocked;
  std::ofstream(root / "a-file") << "x";
  EXPECT_FALSE(start(blocked, root / "a-file" / "app.tavro.mvp").status);
  EXPECT_EQ(blocked.app.state(), nullptr);
}

// Denies every SELECT while installed, so that reading a setting fails but
// writing one still works.
int deny_select(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
}

TEST(SetupTest, ADeviceIdThatCannotBeReadIsNeverOverwritten) {
  store_testing::TempDir root;
  auto db = store_testing::open_db(root / "roast.db");
  ASSERT_TRUE(db.put_setting("device_id", "11111111-2222-4333-8444-555555555555"));

  std::ostringstream log;
  sqlite3_set_authorizer(db.conn().handle(), deny_select, nullptr);
  const std::string for_this_run = life::ensure_device_id(db, log);
  sqlite3_set_authorizer(db.conn().handle(), nullptr, nullptr);

  EXPECT_EQ(for_this_run.size(), 36u);
  EXPECT_NE(for_this_run, "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(*db.get_setting("device_id"), "11111111-2222-4333-8444-555555555555");
  const std::string printed = log.str();
  EXPECT_NE(printed.find("device id not read"), std::string::npos);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

  // Read fine: the stored id, nothing printed.
  std::ostringstream quiet;
  EXPECT_EQ(life::ensure_device_id(db, quiet), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(quiet.str(), "");
}

TEST(StartupThreadTest, TheBodyRunsOnAThreadWithAnEightMegabyteStack) {
  std::size_t stack = 0;
  bool ran = false;
  ASSERT_TRUE(run_on_startup_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Deep enough to overflow the usual 2 MiB of a small thread, not 8 MiB.
    std::function<int(int)> dig = [&](int n) -> int {
      volatile char page[4096];
      page[0] = static_cast<char>(n);
      return n == 0 ? page[0] : dig(n - 1) + page[0] * 0;
    };
    EXPECT_EQ(dig(1200), 0);
    ran = true;
  }));
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, std::size_t{0x800000});
}

// ---- the engine loop ----

// A monotonic clock and sleeper the test moves: each wait is queued and run
// by hand, the clock advancing by exactly the wait.
struct Pacer {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::deque<std::pair<std::chrono::nanoseconds, std::function<void()>>> waits;

  life::LoopEnv env() {
    life::LoopEnv e;
    e.now = [this] { return now; };
    e.sleep = [this](std::chrono::nanoseconds d, std::function<void()> next) { waits.emplace_back(d, std::move(next)); };
    // The keeping at once, so that a pass's store work is seen right after it.
    e.keep = [](std::function<void()> job) { job(); };
    return e;
  }
  // One pass of the loop; false when it is not waiting.
  bool step() {
    if (waits.empty()) return false;
    auto [d, next] = std::move(waits.front());
    waits.pop_front();
    now += d;
    next();
    return true;
  }
};

struct Recorded {
  std::vector<Clock::time_point> checkpoints;
  int saves = 0;
};

class EngineLoopTest : public ::testing::Test {
 protected:
  EngineLoopTest() : state(h.publish()) {
    h.app.keeping.write_checkpoint = [this](commands::AppState&) { rec.checkpoints.push_back(pacer.now); };
    life::run_engine_loop(h.app, pacer.env());
  }

  Tick last_tick() {
    auto ticks = h.sink.named("roast://tick");
    EXPECT_FALSE(ticks.empty());
    auto parsed = json::Value::parse(ticks.back().payload);
    Tick t;
    t.phase = *json::enum_from_name<SessionPhase>(parsed["phase"].get<std::string>());
    t.dropped = parsed["dropped"].get<bool>();
    return t;
  }

  void start_roast(double speed) {
    auto e = state.engine.lock();
    e->auto_follow = true;
    e->auto_mark = true;
    ASSERT_TRUE(app_testing::preheat_test_roast(*e, speed));
    ASSERT_TRUE(e->charge());
  }

  Harness h;
  commands::AppState& state;
  Pacer pacer;
  Recorded rec;
};

TEST_F(EngineLoopTest, IdleTicksAreEmittedWithNothingKeptAwakeOrCheckpointed) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pacer.step());
  auto ticks = h.sink.named("roast://tick");
  ASSERT_EQ(ticks.size(), 5u);
  for (const auto& t : ticks) EXPECT_EQ(json::Value::parse(t.payload)["phase"], "idle");
  EXPECT_EQ(pacer.waits.front().first, std::chrono::seconds(1));
  EXPECT_FALSE(state.awake.lock()->on());
  EXPECT_FALSE(h.app.roast_active.load());
  EXPECT_TRUE(rec.checkpoints.empty());
}

TEST_F(EngineLoopTest, KeepAwakeAndTheActiveFlagFollowThePhase) {
  struct Case {
    std::function<void()> change;
    const char* phase;
    bool live;
  };
  BeanInfo bean;
  bean.name = "x";
  const std::vector<Case> cases = {
      {[&] { ASSERT_TRUE(state.engine.lock()->preheat(RoastContext{})); }, "preheat", true},
      {[&] { ASSERT_TRUE(state.engine.lock()->charge()); }, "roasting", true},
      {[&] { state.engine.lock()->abort(); }, "preheat", true},
      {[&] { state.engine.lock()->session = Session(30, 75, 30); }, "idle", false},
  };
  std::optional<pid_t> child;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    c.change();
    ASSERT_TRUE(pacer.step());
    EXPECT_EQ(json::Value::parse(h.sink.named("roast://tick").back().payload)["phase"], c.phase);
    auto awake = state.awake.lock();
    EXPECT_EQ(awake->on(), c.live);
    EXPECT_EQ(h.app.roast_active.load(), c.live);
    // One holding child for the whole live stretch, none after it.
    if (c.live) {
      if (!child) child = awake->hold_pid();
      EXPECT_EQ(awake->hold_pid(), child);
    } else {
      EXPECT_FALSE(awake->hold_pid());
    }
  }
  EXPECT_TRUE(child);
}

TEST_F(EngineLoopTest, ARoastIsCheckpointedEveryFiveSecondsAndAtOnceOnEventsThenSavedOnce) {
  std::string saved_id = "0b7e2c1e-5a8d-4c1f-9a3b-2f6e8d4c7a10";
  h.app.keeping.save_finished = [&](commands::AppState& s) -> AppResult<std::optional<std::string>> {
    ++rec.saves;
    EXPECT_EQ(s.engine.lock()->session.phase, SessionPhase::done);  // the engine is not held by the loop
    return std::optional<std::string>(saved_id);
  };
  start_roast(16);
  const auto roast_start = pacer.now;

  std::vector<bool> event_ticks;  // per roasting pass: did it add events
  std::vector<Clock::time_point> pass_times;
  int passes = 0;
  while (passes < 5000) {
    ASSERT_TRUE(pacer.step());
    ++passes;
    auto payload = json::Value::parse(h.sink.named("roast://tick").back().payload);
    if (payload["phase"] != "roasting" && !payload["dropped"].get<bool>()) break;
    if (payload["phase"] == "roasting") {
      event_ticks.push_back(!payload["events"].empty());
      pass_times.push_back(pacer.now);
    }
  }
  // The simulator at speed 16 waits 1/16 s.
  EXPECT_EQ(pacer.waits.front().first, std::chrono::nanoseconds(62'500'000));
  EXPECT_EQ(rec.saves, 1);
  auto saved = h.sink.named("roast://saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].payload, fmt::format("\"{}\"", saved_id));
  EXPECT_TRUE(h.sink.named("roast://error").empty());

  // Every roasting pass that added events wrote one at once; otherwise one
  // every 80 passes (5 s of wall time, 80 s of roast time).
  ASSERT_FALSE(rec.checkpoints.empty());
  Clock::time_point last = roast_start - std::chrono::seconds(1) + std::chrono::seconds(1);
  std::size_t k = 0;
  int quiet_gaps = 0;
  for (std::size_t i = 0; i < pass_times.size(); ++i) {
    const bool due = event_ticks[i] || pass_times[i] - last >= std::chrono::seconds(5);
    const bool written = k < rec.checkpoints.size() && rec.checkpoints[k] == pass_times[i];
    EXPECT_EQ(written, due) << "pass " << i;
    if (written) {
      if (!event_ticks[i]) {
        EXPECT_EQ(pass_times[i] - last, std::chrono::seconds(5));
        ++quiet_gaps;
      }
      last = pass_times[i];
      ++k;
    }
  }
  EXPECT_EQ(k, rec.checkpoints.size());
  EXPECT_GT(quiet_gaps, 3);
  EXPECT_GE(std::count(event_ticks.begin(), event_ticks.end(), true), 2);  // detected and marked events

  // Done: no more saving, keep-awake off, no checkpoints.
  const auto written = rec.checkpoints.size();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(pacer.step());
  EXPECT_EQ(rec.saves, 1);
  EXPECT_EQ(rec.checkpoints.size(), written);
  EXPECT_FALSE(state.awake.lock()->on());
  EXPECT_FALSE(h.app.roast_active.load());
}

TEST_F(EngineLoopTest, TheOutcomeOfSavingADroppedRoastIsReportedOnce) {
  using Outcome = AppResult<std::optional<std::string>>;
  struct Case {
    std::function<Outcome()> outcome;
    std::vector<std::string> saved;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {[] { return Outcome(std::optional<std::string>("abc")); }, {R"("abc")"}, {}},
      {[] { return Outcome(std::optional<std::string>()); }, {}, {}},
      {[] { return Outcome(err_of(AppError::db("disk I/O error"))); }, {}, {R"("数据库错误：disk I/O error")"}},
  };
  for (const auto& c : cases) {
    h.sink.clear();
    int calls = 0;
    h.app.keeping.save_finished = [&](commands::AppState&) {
      ++calls;
      return c.outcome();
    };
    start_roast(16);
    for (int i = 0; i < 5000 && state.engine.lock()->session.phase != SessionPhase::done; ++i) ASSERT_TRUE(pacer.step());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pacer.step());
    std::vector<std::string> saved, errors;
    for (auto& e : h.sink.named("roast://saved")) saved.push_back(e.payload);
    for (auto& e : h.sink.named("roast://error")) errors.push_back(e.payload);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(errors, c.errors);
  }
}

// ---- the keeper: the loop's store work on a lane of its own ----

// Holds the store lock on a thread of its own until released, as a long
// import or a restore would.
class StoreHolder {
 public:
  explicit StoreHolder(commands::AppState& state) {
    thread_ = std::thread([this, &state] {
      auto db = state.db.lock();
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  ~StoreHolder() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;
};

// The engine loop stepped by hand with the real roast keeping on the real
// keeper lane.
class KeeperTest : public ::testing::Test {
 protected:
  KeeperTest() : state(h.publish()) {
    commands::keep_roasts(h.app);
    auto env = pacer.env();
    env.keep = nullptr;
    life::run_engine_loop(h.app, env);
  }

  void start_roast() {
    auto e = state.engine.lock();
    e->auto_follow = true;
    e->auto_mark = true;
    ASSERT_TRUE(app_testing::preheat_test_roast(*e, 16));
    ASSERT_TRUE(e->charge());
  }

  // Steps the loop until `done` on a thread of its own; false when the
  // steps did not finish (a pass waited for the store).
  bool step_until(const std::function<bool()>& done) {
    auto stepping = std::async(std::launch::async, [&] {
      for (int i = 0; i < 20000 && !done(); ++i)
        if (!pacer.step()) return false;
      return done();
    });
    if (stepping.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "a pass of the loop waited for the store";
      stepping.wait();
      return false;
    }
    return stepping.get();
  }

  std::size_t samples_now() { return state.engine.lock()->session.samples.size(); }
  std::optional<nlohmann::json> stored_checkpoint() {
    auto text = state.db.lock()->get_setting("checkpoint");
    if (!text || !*text) return std::nullopt;
    return nlohmann::json::parse(**text);
  }

  Harness h;
  commands::AppState& state;
  Pacer pacer;
};

TEST_F(KeeperTest, TicksGoOnWhileTheStoreIsHeldAndTheCheckpointFollowsOnceItIsFree) {
  // The keeper's checkpoint, with a note of each capture: the same two steps
  // the program takes, so the passes can wait until the first checkpoint has
  // taken its copy of the roast (and stands blocked on the store) before the
  // next one falls due. Without that wait a busy machine may start the
  // keeper's job only after the second checkpoint was asked for, and the test
  // would measure the scheduler instead of the coalescing.
  struct Captures {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // Shared with the keeper, which may still run a checkpoint after the test.
  auto seen = std::make_shared<Captures>();
  h.app.keeping.write_checkpoint = [seen](commands::AppState& s) {
    auto capture = commands::capture_checkpoint(s);
    {
      std::lock_guard lock(seen->mutex);
      ++seen->count;
    }
    seen->changed.notify_all();
    if (capture) commands::store_checkpoint(s, *capture);
  };
  start_roast();
  StoreHolder holder(state);
  // 170 passes: over ten seconds of roast at speed 16, so a checkpoint is
  // asked for again (at 160) while the first one (at 80) waits for the store.
  const auto ticks = [&] { return h.sink.named("roast://tick").size(); };
  ASSERT_TRUE(step_until([&] { return ticks() >= 100; }));
  {
    std::unique_lock lock(seen->mutex);
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->count >= 1; }))
        << "the first checkpoint was never taken";
  }
  ASSERT_TRUE(step_until([&] { return ticks() >= 170; }));
  EXPECT_EQ(ticks(), 170u);
  const std::size_t samples = samples_now();
  holder.release();
  // The coalesced checkpoint captures the roast when it runs: no sample is lost.
  EXPECT_TRUE(testing_support::eventually([&] {
    auto cp = stored_checkpoint();
    return cp && (*cp)["session"]["samples"].size() >= samples;
  }));
}

TEST_F(KeeperTest, ADroppedRoastIsSavedOnceAfterTheStoreIsFreeAndNoCheckpointOutlivesIt) {
  start_roast();
  {
    StoreHolder holder(state);
    // The whole roast to its drop and beyond while the store stays held.
    int after_drop = 0;
    ASSERT_TRUE(step_until([&] {
      if (state.engine.lock()->session.phase == SessionPhase::done) ++after_drop;
      return after_drop > 20;
    }));
    EXPECT_TRUE(h.sink.named("roast://saved").empty()) << "saved while the store was held";
  }
  ASSERT_TRUE(testing_support::eventually([&] { return !h.sink.named("roast://saved").empty(); }));
  // The keeper is in order: wait for it to run dry before looking.
  h.pool.lane(life::kKeeperLane).run_and_wait([] {});
  EXPECT_EQ(h.sink.named("roast://saved").size(), 1u);
  EXPECT_TRUE(h.sink.named("roast://error").empty());
  EXPECT_EQ(store_testing::cell(*state.db.lock(), "SELECT count(*) FROM roasts"), "1");
  EXPECT_FALSE(stored_checkpoint()) << "a checkpoint was written after the roast was saved";
}

TEST_F(KeeperTest, QuitWritesTheLastCheckpointAfterTheOnesWaiting) {
  start_roast();
  StoreHolder holder(state);
  int passes = 0;
  ASSERT_TRUE(step_until([&] { return ++passes > 40; }));
  // The quit's checkpoint takes the roast as it is when the keeper reaches
  // it: at the quit itself when nothing waited, later when earlier writes did.
  const std::size_t at_quit = samples_now();
  auto quitting = std::async(std::launch::async, [&] { life::quit(h.app, state); });
  ASSERT_TRUE(step_until([&] { return ++passes > 80; }));
  EXPECT_EQ(quitting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  holder.release();
  quitting.get();
  auto cp = stored_checkpoint();
  ASSERT_TRUE(cp);
  // Written last: no earlier, shorter checkpoint lands over it.
  EXPECT_GE((*cp)["session"]["samples"].size(), at_quit);
  EXPECT_LE((*cp)["session"]["samples"].size(), samples_now());
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(h.exit.codes(), std::vector<int>{0});
}

// ---- close and exit ----

struct ShutdownCount {
  int shutdowns = 0;
};

class CountingDevice final : public Device {
 public:
  explicit CountingDevice(ShutdownCount& c) : c_(c) {}
  std::string_view kind() const override { return "hb"; }
  std::string name() const override { return "counting"; }
  Result<Reading> read(double) override { return Reading{150, 180}; }
  bool has_et() const override { return true; }
  void shutdown() override { ++c_.shutdowns; }

 private:
  ShutdownCount& c_;
};

TEST(CloseTest, ClosingIsRefusedOnlyWhileRoastingAndNotYetConfirmed) {
  Harness h;
  EXPECT_TRUE(life::may_close(h.app));  // nothing published yet
  auto& state = h.publish();

  struct Case {
    std::function<void()> change;
    bool may_close;
  };
  const std::vector<Case> cases = {
      {[] {}, true},  // idle
      {[&] {
         auto e = state.engine.lock();
         ASSERT_TRUE(e->preheat(RoastContext{}));
         e->tick();
       },
       true},
      {[&] { ASSERT_TRUE(state.engine.lock()->charge()); }, false},
      {[] {}, false},  // asked again: refused again
      {[&] { state.quitting = true; }, true},
  };
  int expected_events = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].change();
    EXPECT_EQ(life::may_close(h.app), cases[i].may_close);
    if (!cases[i].may_close) ++expected_events;
    auto events = h.sink.named("app://close-requested");
    ASSERT_EQ(events.size(), static_cast<std::size_t>(expected_events));
    for (auto& e : events) EXPECT_EQ(e.payload, "null");
  }
  EXPECT_TRUE(h.exit.codes().empty());
}

TEST(CloseTest, AtExitTheDeviceIsShutDown) {
  Harness h;
  ShutdownCount count;
  engine::Env env;
  env.open = [&count](const MachineProfile&, const RoastContext&, std::uint64_t) {
    return std::make_unique<CountingDevice>(count);
  };
  MachineProfile box;
  box.device = "hb";
  h.publish(box, env);
  life::on_exit(h.app);
  EXPECT_EQ(count.shutdowns, 1);
}

// An installed update runs the new program in this same process: a hold
// left running would be a child it never knows of, let alone waits for.
TEST(CloseTest, AtExitTheKeepAwakeHoldIsEndedAndNoTickStartsAnother) {
  Harness h;
  auto& state = h.publish();
  state.awake.lock()->set(true);
  const auto hold = state.awake.lock()->hold_pid();
  ASSERT_TRUE(hold);
  life::on_exit(h.app);
  EXPECT_EQ(::kill(*hold, 0), -1);  // killed and reaped
  state.awake.lock()->set(true);    // a tick of the engine loop after the exit began
  EXPECT_FALSE(state.awake.lock()->hold_pid());
}

}  // namespace
}  // namespace zuvod
