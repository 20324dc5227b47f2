// The application as one object: the shared state every command, the engine
// loop and the shell handlers reach (store, engine, keep-awake holder and the
// quitting flag), the handle through which they reach the shell and the task
// pool, start-up, the engine loop, and the close and exit rules.
//
// Lock rule: the engine lock and the database lock are never held together,
// and nothing is held across an emit, a sleep or a network wait. Whoever
// needs both copies what it needs under one lock, releases it, then takes
// the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/awake.h"
#include "app/store/db.h"
#include "app/engine.h"
#include "app/error.h"
#include "app/shell/assets.h"
#include "app/shell/host.h"
#include "app/tasks.h"
#include "core/result.h"

namespace zuvod {

// A value reachable only through its mutex:
//   auto db = state.db.lock(); beans::list_beans(*db);
template <class T>
class Locked {
 public:
  template <class... A>
  explicit Locked(A&&... args) : value_(std::forward<A>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class Locked;
    Guard(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };
  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace zuvod

namespace zuvod::commands {

// The one shared application state: exactly these five parts.
struct AppState {
  AppState(std::string data_dir, Db db, Engine engine, awake::KeepAwake awake)
      : data_dir(std::move(data_dir)), db(std::move(db)), engine(std::move(engine)), awake(std::move(awake)) {}

  const std::string data_dir;  // the application-data folder as text
  Locked<Db> db;
  Locked<Engine> engine;
  Locked<awake::KeepAwake> awake;  // off at start
  std::atomic<bool> quitting{false};
};

}  // namespace zuvod::commands

namespace zuvod {

// The roast-keeping steps that the engine loop and quitting call. They
// belong to the roasting commands, which setup plugs in
// (commands::keep_roasts); a step left empty is skipped.
struct RoastKeeping {
  // Stores the engine's checkpoint while roasting; never fails its caller.
  std::function<void(commands::AppState&)> write_checkpoint;
  // Saves a roast the simulator dropped by itself: the new roast's id, none
  // when there was nothing to save, or the error.
  std::function<AppResult<std::optional<std::string>>(commands::AppState&)> save_finished;
};

// The application handle: what a command, a background task or a shell
// handler reaches the shell and the shared state through.
class App {
 public:
  App(shell::EventSink& events, shell::ExitRequester& exit, tasks::TaskPool& pool)
      : events_(events), exit_(exit), pool_(pool) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Sends an event to every page; a failure to emit is ignored.
  void emit(std::string_view event, std::string payload_json);
  // Asks the shell to leave its loop and exit with `code`; returns at once.
  void request_exit(int code);
  tasks::TaskPool& tasks() { return pool_; }

  // The published state; null until setup published it.
  commands::AppState* state() const { return state_.load(std::memory_order_acquire); }
  // Publishes the state once; a second state is dropped (false).
  bool publish(std::unique_ptr<commands::AppState> state);

  // True while the phase is preheat or roasting, written only by the engine
  // loop; other background work stays out of a roast's way while it is set.
  std::atomic<bool> roast_active{false};

  RoastKeeping keeping;

 private:
  shell::EventSink& events_;
  shell::ExitRequester& exit_;
  tasks::TaskPool& pool_;
  std::mutex publish_mutex_;
  std::unique_ptr<commands::AppState> owned_;
  std::atomic<commands::AppState*> state_{nullptr};
};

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

namespace lib {

// How the engine loop tells time and waits; tests hand in their own.
struct LoopEnv {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits `delay` without holding a thread, then runs `next`. Empty: a
  // timer on the application's task pool.
  std::function<void(std::chrono::nanoseconds delay, std::function<void()> next)> sleep;
};

struct SetupOptions {
  std::filesystem::path data_dir;
  LoopEnv loop{};
  // Where the side lines of start-up go.
  std::ostream* log = nullptr;
};

// Opens the store in the data folder, builds the engine from the stored
// machine profile, recovers a roast the last run left behind (a failure is
// printed and start-up goes on), makes sure "device_id" holds this
// installation's id, plugs the roast keeping into the app, publishes the
// state and starts the engine loop. Fails when the folder, the store or the
// stored profile cannot be read.
Status setup(App& app, const SetupOptions& options);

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
// keep-awake and `roast_active`, write the checkpoint while roasting, and
// save a roast the simulator dropped by itself. Returns at once; the loop
// runs on the pool (or on `env.sleep`'s continuations).
void run_engine_loop(App& app, LoopEnv env = {});

// ---- close and exit ----

// A close or exit request without an exit code: refused (false) while the
// phase is roasting and quitting has not been confirmed, in which case
// "app://close-requested" is emitted once.
bool may_close(App& app);

// The confirmed quit: checkpoint, quitting flag, then exit 0 is requested.
void quit(App& app, commands::AppState& state);

// The process is about to end: the open device is shut down (the box stops
// its reader thread). Nothing else is saved or closed.
void on_exit(App& app);

}  // namespace lib

}  // namespace zuvod
