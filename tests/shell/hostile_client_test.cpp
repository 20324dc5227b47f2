// The real program, headless, against local clients that misbehave: deep
// nesting, connections that trickle, idle or stream, an open data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.h"
#include "fixtures/program_fixture.h"
#include "shell/http_fixture.h"
#include "shell/tick_watch.h"
#include "app/store_fixture.h"

namespace zuvod {
namespace {

using program_testing::entry_key;
using program_testing::first_line;
using program_testing::free_port;
using program_testing::ipc;
using program_testing::login;
using program_testing::program;
using program_testing::Program;
using shell_testing::Connection;
using testing_support::eventually;
using shell_testing::Headers;
using shell_testing::parse_reply;
using shell_testing::Reply;
using shell_testing::request;
using shell_testing::stream_headers;
using shell_testing::request_text;
using shell_testing::peak_rss_mib;
using shell_testing::TickWatch;

// How long a call may go unanswered before it counts as held up. Far above
// what a call takes; a held-up call waits seconds or for ever.
constexpr auto kHeldUp = std::chrono::seconds(3);

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
    start();
  }

  void start() {
    port = free_port();
    ASSERT_GT(port, 0);
    run = std::make_unique<Program>(home.path(), home / "stdout.txt", port);
    ASSERT_GT(run->pid(), 0);
    const std::string key = entry_key(first_line(home / "stdout.txt"), port);
    ASSERT_FALSE(key.empty());
    cookie = login(port, key);
    ASSERT_FALSE(cookie.empty());
  }

  bool alive() const { return ::kill(run->pid(), 0) == 0 && ::waitpid(run->pid(), nullptr, WNOHANG) == 0; }

  // A call the page makes, answered or not within kHeldUp.
  std::optional<Reply> call_in_time(const std::string& name, const std::string& body = "{}") {
    auto reply = std::async(std::launch::async, [this, name, body, seq = ++seq_] {
      return request(port, "POST", "/ipc/" + name, ipc(cookie, seq), body);
    });
    if (reply.wait_for(kHeldUp) != std::future_status::ready) {
      held_.push_back(std::move(reply));  // left to finish or fail on its own
      return std::nullopt;
    }
    return reply.get();
  }

  void TearDown() override {
    if (run) run->kill_now();
    for (auto& late : held_) late.wait();
  }

  store_testing::TempDir home;
  std::unique_ptr<Program> run;
  int port = 0;
  std::string cookie;

 private:
  int seq_ = 0;
  std::vector<std::future<Reply>> held_;
};

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(HostileClientTest, DeepNestingIsRefusedAndTheProgramLives) {
  const std::string refusal = "nested too deeply: more than 64 levels of arrays and objects";
  for (std::size_t depth : {90'000u, 1'000u}) {
    SCOPED_TRACE(depth);
    auto reply = call_in_time("save_cupping", R"({"id":"r1","cupping":)" + nested_arrays(depth) + "}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find(refusal), std::string::npos) << reply->body;
  }
  auto opened = call_in_time("save_cupping", std::string(4'800'000, '{'));  // 24 MB of openers
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 400);
  ASSERT_TRUE(alive());
  auto beans = call_in_time("list_beans");
  ASSERT_TRUE(beans);
  EXPECT_EQ(beans->status, 200);
}

// Each attack holds what a fixed pool of workers had: slow heads, idle
// kept-alive connections, open event streams. The page's next call must
// still be answered.
TEST_F(HostileClientTest, NoSlowIdleOrStreamingConnectionHoldsUpACall) {
  struct Attack {
    std::string label;
    std::function<std::vector<std::unique_ptr<Connection>>()> open;
  };
  const std::vector<Attack> attacks = {
      {"60 heads trickling in",
       [&] {
         std::vector<std::unique_ptr<Connection>> held;
         for (int i = 0; i < 60; ++i) {
           held.push_back(std::make_unique<Connection>(port));
           held.back()->send("G");
         }
         return held;
       }},
      {"48 idle connections kept alive after a page request",
       [&] {
         std::vector<std::unique_ptr<Connection>> held;
         for (int i = 0; i < 48; ++i) {
           held.push_back(std::make_unique<Connection>(port));
           held.back()->send(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
           held.back()->read_until("\r\n\r\n");
         }
         return held;
       }},
      {"48 open event streams",
       [&] {
         std::vector<std::unique_ptr<Connection>> held;
         for (int i = 0; i < 48; ++i) {
           held.push_back(std::make_unique<Connection>(port));
           held.back()->send(request_text(port, "GET", "/events", stream_headers(cookie), ""));
           held.back()->read_until(": connected");
         }
         return held;
       }},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.label);
    auto held = attack.open();
    // The trickle goes on (a byte every 3 s) while the call is made.
    std::atomic<bool> done = false;
    std::jthread trickle([&] {
      for (int tick = 0; !done; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (tick % 30 != 29) continue;
        for (auto& c : held) {
          try {
            c->send("E");
          } catch (const std::exception&) {
            // closed by the origin: that is allowed
          }
        }
      }
    });
    auto reply = call_in_time("live_params");
    done = true;
    ASSERT_TRUE(reply) << "live_params was held up";
    EXPECT_EQ(reply->status, 200);
  }
}

// A chunked body that never ends, sent until the origin hangs up (or, for a
// program that reads it all, until a bound far past any cap). With or
// without the key, the answer comes, the program stays small and the live
// page's ticks keep coming.
TEST_F(HostileClientTest, AnEndlessBodyIsAnsweredWithoutTheProgramGrowing) {
  const std::size_t kGiveUp = std::size_t{2} << 30;
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1 << 20, std::string(1 << 20, 'a'));
  struct Case {
    std::string label;
    std::string target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"a call without the key", "/ipc/list_beans", {{"X-Zuvod-Ipc", "evil.1"}}, 403},
      {"a call with a wrong call tag", "/ipc/list_beans", {{"Cookie", cookie}, {"X-Zuvod-Ipc", "evil"}}, 403},
      {"any other path", "/upload", {}, 404},
      {"a call with the key", "/ipc/save_cupping", {{"Cookie", cookie}, {"X-Zuvod-Ipc", "flood.1"}}, 413},
  };
  TickWatch ticks(port, cookie);
  ASSERT_TRUE(eventually([&] { return ticks.count() >= 2; }));
  const long before = peak_rss_mib(run->pid());
  ASSERT_GT(before, 0);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Headers headers = c.headers;
    headers.emplace_back("Transfer-Encoding", "chunked");
    // request_text gives a POST its length and asks to close; this head
    // does neither, as a client keeping its connection would.
    std::string head = request_text(port, "GET", c.target, headers, "");
    head.replace(0, 3, "POST");
    head.erase(head.find("Connection: close\r\n"), 19);
    Connection connection(port);
    connection.send(head);
    std::atomic<std::size_t> sent = 0;
    std::jthread sender([&] {
      try {
        while (sent < kGiveUp) {
          connection.send(chunk);
          sent += chunk.size();
        }
      } catch (const std::exception&) {
        // the origin hung up: what this test waits for
      }
    });
    connection.read_until("\r\n\r\n");
    sender.join();
    const auto reply = parse_reply(connection.received());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_LT(sent.load(), kGiveUp) << "the origin read on and on";
    EXPECT_LT(peak_rss_mib(run->pid()), before + 160) << "from " << before << " MiB";
  }
  // The cap of a call, nor the refusals, cost the page a tick: one comes
  // each second, so a gap of several seconds would be a stalled page.
  EXPECT_LT(ticks.longest_gap_since(start), std::chrono::seconds(5));
  ASSERT_TRUE(alive());
  auto beans = call_in_time("list_beans");
  ASSERT_TRUE(beans);
  EXPECT_EQ(beans->status, 200);
}

TEST_F(HostileClientTest, EveryStartMakesTheDataFolderPrivateAgain) {
  const auto folder = home / "app.tavro.mvp";
  run->kill_now();
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  std::ofstream(folder / "shell-port") << port;
  std::filesystem::permissions(folder / "shell-port", std::filesystem::perms(0644));
  start();
  EXPECT_EQ(store_testing::mode_of(folder), 0700u);
  EXPECT_EQ(store_testing::mode_of(folder / "shell-port"), 0600u);
  EXPECT_EQ(store_testing::mode_of(folder / "roast.db"), 0600u);
}

}  // namespace
}  // namespace zuvod
