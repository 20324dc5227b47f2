// The real program, headless, against other programs on this machine that
// lack the page's key: one that takes the port of the page's connection on
// a second loopback address and sends what the origin refuses, and crowds
// of connections that stay silent or send their heads a byte a second.
// Through all of it the page's calls are answered and the printed address
// opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/store_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

namespace pt = program_testing;
using program_testing::program;
using program_testing::ServedProgram;
using shell_testing::answers_in;
using shell_testing::Connection;
using shell_testing::Reply;
using shell_testing::request;

// The address another program binds to take the page's port: the same
// port on another loopback address is another connection.
constexpr const char* kOtherLoopback = "127.0.0.2";
constexpr int kCrowd = 1500;

std::string call_head(int port, const std::string& cookie, const std::string& tag, std::size_t length) {
  return fmt::format(
      "POST /ipc/live_params HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nX-Zuvod-Ipc: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      port, cookie, tag, length);
}

// A call on a kept-alive connection, as the page makes it; its answer.
Reply call_on(Connection& connection, int port, const std::string& cookie, const std::string& tag) {
  const auto before = answers_in(connection.received()).size();
  connection.send(call_head(port, cookie, tag, 2) + "{}");
  while (answers_in(connection.received()).size() == before) {
    if (!connection.read_some()) throw std::runtime_error("the connection ended before the answer");
  }
  return answers_in(connection.received()).back();
}

class KeylessCrowdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built"; }

  store_testing::TempDir home;
};

// Another program binds the page connection's port on 127.0.0.2 and sends
// each request the origin refuses while the page's call is half sent: the
// refusal, its linger and its reset reach only that program's connection.
TEST_F(KeylessCrowdTest, ARefusalReachesOnlyTheConnectionThatEarnedIt) {
  ServedProgram served(home.path());
  ASSERT_TRUE(served.ready());
  const int port = served.port();
  struct Kind {
    std::string label;
    std::string text;
  };
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  const Kind kinds[] = {
      {"a keyless call with a body", "POST /ipc/list_beans HTTP/1.1\r\n" + host +
                                         "X-Zuvod-Ipc: clash.1\r\nContent-Length: 2\r\n\r\n{}"},
      {"an unreadable head", "NONSENSE\r\n\r\n"},
      {"a body for another host", "POST /ipc/list_beans HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}"},
      {"a keyless chunked call", "POST /ipc/list_beans HTTP/1.1\r\n" + host +
                                     "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"a bad Content-Length", "POST /upload HTTP/1.1\r\n" + host + "Content-Length: 2x\r\n\r\n{}"},
      {"a head past its caps", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
      {"a path too long", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n" + host + "\r\n"},
  };
  Connection page(port);
  int seq = 0;
  ASSERT_EQ(call_on(page, port, served.cookie(), fmt::format("clashpage.{}", ++seq)).status, 200);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    // The page's next call is in flight: its head is in, its body half sent.
    const auto before = answers_in(page.received()).size();
    page.send(call_head(port, served.cookie(), fmt::format("clashpage.{}", ++seq), 2) + "{");
    {
      Connection other(port, shell_testing::kReceiveGuard, std::make_pair(std::string(kOtherLoopback), page.local_port()));
      ASSERT_EQ(other.local_port(), page.local_port());
      other.send(kind.text);
      try {
        other.read_to_end();
      } catch (const std::exception&) {
        // reset after its answer: its own connection, as it should be
      }
      EXPECT_NE(other.received().find("HTTP/1.1 4"), std::string::npos) << other.received().substr(0, 200);
    }
    page.send("}");
    while (answers_in(page.received()).size() == before) {
      ASSERT_TRUE(page.read_some()) << "the page's connection ended";
    }
    EXPECT_EQ(answers_in(page.received()).back().status, 200);
    // And the connection carries the page's next call as before.
    EXPECT_EQ(call_on(page, port, served.cookie(), fmt::format("clashpage.{}", ++seq)).status, 200);
  }
}

// Connections without the key, all open at once, that send nothing or a
// head's byte a second; a connection the origin ends is opened again, so
// the crowd stays as large.
class Crowd {
 public:
  Crowd(int port, std::size_t size, bool trickling) : port_(port), trickling_(trickling) {
    for (std::size_t i = 0; i < size; ++i) open(i);
    sender_ = std::jthread([this](std::stop_token stop) { keep_up(stop); });
  }

  std::size_t size() const { return connections_.size(); }

 private:
  void open(std::size_t i) {
    if (connections_.size() <= i) connections_.resize(i + 1);
    sent_.resize(connections_.size());
    connections_[i] = std::make_unique<Connection>(port_);
    sent_[i] = 0;
  }

  void keep_up(const std::stop_token& stop) {
    const std::string head = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Slow: {}\r\n\r\n", port_,
                                         std::string(64, 's'));
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < connections_.size() && !stop.stop_requested(); ++i) {
        try {
          if (connections_[i]->ended_by_peer()) throw std::runtime_error("ended");
          if (!trickling_) continue;
          connections_[i]->send(head.substr(sent_[i] % head.size(), 1));
          ++sent_[i];
        } catch (const std::exception&) {
          try {
            open(i);
          } catch (const std::exception&) {
            // no room for it now: the next round tries again
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  const int port_;
  const bool trickling_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::size_t> sent_;
  std::jthread sender_;
};

// The page's calls while a crowd is there: half on new connections, half
// on four kept-alive ones, as the page makes them. Each failure, in words.
std::vector<std::string> page_calls(ServedProgram& served) {
  std::vector<std::string> lost;
  const int port = served.port();
  std::vector<std::unique_ptr<Connection>> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(std::make_unique<Connection>(port));
  for (int n = 1; n <= 48; ++n) {
    try {
      const auto fresh = served.raw_call("live_params");
      if (fresh.status != 200) lost.push_back(fmt::format("call {} on a new connection: {}", n, fresh.status));
    } catch (const std::exception& e) {
      lost.push_back(fmt::format("call {} on a new connection: {}", n, e.what()));
    }
    try {
      auto& connection = *kept[static_cast<std::size_t>(n % 4)];
      const auto reply = call_on(connection, port, served.cookie(), fmt::format("keptpage{}.{}", n % 4, n / 4 + 1));
      if (reply.status != 200) lost.push_back(fmt::format("call {} on a kept connection: {}", n, reply.status));
    } catch (const std::exception& e) {
      lost.push_back(fmt::format("call {} on a kept connection: {}", n, e.what()));
    }
  }
  return lost;
}

TEST_F(KeylessCrowdTest, NoCallOfThePageIsLostToASilentOrTricklingCrowd) {
  ServedProgram served(home.path());
  ASSERT_TRUE(served.ready());
  for (const bool trickling : {false, true}) {
    SCOPED_TRACE(trickling ? "heads a byte a second" : "silent");
    Crowd crowd(served.port(), kCrowd, trickling);
    ASSERT_EQ(crowd.size(), static_cast<std::size_t>(kCrowd));
    const auto lost = page_calls(served);
    EXPECT_TRUE(lost.empty()) << fmt::format("{}", fmt::join(lost, "\n"));
  }
}

// A browser opening the printed address while the crowd is silent: the
// token buys the key, the document comes with a bridge that has it, and the
// page's first call is answered.
TEST_F(KeylessCrowdTest, ThePrintedAddressOpensUnderASilentCrowd) {
  const int port = pt::free_port();
  ASSERT_GT(port, 0);
  pt::Program run(home.path(), home / "stdout.txt", port);
  ASSERT_GT(run.pid(), 0);
  const std::string key = pt::entry_key(pt::first_line(home / "stdout.txt"), port);
  ASSERT_FALSE(key.empty());
  Crowd crowd(port, kCrowd, false);
  const std::string cookie = pt::login(port, key);
  ASSERT_FALSE(cookie.empty()) << "the printed address gave no key";
  const Reply document = request(port, "GET", "/", {{"Cookie", cookie}});
  EXPECT_EQ(document.status, 200);
  EXPECT_NE(document.body.find("/__shell/bridge.js"), std::string::npos);
  const Reply bridge = request(port, "GET", "/__shell/bridge.js", {{"Cookie", cookie}});
  EXPECT_EQ(bridge.status, 200);
  EXPECT_NE(bridge.body.find("(false, \"\");"), std::string::npos) << "a bridge without the key";
  EXPECT_EQ(request(port, "POST", "/ipc/live_params", pt::ipc(cookie, 1), "{}").status, 200);
  run.kill_now();
}

}  // namespace
}  // namespace zuvod
