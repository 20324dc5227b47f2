#include "app/life.h"

#include <atomic>
#include <iostream>

#include <fmt/format.h>

#include "app/engine.h"
#include "app/devices/machine.h"
#include "platform/data_dir.h"
#include "platform/thread.h"

namespace zuvod {

// ---- start-up ----

Result<AppContext> build_app_context(shell::EmbeddedAssets assets) {
  AppContext context;
  context.product_name = "Quoln Roast";
  context.version = "0.1.0";
  context.identifier = data_dir::kIdentifier;
  context.package_name = "zadid-ize";
  context.assets = assets;
  return context;
}

Status run_on_startup_thread(const std::function<void()>& body) {
  constexpr std::size_t kStack = 0x800000;
  if (!threads::run_with_stack(kStack, body)) return err("unable to create thread with 8MiB stack");
  return {};
}

namespace life {

AppResult<MachineProfile> stored_machine(const Db& db, std::ostream& log) {
  auto text = TRY(db.get_setting("machine"));
  if (!text) return MachineProfile{};
  auto profile = MachineProfile::from_json(*text);
  if (!profile) {
    log << fmt::format("machine profile unreadable, using the default: {}\n", profile.error()) << std::flush;
    return MachineProfile{};
  }
  return std::move(profile).value();
}

std::string ensure_device_id(Db& db, std::ostream& log) {
  auto stored = db.get_setting("device_id");
  if (stored && *stored) return **stored;
  std::string id = db::new_id();
  if (!stored) {
    log << fmt::format("device id not read, using a new one for this run: {}\n", stored.error().display())
        << std::flush;
    return id;
  }
  // A failed write leaves the new id in use for this run; the next start tries again.
  (void)db.put_setting("device_id", id);
  return id;
}

// ---- engine loop ----

namespace {

// Text from a device or the store may hold bytes that are not UTF-8; the
// event still goes out, with those bytes replaced.
std::string payload(const json::Ordered& value) {
  return value.dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
}

bool is_live(SessionPhase phase) { return phase == SessionPhase::preheat || phase == SessionPhase::roasting; }

class EngineLoop : public std::enable_shared_from_this<EngineLoop> {
 public:
  EngineLoop(App& app, commands::AppState& state, LoopEnv env)
      : app_(app), state_(state), env_(std::move(env)), pace_(env_.now()) {}

  void next() {
    const auto interval = state_.engine.lock()->tick_interval();
    env_.sleep(interval, [self = shared_from_this()] {
      self->guarded_pass();
      self->next();
    });
  }

 private:
  // One bad step must not end the loop for the rest of the process.
  void guarded_pass() {
    try {
      pass();
    } catch (const std::exception& e) {
      std::cerr << fmt::format("engine step failed: {}\n", e.what()) << std::flush;
    }
  }

  void pass() {
    Tick tick = state_.engine.lock()->tick();
    app_.emit("roast://tick", payload(json::to_ordered(tick)));

    const bool live = is_live(tick.phase);
    state_.awake.lock()->set(live);
    app_.roast_active.store(live, std::memory_order_relaxed);

    const auto now = env_.now();
    if (pace_.due(tick, now, state_.drop_unkept.load(std::memory_order_relaxed))) {
      ask_checkpoint();
      pace_.written(now);
    }
    if (tick.dropped && app_.keeping.save_finished) {
      env_.keep([self = shared_from_this()] { self->report_saved(self->app_.keeping.save_finished(self->state_)); });
    }
  }

  void ask_checkpoint() {
    if (!app_.keeping.write_checkpoint) return;
    if (checkpoint_waiting_.exchange(true)) return;
    env_.keep([self = shared_from_this()] {
      // Cleared before the capture: a tick after this point asks again.
      self->checkpoint_waiting_.store(false);
      self->app_.keeping.write_checkpoint(self->state_);
    });
  }

  void report_saved(const AppResult<std::optional<std::string>>& saved) {
    if (!saved) {
      std::cerr << fmt::format("dropped roast not saved: {}\n", saved.error().display()) << std::flush;
      app_.emit("roast://error", payload(json::Ordered(saved.error().display())));
    } else if (*saved) {
      app_.emit("roast://saved", payload(json::Ordered(**saved)));
    }
  }

  App& app_;
  commands::AppState& state_;
  LoopEnv env_;
  engine::CheckpointPace pace_;
  std::atomic<bool> checkpoint_waiting_{false};
};

}  // namespace

void run_engine_loop(App& app, LoopEnv env) {
  auto* state = app.state();
  if (!state) {
    std::cerr << "engine loop not started: the application state is not published\n" << std::flush;
    return;
  }
  if (!env.sleep) {
    env.sleep = [&lane = app.tasks().lane(kEngineLane)](std::chrono::nanoseconds delay, std::function<void()> next) {
      lane.post_after(delay, std::move(next));
    };
  }
  if (!env.keep) {
    env.keep = [&lane = app.tasks().lane(kKeeperLane)](std::function<void()> job) { lane.post(std::move(job)); };
  }
  std::make_shared<EngineLoop>(app, *state, std::move(env))->next();
}

// ---- close and exit ----

bool may_close(App& app) {
  auto* state = app.state();
  if (!state || state->quitting.load()) return true;
  const auto phase = state->engine.lock()->session.phase;
  if (phase != SessionPhase::roasting) return true;
  app.emit("app://close-requested", "null");
  return false;
}

void quit(App& app, commands::AppState& state) {
  if (app.keeping.write_checkpoint)
    app.tasks().lane(kKeeperLane).run_and_wait([&] { app.keeping.write_checkpoint(state); });
  state.quitting.store(true, std::memory_order_seq_cst);
  app.request_exit(0);
}

void on_exit(App& app) {
  auto* state = app.state();
  if (!state) return;
  {
    auto engine = state->engine.lock();
    if (engine->device) engine->device->shutdown();
  }
  // An installed update runs in this same process, which would never wait
  // for a hold started before; the engine loop's later ticks start none.
  state->awake.lock()->stop();
  // After the quit's checkpoint: the WAL goes back into the file, so none
  // is left beside the store; calls still running get "the store is closed".
  state->db.lock()->close();
}

}  // namespace life

}  // namespace zuvod
