/*
 * Steps the live roast forward on one time line and keeps session, device and plan in agreement.
 * Each step puts a due plan step on the controls, reads the device, pushes the reading into the
 * session, turns cues into marks, checks for the automatic drop and reports the result as a Tick.
 * Preheat, charge, abort and machine changes move the session between phases and replace the
 * device where needed, setting clock and epoch together whenever one is reopened. Checkpoints copy
 * that state out, and resume either takes it all back or hands it back without touching the
 * engine. The JSON layouts for these records close the code.
 */
#include "app/engine.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/format.h"
#include "core/sim.h"

namespace zuvod {

namespace {

constexpr double kIdlePower = 75;
constexpr double kIdleAirflow = 30;
// Absorbs floating-point error in differences of tenths, so that a step planned for exactly now is
// not put off to the next tick.
constexpr double kDueSlack = 1e-9;
constexpr double kFastestSpeed = 16;
constexpr double kShortestWait = 0.05;
// Without first crack the simulator drops this long after the plan's drop time.
constexpr double kLateDrop = 90;

// An absent channel counts as finite; only a present NaN or infinity fails.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// A reading with a value that is not a number is no reading: stored, it
// would be written as null and make the roast unreadable. The optional
// channels merely drop out.
Result<Reading> checked(Result<Reading> read) {
  // A device error passes through unchanged. Bean and environment temperature (`bt`, `et`) are
  // required, so either one being non-finite turns the whole reading into an error.
  Reading r = TRY(std::move(read));
  if (!std::isfinite(r.bt) || !std::isfinite(r.et)) return err("设备的读数不是有效的数字，等下一次读数");
  if (!finite(r.dt)) r.dt.reset();
  if (!finite(r.it)) r.it.reset();
  if (!finite(r.at)) r.at.reset();
  return r;
}

// Roast time of a session as a checkpoint or the engine holds it.
std::optional<double> session_roast_time(const Session& s) {
  // With t0 at 100 and the session clock at 130 the roast time is 30. Without a t0 there is none.
  if (s.phase == SessionPhase::roasting) {
    if (s.t0) return s.clock - *s.t0;
    return std::nullopt;
  }
  // The last sample is used because a failed read in tick_at raises session.clock in any phase,
  // also after the drop.
  if (s.phase == SessionPhase::done && !s.samples.empty()) return s.samples.back().t;
  return std::nullopt;
}

// The latest step due at roast time e, by list position.
std::optional<std::size_t> latest_due(const std::vector<PlanOp>& ops, double e) {
  // Searches from the back, so the list must be in ascending time for the hit to be the latest
  // step. With steps at 0, 60 and 120, e = 60 gives index 1 and e = 130 gives index 2. The test
  // runs before the decrement, so an empty list never enters the loop and the unsigned index never
  // wraps there.
  for (std::size_t i = ops.size(); i-- > 0;)
    if (ops[i].t <= e + kDueSlack) return i;
  return std::nullopt;
}

}  // namespace

// ---- Recovery ----

Recovery Recovery::resumed_after(double gap_s) {
  Recovery r;
  r.kind = Kind::resumed;
  r.gap_s = gap_s;
  return r;
}

Recovery Recovery::saved_as(std::string roast_id, std::int64_t number, double elapsed) {
  Recovery r;
  r.kind = Kind::saved;
  r.roast_id = std::move(roast_id);
  r.number = number;
  r.elapsed = elapsed;
  return r;
}

Recovery Recovery::dropped_at(double elapsed) {
  Recovery r;
  r.kind = Kind::dropped;
  r.elapsed = elapsed;
  return r;
}

// ---- engine helpers ----

namespace engine {

double unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration<double>(since).count();
}

std::uint64_t seed_at(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return 7;
  return static_cast<std::uint64_t>(ns);
}

// Only answers; the caller has to report the write through `written`, or the interval keeps
// counting from the old moment. After a write at 10 s, an eventless roasting tick at 14 s is not
// due and one at 15 s is. Once the phase is done, new events no longer hasten a write.
bool CheckpointPace::due(const Tick& tick, Clock::time_point now, bool drop_unkept) const {
  if (tick.phase == SessionPhase::done) return drop_unkept && now - last_ >= kEvery;
  if (tick.phase != SessionPhase::roasting) return false;
  return !tick.events.empty() || now - last_ >= kEvery;
}

}  // namespace engine

// ---- Engine ----

Engine::Engine(MachineProfile profile, engine::Env env)
    : session(profile.ror_window, kIdlePower, kIdleAirflow), machine(std::move(profile)), env_(std::move(env)) {
  // Members initialise in declaration order: session comes before machine, so profile.ror_window
  // is read before the profile is moved from. One clock reading serves both seed and epoch.
  const auto now = env_.wall();
  // Set before the open, because the opener is given the context.
  ctx.batch_g = machine.default_batch_g;
  device = env_.open(machine, ctx, engine::seed_at(now));
  device_key = devices::key(machine);
  epoch = engine::unix_seconds(now);
}

double Engine::now_seconds() const { return engine::unix_seconds(env_.wall()); }

bool Engine::is_sim() const { return device->kind() == "sim"; }

std::optional<double> Engine::roast_time() const { return session_roast_time(session); }

// Simulator speed is held to 1 through 16, and the negated test also turns NaN into 1; speed 4
// waits 0.25 s. With a real device 12.3 s after epoch the wait is 0.7 s; at 12.98 s the remaining
// 0.02 s is raised to 0.05 s. If the wall clock was set back behind epoch, fmod is negative, and
// adding 1 brings the fraction back into range.
std::chrono::nanoseconds Engine::tick_interval() const {
  double seconds = 0;
  if (is_sim()) {
    double s = speed;
    if (!(s >= 1)) s = 1;
    if (s > kFastestSpeed) s = kFastestSpeed;
    seconds = 1 / s;
  } else {
    double f = std::fmod(now_seconds() - epoch, 1.0);
    if (f < 0) f += 1;
    seconds = 1 - f;
    if (!(seconds >= kShortestWait)) seconds = kShortestWait;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

Tick Engine::tick() { return tick_at(is_sim() ? clock + 1 : now_seconds() - epoch); }

void Engine::fill_state(Tick& out) const {
  out.phase = session.phase;
  out.t = roast_time();
  out.power = session.power;
  out.airflow = session.airflow;
  out.drum = session.drum;
}

// Runs before the session clock moves, so dt is added to look at the time this step will reach: t0
// 100, session clock 159 and dt 1 give 60, and a step planned for 60 is due. When one tick crosses
// several steps, only the latest is applied. last_op keeps the same step from being applied again
// on later ticks.
std::optional<PlanOp> Engine::follow_plan(double dt) {
  if (!is_sim() || session.phase != SessionPhase::roasting || !auto_follow || !ctx.plan || !session.t0 ||
      ctx.plan->ops.empty())
    return std::nullopt;
  const auto& ops = ctx.plan->ops;
  const auto due = latest_due(ops, session.clock - *session.t0 + dt);
  if (!due || last_op == due) return std::nullopt;
  last_op = due;
  const PlanOp& op = ops[*due];
  // A step without power is consumed but not applied.
  if (!(op.power > 0)) return std::nullopt;
  session.set_controls(op.power, op.airflow, "plan");
  // Sends what the session now holds instead of the raw plan values, so the device follows the
  // recorded controls.
  device->set_controls(session.power, session.airflow);
  if (op.drum) session.set_drum(op.drum, "plan");
  return op;
}

// Cues are handed through to the page when nothing is to be marked: outside a roast, with
// auto_mark off, or when that event is already in the session.
void Engine::take_cues(Tick& out) {
  for (const Cue& cue : device->take_cues()) {
    if (session.phase != SessionPhase::roasting || !auto_mark) {
      out.cues.push_back(cue.kind);
      continue;
    }
    const EventKind kind = event_kind(cue.kind);
    if (session.event(kind)) {
      out.cues.push_back(cue.kind);
      continue;
    }
    auto marked = session.mark(kind);
    if (!marked) continue;
    RoastEvent event = *marked;
    event.auto_ = true;
    // `event` is a copy, so the stored one has to be flagged as well; otherwise the snapshot and
    // the saved session would show the mark as made by hand.
    for (RoastEvent& stored : session.events)
      if (stored.kind == kind) stored.auto_ = true;
    out.events.push_back(event);
  }
}

// Runs after the push and the cues, so a first crack marked in this very step already counts. The
// beans drop once first crack is marked and the last bean temperature has reached the plan's, or
// at the late limit whatever the temperature: a planned drop at 600 s is forced at 690 s.
void Engine::drop_when_done(Tick& out) {
  if (session.phase != SessionPhase::roasting || !auto_follow || !is_sim()) return;
  if (session.samples.empty() || !ctx.plan || !session.t0) return;
  const Plan& plan = *ctx.plan;
  const double e = session.clock - *session.t0;
  const bool cracked_and_hot = session.event(EventKind::first_crack) && session.samples.back().bt >= plan.drop.bt;
  if (!cracked_and_hot && !(e >= plan.drop.t + kLateDrop)) return;
  auto dropped = session.drop_beans();
  if (!dropped) return;
  // The device is told only after the session has accepted the drop.
  device->on_drop();
  out.events.push_back(*dropped);
  out.dropped = true;
}

Tick Engine::tick_at(double t) {
  // A time that is not a number keeps the clock where it is: taken up, it
  // would make every later time and the checkpoint meaningless.
  double next = round_to_tenth(t);
  // The clock never runs backwards: a wall clock set back yields dt 0 until it catches up.
  if (!std::isfinite(next) || next < clock) next = clock;
  // Reached only when the clock held so far is itself not finite.
  if (!std::isfinite(next)) next = 0;
  double dt = next - clock;
  if (!std::isfinite(dt)) dt = 0;

  Tick out;
  // Comes before the read, so the device has the new controls when it is asked for the interval
  // dt.
  out.applied_op = follow_plan(dt);
  clock = next;
  // Taken before the push and the drop can change the phase, so the step that drops the beans
  // still reports its sample, while later steps do not repeat it.
  const bool was_roasting = session.phase == SessionPhase::roasting;
  auto read = checked(device->read(dt));

  // Time still goes on after a failed read, but no sample is pushed, no cue taken and no automatic
  // drop considered. A plan step applied above stays applied and is reported.
  if (!read) {
    if (session.clock < next) session.clock = next;
    fill_state(out);
    out.error = read.error();
    out.age_s = device->reading_age();
    return out;
  }

  out.events = session.push(*read, next);
  take_cues(out);
  drop_when_done(out);
  fill_state(out);
  out.reading = *read;
  if (was_roasting && !session.samples.empty()) out.sample = session.samples.back();
  if (const auto age = device->reading_age()) out.age_s = round_to_tenth(*age);
  return out;
}

Status Engine::preheat(RoastContext next) {
  if (session.phase == SessionPhase::roasting) return err("正在烘焙中，先出豆或放弃这一锅");
  // Must precede the reopening, which passes ctx to the opener.
  ctx = std::move(next);
  // The simulator always starts fresh from the new context.
  if (is_sim() || devices::key(machine) != device_key) reopen_device();
  session.start_preheat();

  // A drum speed already in the session is kept; otherwise the machine's usual one is used. A
  // machine without a drum setting clears it.
  if (machine.drum.in_use()) {
    if (!session.drum) session.drum = machine.drum.clamp(machine.drum.usual);
  } else {
    session.drum.reset();
  }
  saved_roast_id.reset();
  recovery.reset();
  last_op.reset();
  generation->advance();

  // The first step sets the preheat controls whatever its time and even with auto_follow off.
  // last_op stays empty, so follow_plan can still apply that step after the charge.
  if (ctx.plan && !ctx.plan->ops.empty()) {
    const PlanOp& first = ctx.plan->ops.front();
    session.set_controls(first.power, first.airflow, "plan");
    device->set_controls(session.power, session.airflow);
    if (first.drum) session.set_drum(machine.drum.clamp(*first.drum), "plan");
  }
  return {};
}

// The reading taken from a real device is only a probe and is discarded; if it fails, nothing is
// charged. The device hears of the charge only after the session has accepted it, and is then sent
// the current controls again.
Result<RoastEvent> Engine::charge() {
  if (session.phase == SessionPhase::idle) session.start_preheat();
  if (!is_sim()) {
    auto read = checked(device->read(0));
    if (!read) return err(fmt::format("设备没有连上，现在不能入豆。{}", read.error()));
  }
  auto charged = TRY(session.charge());
  device->on_charge();
  device->set_controls(session.power, session.airflow);
  last_op.reset();
  return charged;
}

// The device stays open unless a machine change was put off during the roast, which shows as a key
// that differs from device_key.
void Engine::abort() {
  session.start_preheat();
  device->on_drop();
  if (devices::key(machine) != device_key) reopen_device();
  saved_roast_id.reset();
  recovery.reset();
  last_op.reset();
  generation->advance();
}

void Engine::set_machine(MachineProfile profile) {
  machine = std::move(profile);
  // The device is not swapped under a running roast. The new profile waits until preheat or abort
  // notices the changed key.
  if (session.phase == SessionPhase::roasting) return;
  // A real connection with an unchanged key is kept, while the simulator is reopened even then, so
  // that it is built from the new profile.
  if (!is_sim() && devices::key(machine) == device_key) return;
  reopen_device();
}

// The new device is opened before anything is replaced, so an opener that throws leaves device,
// clock and epoch as they were. Clock and epoch must restart together, since a real device's tick
// time is the wall time minus epoch.
void Engine::reopen_device() {
  const auto now = env_.wall();
  auto fresh = env_.open(machine, ctx, engine::seed_at(now));
  // Dropping the old device stops its reader thread without waiting.
  device = std::move(fresh);
  device_key = devices::key(machine);
  clock = 0;
  epoch = engine::unix_seconds(now);
}

DeviceInfo Engine::device_info() const {
  return DeviceInfo{std::string(device->kind()), device->name(), device->controls_machine(), device->has_et(),
                    device->raw_reply()};
}

Snapshot Engine::snapshot() const {
  Snapshot s;
  s.phase = session.phase;
  s.device = device_info();
  s.ctx = ctx;
  s.speed = speed;
  s.auto_follow = auto_follow;
  s.auto_mark = auto_mark;
  s.t = roast_time();
  s.reading = session.last;
  s.samples = session.samples;
  s.events = session.events;
  s.controls = session.controls;
  s.power = session.power;
  s.airflow = session.airflow;
  s.drum = session.drum;
  s.saved_roast_id = saved_roast_id;
  s.recovery = recovery;
  return s;
}

bool Engine::holds_unstored_drop() const { return session.phase == SessionPhase::done && !saved_roast_id; }

std::optional<Checkpoint> Engine::checkpoint() const {
  if (session.phase != SessionPhase::roasting && !holds_unstored_drop()) return std::nullopt;
  // Filled by position: the values must follow the declaration order in Checkpoint, where swapped
  // doubles would still compile.
  return Checkpoint{now_seconds(), std::string(device->kind()), device->name(), epoch, clock, ctx, session,
                    device->save_state()};
}

// The checkpoint's device, clock and epoch are ignored. Clearing saved_roast_id makes
// holds_unstored_drop true, so checkpoints of this roast keep being offered until it is stored or
// let go.
void Engine::take_up_drop(Checkpoint cp) {
  ctx = std::move(cp.ctx);
  session = std::move(cp.session);
  saved_roast_id.reset();
  last_op.reset();
  generation->advance();
}

Result<double, Checkpoint> Engine::resume(Checkpoint cp, double now) {
  // A dropped roast is over: how long it was away, and on which device it
  // ran, no longer matter. It waits, as it stood, to be stored or let go.
  if (cp.session.phase == SessionPhase::done) {
    take_up_drop(std::move(cp));
    return 0.0;
  }
  const double since = now - cp.saved_at;
  // A clock that gives no usable time cannot tell how long the roast was away.
  if (!std::isfinite(since)) return err_of(std::move(cp));
  // A save time in the future, as after a clock change, counts as no gap.
  const double gap = since > 0 ? since : 0;
  const bool sim = cp.device_kind == "sim";
  // Simulated time stood still while the process was away. At roast time 1500 with a gap of 400, a
  // real roast would reach 1900 and is refused, while a simulated one stays at 1500 and may go on.
  const double counted_gap = sim ? 0 : gap;
  const double e = session_roast_time(cp.session).value_or(0);

  const bool may_go_on = cp.session.phase == SessionPhase::roasting && device->kind() == cp.device_kind &&
                         gap <= engine::kResumeMaxGap && e + counted_gap <= engine::kResumeMaxRoastTime;
  if (!may_go_on) return err_of(std::move(cp));

  // Everything that can refuse is settled before the first member changes, so each refusal hands
  // the checkpoint back whole.
  std::unique_ptr<Device> restored;
  if (sim) {
    if (!cp.device_state) return err_of(std::move(cp));
    auto sim_device = SimDevice::restore(*cp.device_state);
    if (!sim_device) return err_of(std::move(cp));
    restored = std::make_unique<SimDevice>(std::move(*sim_device));
  }

  // A real device keeps its open connection but takes the old epoch, so the time away becomes
  // elapsed time: with epoch 1000 and clock 300, resuming at 1340 puts the next tick at 340 with
  // dt 40.
  if (restored)
    device = std::move(restored);
  else
    epoch = cp.epoch;
  clock = cp.clock;
  ctx = std::move(cp.ctx);
  session = std::move(cp.session);
  saved_roast_id.reset();
  generation->advance();

  // Marks the step already passed as applied; otherwise the next simulator tick would apply it
  // again over controls changed by hand since.
  last_op.reset();
  const auto restored_time = session_roast_time(session);
  if (ctx.plan && restored_time) last_op = latest_due(ctx.plan->ops, *restored_time);

  // The device now in use may not have these settings yet, so they are sent again.
  device->set_controls(session.power, session.airflow);
  return is_sim() ? 0.0 : gap;
}

}  // namespace zuvod

// ---- JSON ----

namespace zuvod::json {

// The keys are the stored format: renaming a required one makes checkpoints already written
// unreadable.
template <>
struct Record<Checkpoint> {
  static constexpr std::string_view name = "Checkpoint";
  static constexpr auto fields = std::make_tuple(
      field("saved_at", &Checkpoint::saved_at), field("device_kind", &Checkpoint::device_kind),
      field("device_name", &Checkpoint::device_name), field("epoch", &Checkpoint::epoch),
      field("clock", &Checkpoint::clock), field("ctx", &Checkpoint::ctx), field("session", &Checkpoint::session),
      field("device_state", &Checkpoint::device_state, Need::Optional));
};

template <>
struct Record<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields =
      std::make_tuple(field("kind", &DeviceInfo::kind), field("name", &DeviceInfo::name),
                      field("controls_machine", &DeviceInfo::controls_machine), field("has_et", &DeviceInfo::has_et),
                      field("raw", &DeviceInfo::raw));
};

template <>
struct Record<Tick> {
  static constexpr std::string_view name = "Tick";
  static constexpr auto fields = std::make_tuple(
      field("phase", &Tick::phase), field("t", &Tick::t), field("reading", &Tick::reading),
      field("sample", &Tick::sample), field("events", &Tick::events), field("cues", &Tick::cues),
      field("power", &Tick::power), field("airflow", &Tick::airflow), field("drum", &Tick::drum),
      field("applied_op", &Tick::applied_op), field("dropped", &Tick::dropped), field("error", &Tick::error),
      field("age_s", &Tick::age_s));
};

template <>
struct Record<Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = std::make_tuple(
      field("phase", &Snapshot::phase), field("device", &Snapshot::device), field("ctx", &Snapshot::ctx),
      field("speed", &Snapshot::speed), field("auto_follow", &Snapshot::auto_follow),
      field("auto_mark", &Snapshot::auto_mark), field("t", &Snapshot::t), field("reading", &Snapshot::reading),
      field("samples", &Snapshot::samples), field("events", &Snapshot::events),
      field("controls", &Snapshot::controls), field("power", &Snapshot::power), field("airflow", &Snapshot::airflow),
      field("drum", &Snapshot::drum), field("saved_roast_id", &Snapshot::saved_roast_id),
      field("recovery", &Snapshot::recovery));
};

namespace {

// One template serves both JSON object types. Each kind writes only its own keys, and saved and
// dropped share the elapsed time at the end. `item` is moved from once on each path, so it is not
// reused.
template <class J>
void write_recovery(const Recovery& r, J& out) {
  out = J::object();
  J item;
  if (r.kind == Recovery::Kind::resumed) {
    out["kind"] = "resumed";
    write_into(r.gap_s, item);
    out["gap_s"] = std::move(item);
    return;
  }
  if (r.kind == Recovery::Kind::dropped) {
    out["kind"] = "dropped";
  } else {
    out["kind"] = "saved";
    out["roast_id"] = r.roast_id;
    out["number"] = r.number;
  }
  write_into(r.elapsed, item);
  out["elapsed"] = std::move(item);
}

}  // namespace

void Codec<Recovery>::write(const Recovery& value, Value& out) { write_recovery(value, out); }
void Codec<Recovery>::write(const Recovery& value, Ordered& out) { write_recovery(value, out); }

void Codec<DeviceInfo>::write(const DeviceInfo& value, Value& out) { write_record(value, out); }
void Codec<DeviceInfo>::write(const DeviceInfo& value, Ordered& out) { write_record(value, out); }
void Codec<Tick>::write(const Tick& value, Value& out) { write_record(value, out); }
void Codec<Tick>::write(const Tick& value, Ordered& out) { write_record(value, out); }
void Codec<Snapshot>::write(const Snapshot& value, Value& out) { write_record(value, out); }
void Codec<Snapshot>::write(const Snapshot& value, Ordered& out) { write_record(value, out); }

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Checkpoint)
