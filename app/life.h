// The application's life apart from the commands: the package identity,
// the engine loop, and the close and exit rules. Start-up, which also wires
// in the commands, sits above them in app/startup.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/store/db.h"
#include "platform/error.h"
#include "app/devices/machine.h"
#include "app/shell/assets.h"
#include "core/result.h"

namespace zuvod {

// ---- start-up ----

// What the shell is given before it creates anything: the package identity
// and the embedded front end. (The window and the origin carry their own
// fixed settings and security policy.)
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the data folder and the keychain service
  std::string package_name;
  shell::EmbeddedAssets assets;
};

// Builds the context from fixed values and the embedded assets; fails only
// when a fixed value is malformed.
Result<AppContext> build_app_context(shell::EmbeddedAssets assets);

// Runs `body` on a thread with an 8 MiB stack and joins it; fails when that
// thread cannot be created.
Status run_on_startup_thread(const std::function<void()>& body);

namespace life {

// The lanes (threads of their own, app/tasks.h) of the live roast: the
// engine loop ticks on one and never waits for a pool thread; the store
// work of the roast keeping runs one job after another on the other, so a
// tick is never late because the store is busy.
inline constexpr std::string_view kEngineLane = "engine";
inline constexpr std::string_view kKeeperLane = "keeper";

// How the engine loop tells time, waits and hands on its store work; tests
// hand in their own.
struct LoopEnv {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits `delay`, then runs `next`. Empty: a timer on the engine lane.
  std::function<void(std::chrono::nanoseconds delay, std::function<void()> next)> sleep;
  // Runs `job` later, after every job handed on before it. Empty: the
  // keeper lane.
  std::function<void(std::function<void()> job)> keep;
};

// The machine profile in settings key "machine": the default when the key
// is missing or does not read as a profile; the store's error otherwise.
AppResult<MachineProfile> stored_machine(const Db& db, std::ostream& log);

// This installation's id from settings key "device_id". A new id is made
// and stored only when the read succeeded and found nothing; when the read
// fails, the new id serves this run only and is not stored, so a good id
// that could not be read this time is never overwritten.
std::string ensure_device_id(Db& db, std::ostream& log);

// Drives the live roast for the life of the process: sleep the engine's
// tick interval, tick, emit "roast://tick", follow the phase with
// keep-awake and `roast_active`, have the checkpoint written while
// roasting (and, after a refused save, of the dropped roast until the store
// takes it), and have a roast the simulator dropped by itself saved. Returns
// at once; the loop runs on the engine lane (or on `env.sleep`'s
// continuations) and takes no store lock: the checkpoint and the save go
// to the keeper in the order the ticks asked for them, so a checkpoint
// handed on before the save of its roast is written (or, once the roast
// moved on, skipped) before that save. A checkpoint asked for while an
// earlier one still waits for the keeper is not queued again: the waiting
// one captures the roast when it runs.
void run_engine_loop(App& app, LoopEnv env = {});

// ---- close and exit ----

// A close or exit request without an exit code: refused (false) while the
// phase is roasting and quitting has not been confirmed, in which case
// "app://close-requested" is emitted once.
bool may_close(App& app);

// The confirmed quit: checkpoint (on the keeper lane, after what the engine
// loop handed on, and waited for), quitting flag, then exit 0 is requested.
void quit(App& app, commands::AppState& state);

// The process is about to end: the open device is shut down (the box stops
// its reader thread), the keep-awake hold is ended, waited for and not
// started again, then the store is closed with its WAL emptied. Nothing else
// is saved or closed.
void on_exit(App& app);

}  // namespace life

}  // namespace zuvod
