// The one live roast of the process: the roast session, what it was started
// with, the machine profile in force and the open temperature device.
//
// The engine is a plain single-threaded object; its owner serialises every
// call under one mutex. It does no input or output of its own and never
// waits on a device: a device's read answers from what its reader thread
// last fetched. It holds no store handle either; callers write the
// checkpoint it hands out, after releasing the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/devices.h"
#include "app/devices/machine.h"
#include "app/devices/roast_context.h"
#include "core/bean.h"
#include "core/device.h"
#include "core/json.h"
#include "core/plan.h"
#include "core/result.h"
#include "core/session.h"

namespace zuvod {

// The outcome of recovering an interrupted roast at start-up, shown until
// it is dismissed.
struct Recovery {
  // dropped: the roast had been dropped but could not be stored; it is
  // back in the engine as it stood, to be stored or let go.
  enum class Kind { resumed, saved, dropped };

  Kind kind = Kind::resumed;
  double gap_s = 0;         // resumed: seconds the roast was away
  std::string roast_id;     // saved
  std::int64_t number = 0;  // saved: the roast's global number
  double elapsed = 0;       // saved, dropped: roast seconds the roast covers

  static Recovery resumed_after(double gap_s);
  static Recovery saved_as(std::string roast_id, std::int64_t number, double elapsed);
  static Recovery dropped_at(double elapsed);

  bool operator==(const Recovery&) const = default;
};

struct DeviceInfo {
  std::string kind;
  std::string name;
  bool controls_machine = false;
  bool has_et = false;
  std::optional<std::string> raw;  // the device's last raw reply

  bool operator==(const DeviceInfo&) const = default;
};

// One engine step, as the page receives it.
struct Tick {
  SessionPhase phase = SessionPhase::idle;
  std::optional<double> t;  // roast time
  std::optional<Reading> reading;
  std::optional<Sample> sample;
  std::vector<RoastEvent> events;  // detected, then marked from cues, then the automatic drop
  std::vector<CueKind> cues;       // cues not turned into marks
  double power = 0;
  double airflow = 0;
  std::optional<double> drum;
  std::optional<PlanOp> applied_op;
  bool dropped = false;  // this step dropped the beans by itself
  std::optional<std::string> error;
  std::optional<double> age_s;

  bool operator==(const Tick&) const = default;
};

// The whole engine state for the page.
struct Snapshot {
  SessionPhase phase = SessionPhase::idle;
  DeviceInfo device;
  RoastContext ctx;
  double speed = 1;
  bool auto_follow = false;
  bool auto_mark = false;
  std::optional<double> t;
  std::optional<Reading> reading;
  std::vector<Sample> samples;
  std::vector<RoastEvent> events;
  std::vector<ControlChange> controls;
  double power = 0;
  double airflow = 0;
  std::optional<double> drum;
  std::optional<std::string> saved_roast_id;
  std::optional<Recovery> recovery;

  bool operator==(const Snapshot&) const = default;
};

// A running roast, frozen so that it survives the end of the process.
struct Checkpoint {
  double saved_at = 0;  // wall-clock seconds since 1970
  std::string device_kind;
  std::string device_name;
  double epoch = 0;
  double clock = 0;
  RoastContext ctx;
  Session session;
  std::optional<std::string> device_state;  // the device's own JSON text; only the simulator has one

  bool operator==(const Checkpoint&) const = default;
};

namespace engine {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using Opener = std::function<std::unique_ptr<Device>(const MachineProfile&, const RoastContext&, std::uint64_t)>;

// Seconds since 1970 with fraction; 0 for a clock that reads before 1970.
double unix_seconds(std::chrono::system_clock::time_point t);
// Nanoseconds since 1970; 7 for a clock that reads before 1970.
std::uint64_t seed_at(std::chrono::system_clock::time_point t);

// What the engine reads the time from and opens devices with; tests swap
// in their own.
struct Env {
  WallClock wall = [] { return std::chrono::system_clock::now(); };
  Opener open = devices::open;
};

// The furthest a checkpoint may lie behind, and the longest roast time a
// resumed roast may reach counting the time it was away.
inline constexpr double kResumeMaxGap = 600;
inline constexpr double kResumeMaxRoastTime = 1800;

// Which roast the engine is on. It moves on whenever the running roast is
// replaced, abandoned, taken up again or claimed for saving, so that a
// checkpoint taken before that moment can be recognised as stale when it
// reaches the store after it. Shared so that it can be read without the
// engine lock (the checkpoint writer checks it under the database lock).
class RoastGeneration {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_seq_cst); }
  void advance() { value_.fetch_add(1, std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// When the engine loop writes the checkpoint of a running roast: after at
// least 5 whole seconds since the last one, and at once after a step that
// added events. A dropped roast whose checkpoint the store has not taken
// yet (`drop_unkept`) is tried again at the same pace.
class CheckpointPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kEvery{5};

  explicit CheckpointPace(Clock::time_point start) : last_(start) {}
  bool due(const Tick& tick, Clock::time_point now, bool drop_unkept = false) const;
  void written(Clock::time_point now) { last_ = now; }

 private:
  Clock::time_point last_;
};

}  // namespace engine

class Engine {
 public:
  // Opens the profile's device and starts idle, power 75 and airflow 30.
  explicit Engine(MachineProfile profile, engine::Env env = {});

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // How long the loop sleeps before the next step: 1/speed s with the
  // simulator; with a real device until just after the next whole second
  // since it was opened, at least 0.05 s.
  std::chrono::nanoseconds tick_interval() const;
  // One step now: the simulator's time moves 1 s per step, a real device's
  // with the wall clock.
  Tick tick();
  // One step at time t on the engine's time line.
  Tick tick_at(double t);

  // Starts (or restarts) the preheat for a new roast; refused while roasting.
  Status preheat(RoastContext next);
  Result<RoastEvent> charge();
  // Abandons the roast and goes back to preheat, keeping the context.
  void abort();
  void set_machine(MachineProfile profile);
  // A new device from the profile and context, on a fresh time line.
  void reopen_device();

  Snapshot snapshot() const;
  DeviceInfo device_info() const;

  // True while a dropped roast is neither stored nor being stored (its
  // save was refused, or has not started yet).
  bool holds_unstored_drop() const;
  // The whole running roast, or the dropped roast not yet stored, so that
  // neither is lost with the process; nothing otherwise.
  std::optional<Checkpoint> checkpoint() const;
  // Takes up a checkpointed roast where it stopped, answering the gap to
  // show; refused (the checkpoint handed back unchanged, the engine
  // untouched) when the roast cannot go on. A dropped roast is always taken
  // up, as dropped and not stored, on the engine's own device.
  Result<double, Checkpoint> resume(Checkpoint cp, double now);

  bool is_sim() const;
  // Roast time: while roasting the session clock since charge, when done
  // the last sample's time, otherwise none.
  std::optional<double> roast_time() const;

  Session session;
  RoastContext ctx;
  MachineProfile machine;
  std::unique_ptr<Device> device;
  std::string device_key;
  std::optional<std::size_t> last_op;  // index of the plan step applied last
  double speed = 1.0;
  double clock = 0;  // time of the last tick: simulated seconds, or wall seconds since epoch
  double epoch = 0;  // wall-clock seconds since 1970 when the device was opened
  bool auto_follow = false;
  bool auto_mark = false;
  std::optional<std::string> saved_roast_id;
  std::optional<Recovery> recovery;
  std::shared_ptr<engine::RoastGeneration> generation = std::make_shared<engine::RoastGeneration>();

 private:
  double now_seconds() const;
  void take_up_drop(Checkpoint cp);
  std::optional<PlanOp> follow_plan(double dt);
  void take_cues(Tick& out);
  void drop_when_done(Tick& out);
  // The phase, roast time and controls as they are now.
  void fill_state(Tick& out) const;

  engine::Env env_;
};

}  // namespace zuvod

// Checkpoint: every key but device_state is required.
ZUVOD_JSON_CODEC(zuvod::Checkpoint);

// The engine's other records are only ever written.
#define ZUVOD_ENGINE_JSON_WRITER(T)                                 \
  template <>                                                       \
  struct zuvod::json::Codec<T> {                                    \
    static void write(const T& value, ::zuvod::json::Value& out);   \
    static void write(const T& value, ::zuvod::json::Ordered& out); \
  }
// {"kind": "resumed", "gap_s"}, {"kind": "saved", "roast_id", "number", "elapsed"}
// or {"kind": "dropped", "elapsed"}.
ZUVOD_ENGINE_JSON_WRITER(zuvod::Recovery);
ZUVOD_ENGINE_JSON_WRITER(zuvod::DeviceInfo);
ZUVOD_ENGINE_JSON_WRITER(zuvod::Tick);
ZUVOD_ENGINE_JSON_WRITER(zuvod::Snapshot);
#undef ZUVOD_ENGINE_JSON_WRITER
