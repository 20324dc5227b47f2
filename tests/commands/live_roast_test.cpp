// test-label: roaster
// A simulated roast keeps its tick rate while eight gateway tests hang on a
// gateway that drips its answer and the store lock is held for seconds,
// and a short asynchronous command still answers meanwhile. The program's
// own pool size, the real engine loop and the real roast keeping; the
// gateway is a loopback server. Each test runs in its own process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/roast.h"
#include "app/dispatch.h"
#include "app/lib.h"
#include "core/planner.h"
#include "dispatch_calls.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using namespace std::chrono_literals;
using app_testing::Harness;
using testing_support::eventually;

constexpr int kHanging = 8;

// Answers every chat request with a stream that never ends: one small
// delta every 100 ms until the server stops or the client goes.
class DrippingGateway {
 public:
  DrippingGateway() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(2 * kHanging); };
    server_.set_keep_alive_max_count(1);
    server_.Post("/v1/chat/stream", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        const std::string drop = testing_support::sse_delta(".");
        while (!stopping_ && sink.is_writable()) {
          if (!sink.write(drop.data(), drop.size())) return false;
          std::this_thread::sleep_for(100ms);
        }
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    eventually([this] { return server_.is_running(); });
  }
  ~DrippingGateway() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int requests() const { return requests_.load(); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
};

struct Answers {
  std::mutex mutex;
  int count = 0;
};

class LiveRoastTest : public ::testing::Test {
 protected:
  LiveRoastTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-live-roast-0042", 1);
    commands::bind_ai(d);
    commands::keep_roasts(h.app);
    EXPECT_TRUE(state.db.lock()->put_setting(
        "ai", fmt::format(R"({{"base_url":"{}","model":"alias-x"}})", gateway.base_url())));
    lib::run_engine_loop(h.app);
  }

  void start_roast(double speed) {
    BeanInfo bean;
    bean.name = "测试豆";
    RoastContext ctx;
    ctx.plan = planner::rules_plan(bean, FlavorTarget{FlavorStyle::balanced, ""}, 600);
    ctx.batch_g = 600;
    auto e = state.engine.lock();
    e->speed = speed;
    ASSERT_TRUE(e->preheat(ctx));
    e->tick();
    ASSERT_TRUE(e->charge());
  }

  // Calls a command without waiting for its answer.
  void send(const std::string& name) {
    shell::Call call{name, "{}", [answers = answers](shell::Answer) {
                       std::lock_guard lock(answers->mutex);
                       ++answers->count;
                     }};
    ASSERT_TRUE(d.invoke(call));
  }
  int answered() {
    std::lock_guard lock(answers->mutex);
    return answers->count;
  }
  std::size_t samples() { return state.engine.lock()->session.samples.size(); }

  // The program's own pool size, not the small one of the other tests.
  Harness h{0};
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  // Stops before the pool: the hanging calls then end and their tasks finish.
  DrippingGateway gateway;
};

TEST_F(LiveRoastTest, EightHangingAiCallsAndAHeldStoreDoNotSlowTheTicks) {
  constexpr double kSpeed = 8;  // a tick every 125 ms
  start_roast(kSpeed);
  for (int i = 0; i < kHanging; ++i) send("test_ai");
  ASSERT_TRUE(eventually([&] { return gateway.requests() == kHanging; }, 60s))
      << "only " << gateway.requests() << " calls reached the gateway";

  const auto from = std::chrono::steady_clock::now();
  const std::size_t samples_before = samples();
  {
    // A long import or restore holds the store meanwhile.
    std::atomic<bool> held{false};
    std::thread holder([&] {
      auto db = state.db.lock();
      held = true;
      std::this_thread::sleep_for(3s);
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    // A short asynchronous command still finds a thread and answers.
    const auto status = commands_testing::ok(d, "refresh_api_key", "{}");
    EXPECT_EQ(status.dump(), R"({"note":null,"source":"env","state":"ready"})");
    holder.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t ticked = samples() - samples_before;
  // The rate the engine sets; half of it is a generous floor for a busy
  // machine, while a loop stalled behind the calls or the store gets none.
  const double expected = seconds * kSpeed;
  EXPECT_GE(static_cast<double>(ticked), expected / 2) << ticked << " samples in " << seconds << " s";
  EXPECT_EQ(answered(), 0) << "a gateway test ended while the gateway still dripped";
  EXPECT_EQ(gateway.requests(), kHanging);
}

}  // namespace
}  // namespace zuvod
