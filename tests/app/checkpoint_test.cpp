// test-label: roaster
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/store/db.h"
#include "app/engine.h"
#include "core/sim.h"
#include "fixtures/wall_clock.h"
#include "store_fixture.h"

namespace zuvod {
namespace {

using std::chrono::system_clock;

// A real-device stand-in: answers one fixed reading and records what it was told.
struct Told {
  // Power and airflow of each command, oldest first.
  std::vector<std::pair<double, double>> controls;
};

// Takes its kind as an argument, so one class stands in for both "hb" and "modbus". Its readings
// never fail or change, which leaves the engine's own rules as what decides a test.
class FixedDevice final : public Device {
 public:
  FixedDevice(std::string kind, std::shared_ptr<Told> told) : kind_(std::move(kind)), told_(std::move(told)) {}
  std::string_view kind() const override { return kind_; }
  std::string name() const override { return "RE zed · /dev/ttyUSB0"; }
  Result<Reading> read(double) override { return Reading{180, 210}; }
  bool has_et() const override { return true; }
  // Written to the shared record, so a test can see the commands although the engine owns the
  // device.
  void set_controls(double power, double airflow) override { told_->controls.emplace_back(power, airflow); }

 private:
  std::string kind_;
  std::shared_ptr<Told> told_;
};

using testing_support::TestClock;

class CheckpointTest : public ::testing::Test {
 protected:
  // An engine on the simulator, or on a stand-in real device of that kind.
  Engine engine_on(const std::string& kind) {
    MachineProfile profile;
    profile.device = kind;
    // The simulator needs no opener, just the test's clock. For other kinds the opener captures
    // this fixture, so such an engine must not outlive it.
    if (kind == "sim") return Engine(profile, engine::Env{clock.wall()});
    auto opener = [this](const MachineProfile& p, const RoastContext&, std::uint64_t) {
      return std::make_unique<FixedDevice>(p.device, told);
    };
    return Engine(profile, engine::Env{clock.wall(), opener});
  }

  // A roast at roast time `e`, taken from a real engine whose wall clock
  // runs with its ticks, so the checkpoint is saved at epoch + 20 + e.
  Checkpoint roast_at(const std::string& kind, double e, std::optional<Plan> plan = std::nullopt) {
    Engine source = engine_on(kind);
    RoastContext ctx;
    ctx.batch_g = 500;
    ctx.bean_id = "bean-1";
    ctx.plan = std::move(plan);
    EXPECT_TRUE(source.preheat(ctx));
    const double epoch = source.epoch;
    // The clock is moved before the tick, so the tick and a checkpoint taken after it agree on the
    // time. For e = 500 the charge comes at 20 and the last tick at 520, which is roast time 500
    // and wall time epoch + 520.
    auto tick_at = [&](double t) {
      clock.now = epoch + t;
      source.tick_at(t);
    };
    tick_at(20);
    EXPECT_TRUE(source.charge());
    // Following is switched on after the charge, so that a plan's steps are applied while this
    // roast runs.
    source.auto_follow = true;
    for (double t = 21; t <= 20 + e; t += 1) tick_at(t);
    auto cp = source.checkpoint();
    EXPECT_TRUE(cp);
    return *cp;
  }

  TestClock clock;
  // One record for the whole test: commands from the source engine and from the resuming one end
  // up in the same list.
  std::shared_ptr<Told> told = std::make_shared<Told>();
};

TEST_F(CheckpointTest, ResumeLimits) {
  struct Case {
    std::string label;
    std::string saved_on;   // the checkpoint's device kind
    std::string opened;     // the engine's device kind at start-up
    double roast_time;      // when the checkpoint was taken
    double away;            // now - saved_at
    std::optional<double> gap;  // shown gap; none: refused
  };
  // Being away is accepted up to and including 600 s. On a real device the roast time and the time
  // away together may reach 1800 s: 1700 + 100 passes, 1700 + 120 is refused. The simulator stands
  // still meanwhile, so its gap is 0 and 1700 with 540 away passes, though 660 is still too long.
  // A checkpoint from the future counts as a gap of 0, and a different device kind is refused.
  const std::vector<Case> cases = {
      {"box, 500 s, back after 4 min", "hb", "hb", 500, 240, 240},
      {"box, 500 s, back after 11 min", "hb", "hb", 500, 660, std::nullopt},
      {"box, exactly 10 min away", "hb", "hb", 500, 600, 600},
      {"box, 1700 s, back after 2 min", "hb", "hb", 1700, 120, std::nullopt},
      {"box, 1700 s, back after 100 s: exactly 30 min", "hb", "hb", 1700, 100, 100},
      {"box, saved in the future", "hb", "hb", 500, -30, 0},
      {"Modbus source", "modbus", "modbus", 300, 5.5, 5.5},
      {"simulator, 1700 s, back after 9 min", "sim", "sim", 1700, 540, 0},
      {"simulator, back after 11 min", "sim", "sim", 1700, 660, std::nullopt},
      {"simulator checkpoint, box in the profile", "sim", "hb", 100, 10, std::nullopt},
      {"box checkpoint, simulator in the profile", "hb", "sim", 100, 10, std::nullopt},
      {"box checkpoint, Modbus in the profile", "hb", "modbus", 100, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Checkpoint cp = roast_at(c.saved_on, c.roast_time);
    Engine e = engine_on(c.opened);
    // Taken before the attempt, because a refused resume must leave the engine as it was.
    const Snapshot before = e.snapshot();
    // The present time is passed in as an argument, so each case sets its time away without moving
    // the clock.
    auto result = e.resume(cp, cp.saved_at + c.away);
    if (c.gap) {
      ASSERT_TRUE(result);
      EXPECT_DOUBLE_EQ(*result, *c.gap);
      EXPECT_EQ(e.session.phase, SessionPhase::roasting);
    } else {
      ASSERT_FALSE(result);
      // The refusal hands the whole checkpoint back as its error, so the caller still has the
      // roast.
      EXPECT_EQ(result.error(), cp);
      EXPECT_EQ(e.snapshot(), before);
    }
  }
}

TEST_F(CheckpointTest, RefusedWithoutAUsableState) {
  struct Case {
    std::string label;
    // Spoils a good checkpoint in one place, so that each refusal has a single cause.
    std::function<void(Checkpoint&)> change;
  };
  const std::vector<Case> cases = {
      // A dropped roast is taken up as it stood (see below); one that never
      // started roasting is not a roast to go on with.
      {"a roast still preheating", [](Checkpoint& cp) { cp.session.phase = SessionPhase::preheat; }},
      {"a simulator roast without its state", [](Checkpoint& cp) { cp.device_state.reset(); }},
      {"a simulator state that does not read", [](Checkpoint& cp) { cp.device_state = R"({"clock":1})"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Checkpoint cp = roast_at("sim", 200);
    c.change(cp);
    Engine e = engine_on("sim");
    const Snapshot before = e.snapshot();
    // Compared by address: a device replaced by an equal one could leave the snapshot the same,
    // but would still be a change.
    const Device* device = e.device.get();
    // One second away on the same kind of device is well within the limits, so those cannot be the
    // reason for the refusal.
    auto result = e.resume(cp, cp.saved_at + 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cp);
    EXPECT_EQ(e.snapshot(), before);
    EXPECT_EQ(e.device.get(), device);
  }
}

TEST_F(CheckpointTest, ResumedSimulatorContinuesExactly) {
  // One roast runs on; the other is checkpointed and resumed in a new engine.
  Engine original = engine_on("sim");
  RoastContext ctx;
  ctx.batch_g = 500;
  ASSERT_TRUE(original.preheat(ctx));
  for (int i = 0; i < 60; ++i) original.tick();
  ASSERT_TRUE(original.charge());
  for (int i = 0; i < 200; ++i) original.tick();
  // An id left from before does not prevent a checkpoint while the roast is running; it matters
  // once the beans are dropped.
  original.saved_roast_id = "left over";
  const Checkpoint cp = *original.checkpoint();

  Engine resumed = engine_on("sim");
  // Resuming must clear this. If it stayed, the resumed roast would look stored as soon as it was
  // dropped, and checkpoint() would then give nothing.
  resumed.saved_roast_id = "stale";
  auto gap = resumed.resume(cp, cp.saved_at + 300);
  ASSERT_TRUE(gap);
  EXPECT_EQ(*gap, 0);
  EXPECT_FALSE(resumed.saved_roast_id);
  EXPECT_EQ(resumed.session, original.session);
  EXPECT_EQ(resumed.ctx, original.ctx);
  EXPECT_EQ(resumed.clock, original.clock);
  // Session, context and clock could match while the simulated machine differs inside, so its own
  // state is compared too.
  EXPECT_EQ(dynamic_cast<SimDevice&>(*resumed.device).state(), dynamic_cast<SimDevice&>(*original.device).state());

  // Whole ticks are compared over a long run, because a small difference in the restored state may
  // show only after some steps.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(resumed.tick(), original.tick()) << i;
}

TEST_F(CheckpointTest, ResumedRealDeviceCountsTheTimeAway) {
  const Checkpoint cp = roast_at("hb", 500);
  // Here the clock itself is moved, since the tick after the resume reads the time from it.
  clock.now += 240;
  Engine e = engine_on("hb");
  auto gap = e.resume(cp, engine::unix_seconds(clock.wall()()));
  ASSERT_TRUE(gap);
  EXPECT_NEAR(*gap, 240, 1e-3);
  // The epoch and the clock stay those of the checkpoint. The time away enters when the next tick
  // measures from the old epoch.
  EXPECT_EQ(e.epoch, cp.epoch);
  EXPECT_EQ(e.clock, cp.clock);
  // Resuming sends the saved settings to the device again. The last entry is the one looked at,
  // because the source engine wrote to the same record earlier.
  EXPECT_EQ(told->controls.back(), (std::pair<double, double>{cp.session.power, cp.session.airflow}));

  const Tick t = e.tick();
  ASSERT_TRUE(t.t);
  // Saved at epoch + 520 and resumed 240 s later, the tick comes at epoch + 760. Less the 20 s
  // before the charge, that is roast time 740.
  EXPECT_NEAR(*t.t, 500 + 240, 0.11);
}

TEST_F(CheckpointTest, PlanStepsAlreadyDueAreNotAppliedAgain) {
  Plan plan;
  plan.drop = {900, 210};
  for (double t : {0.0, 60.0, 120.0, 180.0}) {
    PlanOp op;
    op.t = t;
    // The steps get power 80, 74, 68 and 62.
    op.power = 80 - t / 10;
    op.airflow = 30;
    plan.ops.push_back(op);
  }
  // At roast time 130 the steps at 0, 60 and 120 are past and the one at 180 is still to come.
  const Checkpoint cp = roast_at("sim", 130, plan);
  Engine e = engine_on("sim");
  ASSERT_TRUE(e.resume(cp, cp.saved_at));
  // An index into the plan's steps, not a count: 2 is the third step, at 120.
  EXPECT_EQ(e.last_op, 2u);
  e.auto_follow = true;

  std::vector<double> applied;
  for (int i = 0; i < 60; ++i)
    if (auto op = e.tick().applied_op) applied.push_back(op->t);
  // A resume that lost its place in the plan would apply the first three steps again and set the
  // machine back to old values.
  EXPECT_EQ(applied, std::vector<double>{180});
}

TEST_F(CheckpointTest, OnlyWhileRoasting) {
  Engine e = engine_on("hb");
  EXPECT_FALSE(e.checkpoint());
  ASSERT_TRUE(e.preheat(RoastContext{}));
  e.tick_at(3);
  EXPECT_FALSE(e.checkpoint());
  ASSERT_TRUE(e.charge());
  e.tick_at(4);
  // The wall clock moves on without a tick. So saved_at must come from the moment of the call,
  // while the checkpoint's clock stays at 4, the last tick.
  clock.now += 7.25;
  const auto cp = e.checkpoint();
  ASSERT_TRUE(cp);
  EXPECT_DOUBLE_EQ(cp->saved_at, clock.now);
  EXPECT_EQ(cp->device_kind, "hb");
  EXPECT_EQ(cp->device_name, "RE zed · /dev/ttyUSB0");
  EXPECT_EQ(cp->epoch, e.epoch);
  EXPECT_EQ(cp->clock, 4);
  EXPECT_EQ(cp->session, e.session);
  // A real device has no state to save; the simulator fills this field and cannot be resumed
  // without it.
  EXPECT_FALSE(cp->device_state);
  ASSERT_TRUE(e.session.drop_beans());
  // Dropped but not stored, it is still kept; claimed for the store (or
  // stored), it is the store's.
  const auto dropped = e.checkpoint();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->session, e.session);
  // Any id here marks the dropped roast as taken over by the store, and from then on no checkpoint
  // is given.
  e.saved_roast_id = "r1";
  EXPECT_FALSE(e.checkpoint());
}

// A dropped roast is over: it is taken up as it stood whatever the time
// away and whichever device the engine now has, and waits to be stored.
TEST_F(CheckpointTest, ADroppedRoastIsTakenUpAsDroppedWhateverTheGapOrDevice) {
  struct Case {
    std::string label;
    std::string saved_on;
    std::string opened;
    double away;
  };
  const std::vector<Case> cases = {
      {"box, back after a day", "hb", "hb", 86400},
      {"simulator, box in the profile", "sim", "hb", 30},
      {"box, simulator in the profile", "hb", "sim", 30},
      {"box, saved in the future", "hb", "hb", -30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Engine source = engine_on(c.saved_on);
    Checkpoint cp = roast_at(c.saved_on, 300);
    // The source engine has not roasted itself: it borrows the session of a finished run so that
    // the drop can be made on it. The checkpoint taken next replaces the one from roast_at.
    source.session = cp.session;
    ASSERT_TRUE(source.session.drop_beans());
    cp = *source.checkpoint();

    Engine e = engine_on(c.opened);
    // Read before the resume, which must move the engine on to another generation even though the
    // roast is already over.
    const auto generation = e.generation->current();
    auto result = e.resume(cp, cp.saved_at + c.away);
    ASSERT_TRUE(result);
    EXPECT_EQ(e.session, cp.session);
    EXPECT_EQ(e.session.phase, SessionPhase::done);
    // The roast time stops at the last sample. After a day away it is still about 300 s, not
    // 86700.
    EXPECT_EQ(e.roast_time(), cp.session.samples.back().t);
    // The engine keeps the device it was opened with; the one named in the checkpoint is not
    // needed to store a finished roast.
    EXPECT_EQ(e.device->kind(), c.opened);
    EXPECT_FALSE(e.saved_roast_id);
    EXPECT_NE(e.generation->current(), generation);
    // Still not stored, so still kept.
    ASSERT_TRUE(e.checkpoint());
    EXPECT_EQ(e.checkpoint()->session, cp.session);
  }
}

// ---- JSON ----

TEST_F(CheckpointTest, JsonRoundTripKeepsTheSimulatorBitExact) {
  Plan plan;
  // Numbers such as 203.7 and 207.3 have no exact binary form, so they come back equal only if
  // enough digits are written.
  plan.charge_temp = 203.7;
  plan.drop = {610, 207.3};
  plan.ops.push_back(PlanOp{});
  const Checkpoint cp = roast_at("sim", 321.0, plan);
  const std::string text = json::to_text(cp);

  // This parser keeps the keys in the order of the text, so the order of the fields can be checked
  // as well.
  const auto ordered = json::Ordered::parse(text);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"saved_at", "device_kind", "device_name", "epoch", "clock", "ctx",
                                            "session", "device_state"}));
  // The simulator's state is carried as one text inside the JSON, not as a nested object, so it
  // passes through unchanged.
  ASSERT_TRUE(ordered["device_state"].is_string());

  auto back = json::from_text<Checkpoint>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, cp);
  auto restored = SimDevice::restore(*back->device_state);
  ASSERT_TRUE(restored);
  const auto original = SimDevice::restore(*cp.device_state);
  ASSERT_TRUE(original);
  EXPECT_EQ(restored->state(), original->state());
  // Saving the restored simulator must give the very same text, so repeated saving and resuming
  // does not drift.
  EXPECT_EQ(restored->save_state(), cp.device_state);
}

TEST(CheckpointReading, Rules) {
  const std::string ctx = R"({"batch_g":500})";
  const std::string session = json::to_text(Session(30, 60, 30));
  // Builds a valid checkpoint without the field named in skip, or with all of them if skip is
  // empty. The extra text goes in just before the closing brace and so has to bring its own comma.
  auto object = [&](const std::string& skip, const std::string& extra = "") {
    std::string out = "{";
    auto add = [&](const std::string& key, const std::string& value) {
      if (key == skip) return;
      // The opening brace alone has size 1, so the first field gets no comma, whichever one is
      // skipped.
      if (out.size() > 1) out += ",";
      out += "\"" + key + "\":" + value;
    };
    add("saved_at", "1700000000.5");
    add("device_kind", R"("hb")");
    add("device_name", R"("box")");
    add("epoch", "1699999000");
    add("clock", "1000.5");
    add("ctx", ctx);
    add("session", session);
    return out + extra + "}";
  };
  struct Case {
    std::string label;
    std::string text;
    std::string error;  // empty: reads
  };
  // An object may leave out device_state or hold unknown keys, but a known key given twice is
  // refused. An array goes by position and needs all eight values, so null must stand for a
  // missing state. To swap the context, it is skipped, the closing brace is cut off and another
  // "ctx" is added.
  std::vector<Case> cases = {
      {"no device_state", object(""), ""},
      {"device_state null", object("", R"(,"device_state":null)"), ""},
      {"device_state text", object("", R"(,"device_state":"{}")"), ""},
      {"an unknown key", object("", R"(,"note":1)"), ""},
      {"a key twice", object("", R"(,"clock":3)"), "duplicate field `clock`"},
      {"eight values", "[1,\"sim\",\"s\",2,3," + ctx + "," + session + ",null]", ""},
      {"seven values", "[1,\"sim\",\"s\",2,3," + ctx + "," + session + "]", "?"},
      {"a context without batch_g", object("ctx").substr(0, object("ctx").size() - 1) + R"(,"ctx":{"bean_id":"b"}})",
       "missing field `batch_g`"},
      {"a context key twice", object("ctx").substr(0, object("ctx").size() - 1) + R"(,"ctx":{"batch_g":1,"batch_g":2}})",
       "duplicate field `batch_g`"},
      {"a context of seven values",
       object("ctx").substr(0, object("ctx").size() - 1) + R"(,"ctx":["b","p",null,400,null,null,null]})", ""},
      {"a context of six values",
       object("ctx").substr(0, object("ctx").size() - 1) + R"(,"ctx":["b","p",null,400,null,null]})", "?"},
  };
  // Each required field is left out in turn, and the error must name it.
  for (const char* key : {"saved_at", "device_kind", "device_name", "epoch", "clock", "ctx", "session"})
    cases.push_back({std::string("no ") + key, object(key), std::string("missing field `") + key + "`"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = json::from_text<Checkpoint>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      // A "?" asks for a refusal and leaves its wording open.
      if (c.error != "?") {
        EXPECT_EQ(read.error(), c.error);
      }
    }
  }
}

TEST(CheckpointReading, ContextWithNullsAndArray) {
  auto a = json::from_text<RoastContext>(
      R"({"bean_id":null,"plan_id":null,"plan":null,"batch_g":400,"flavor":{"style":"sweet"},"density":null,"moisture":10.5})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->bean_id);
  EXPECT_EQ(a->batch_g, 400);
  ASSERT_TRUE(a->flavor);
  EXPECT_EQ(a->flavor->style, FlavorStyle::sweet);
  // The flavor has no notes in the text, and that reads as empty rather than as an error.
  EXPECT_EQ(a->flavor->notes, "");
  EXPECT_EQ(a->moisture, 10.5);
  // By position the values are bean, plan id, plan, batch weight, flavor, density and moisture, so
  // 400 is the weight and 730 the density.
  auto b = json::from_text<RoastContext>(R"(["b",null,null,400,null,730,null])");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->bean_id, "b");
  EXPECT_EQ(b->density, 730);
}

// The checkpoint as the store keeps it under "checkpoint", written and read
// back from a real database file and resumed.
TEST_F(CheckpointTest, StoredAndResumed) {
  store_testing::TempDir dir;
  Checkpoint cp = roast_at("sim", 90);
  {
    // The inner block closes the database before it is opened again, so the value has to come from
    // the file.
    Db db = store_testing::open_db(dir / "roast.db");
    ASSERT_TRUE(db.put_json("checkpoint", cp));
  }
  Db db = store_testing::open_db(dir / "roast.db");
  auto stored = db.get_json<Checkpoint>("checkpoint");
  ASSERT_TRUE(stored) << stored.error().display();
  // The answer has two layers: the line above checks that reading worked, this one that a value
  // was stored under the key.
  ASSERT_TRUE(*stored);
  EXPECT_EQ(**stored, cp);

  Engine e = engine_on("sim");
  auto gap = e.resume(std::move(**stored), cp.saved_at + 30);
  ASSERT_TRUE(gap);
  EXPECT_EQ(e.session, cp.session);
}

// ---- when the loop writes ----

TEST(CheckpointPace, WhenACheckpointIsDue) {
  using Clock = engine::CheckpointPace::Clock;
  // Times are passed in as arguments, so any start will do and the test needs no waiting.
  const Clock::time_point start{};
  struct Case {
    std::string label;
    SessionPhase phase;
    bool events;
    std::chrono::milliseconds since;
    bool due;
    bool drop_unkept = false;
  };
  // While roasting, a checkpoint is due 5 s after the last one, or at once when the tick brings
  // events. Once done, events no longer count, and it is due after 5 s only while the drop is not
  // yet kept. Preheat and idle stay without one, even with an unkept drop.
  const std::vector<Case> cases = {
      {"roasting, 4.9 s", SessionPhase::roasting, false, std::chrono::milliseconds(4900), false},
      {"roasting, 5 s", SessionPhase::roasting, false, std::chrono::milliseconds(5000), true},
      {"roasting, events 1 s after", SessionPhase::roasting, true, std::chrono::milliseconds(1000), true},
      {"preheat, 60 s", SessionPhase::preheat, false, std::chrono::milliseconds(60000), false},
      {"done with events", SessionPhase::done, true, std::chrono::milliseconds(60000), false},
      {"idle", SessionPhase::idle, false, std::chrono::milliseconds(60000), false},
      {"done, its drop not yet kept, 4.9 s", SessionPhase::done, false, std::chrono::milliseconds(4900), false, true},
      {"done, its drop not yet kept, 5 s", SessionPhase::done, false, std::chrono::milliseconds(5000), true, true},
      {"preheat after a drop not kept", SessionPhase::preheat, false, std::chrono::milliseconds(60000), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    engine::CheckpointPace pace(start);
    Tick tick;
    tick.phase = c.phase;
    if (c.events) tick.events.push_back(RoastEvent{EventKind::first_crack, 400, 196, 230, true});
    EXPECT_EQ(pace.due(tick, start + c.since, c.drop_unkept), c.due);
  }

  engine::CheckpointPace pace(start);
  Tick roasting;
  roasting.phase = SessionPhase::roasting;
  // Writing starts the interval anew: after a write at 5 s, 4 s have passed at 9 and the full 5 s
  // at 10.
  pace.written(start + std::chrono::seconds(5));
  EXPECT_FALSE(pace.due(roasting, start + std::chrono::seconds(9)));
  EXPECT_TRUE(pace.due(roasting, start + std::chrono::seconds(10)));
}

}  // namespace
}  // namespace zuvod
