// A whole application without its shell: the events and exit requests it
// sends are recorded, the store is a real SQLite file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/awake.h"
#include "app/dispatch.h"
#include "app/engine.h"
#include "app/life.h"
#include "app/tasks.h"
#include "core/planner.h"
#include "store_fixture.h"

namespace zuvod::app_testing {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingSink final : public shell::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The stages of one AI request's "ai://progress" events in order, with
  // repeats (the growing streaming counts) folded into one.
  std::vector<std::string> progress_stages(const std::string& request_id) const {
    std::vector<std::string> out;
    for (const auto& e : named("ai://progress")) {
      const auto p = nlohmann::json::parse(e.payload);
      if (p["request_id"] != request_id) continue;
      const std::string stage = p["stage"];
      if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingExit final : public shell::ExitRequester {
 public:
  void request_exit(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
  }
  std::vector<int> codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> codes_;
};

// A keep-awake child that is only a sleeping process.
inline awake::Command sleeping_child() {
  return [](pid_t) { return std::vector<std::string>{"/bin/sleep", "1000"}; };
}

struct Harness {
  Harness() = default;
  // A pool of another size; 0 gives the program's own.
  explicit Harness(std::size_t pool_threads) : pool(pool_threads) {}
  // The pool's tasks reach the application: stop them before it goes.
  ~Harness() { pool.stop(); }

  // Opens a store in the temporary folder and publishes the state.
  commands::AppState& publish(MachineProfile machine = {}, engine::Env env = {}) {
    auto db = store_testing::open_db(dir / "roast.db");
    auto state = std::make_unique<commands::AppState>(dir.path().string(), std::move(db),
                                                      Engine(std::move(machine), std::move(env)),
                                                      awake::KeepAwake(sleeping_child()));
    auto* raw = state.get();
    EXPECT_TRUE(app.publish(std::move(state)));
    return *raw;
  }

  store_testing::TempDir dir;
  RecordingSink sink;
  RecordingExit exit;
  tasks::TaskPool pool{2};
  App app{sink, exit, pool};
};

// Delivers one call and waits for its answer; the wait is only a guard
// against a test that would otherwise hang.
struct Delivered {
  bool handled = false;
  int answers = 0;
  shell::Answer answer;
};

inline Delivered deliver(shell::CommandHandler& handler, std::string name, std::string args) {
  struct Shared {
    std::mutex mutex;
    int answers = 0;
    std::promise<shell::Answer> first;
  };
  auto shared = std::make_shared<Shared>();
  shell::Call call{std::move(name), std::move(args), [shared](shell::Answer a) {
                     std::lock_guard<std::mutex> lock(shared->mutex);
                     if (shared->answers++ == 0) shared->first.set_value(std::move(a));
                   }};
  auto future = shared->first.get_future();
  Delivered out;
  out.handled = handler.invoke(call);
  if (!out.handled) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    out.answers = shared->answers;
    return out;
  }
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return out;
  }
  out.answer = future.get();
  std::lock_guard<std::mutex> lock(shared->mutex);
  out.answers = shared->answers;
  return out;
}

// A preheat for the rules plan of a test bean (600 g), taken as far as the
// reading charging needs; the engine then waits for the charge.
inline ::testing::AssertionResult preheat_test_roast(Engine& engine, double speed) {
  BeanInfo bean;
  bean.name = "测试豆";
  RoastContext ctx;
  ctx.plan = planner::rules_plan(bean, FlavorTarget{FlavorStyle::balanced, ""}, 600);
  ctx.batch_g = 600;
  engine.speed = speed;
  if (auto started = engine.preheat(ctx); !started) return ::testing::AssertionFailure() << started.error();
  engine.tick();  // charging takes the last reading
  return ::testing::AssertionSuccess();
}

}  // namespace zuvod::app_testing
