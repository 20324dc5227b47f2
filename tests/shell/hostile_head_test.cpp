// The real program, headless, with the 2 MiB thread stacks of `ulimit -s
// 2048` (or `unlimited`), against request heads any local process may send
// without the page's key: ranges over every answer, header text long enough
// to recurse a parser deeply, and heads that never end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store_fixture.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/program_fixture.h"
#include "fixtures/sanitizer.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"
#include "shell/tick_watch.h"

namespace zuvod {
namespace {

using nlohmann::json;
using program_testing::program;
using program_testing::ServedProgram;
using shell_testing::Connection;
using shell_testing::Headers;
using shell_testing::parse_reply;
using shell_testing::peak_rss_mib;
using shell_testing::Reply;
using shell_testing::TickWatch;
using testing_support::eventually;

constexpr std::size_t kThreadStack = std::size_t{2} << 20;
// What the program may grow by while it is flooded: a head is held to a
// few tens of kilobytes, where a head read on until it ends took hundreds of
// megabytes.
constexpr long kGrowthMib = 64;

class HostileHeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
    // A gateway key from the environment, for the tests that ask the AI.
    ::setenv("AI_GATEWAY_API_KEY", "sk-hostile-head", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    served = std::make_unique<ServedProgram>(home.path(), "served", kThreadStack);
    ASSERT_TRUE(served->ready());
    port = served->port();
    pid = served->program().pid();
  }

  bool alive() const { return ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // A request's text exactly as given, with our Host and an ask to close;
  // a body's length is for the caller to give.
  std::string head(const std::string& method, const std::string& target, const Headers& headers) const {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port);
    for (const auto& [name, value] : headers) text += fmt::format("{}: {}\r\n", name, value);
    return text + "Connection: close\r\n\r\n";
  }

  // Sends `text` on a connection of its own and reads until the origin
  // ends it; a reset after the answer is no failure of the answer.
  std::string exchange(const std::string& text) const {
    Connection connection(port);
    connection.send(text);
    try {
      connection.read_to_end();
    } catch (const std::exception&) {
    }
    return connection.received();
  }

  // A fresh call tag: a page of its own, so no call waits for another's turn.
  std::string fresh_tag() { return fmt::format("head{}.1", ++pages_); }

  store_testing::TempDir home;
  std::unique_ptr<ServedProgram> served;
  int port = 0;
  pid_t pid = -1;

 private:
  int pages_ = 0;
};

// The one answer in `raw`: whole, sized by its Content-Length, and not a
// byte after it.
Reply one_answer(const std::string& raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ADD_FAILURE() << "no answer: " << raw.substr(0, 200);
    return {};
  }
  auto reply = parse_reply(raw);
  EXPECT_TRUE(reply.has("Content-Length")) << raw.substr(0, head_end);
  if (reply.has("Content-Length")) {
    EXPECT_EQ(std::stoull(reply.header("Content-Length")), raw.size() - head_end - 4) << raw.substr(0, head_end);
  }
  EXPECT_EQ(reply.body.size(), raw.size() - head_end - 4);
  return reply;
}

// Every answer, of every status, goes out whole whatever range is asked
// for: the same status and the same bytes as without one, never a byte
// past the body, never in parts.
TEST_F(HostileHeadTest, ARangeNeverWidensOrCutsAnAnswer) {
  const std::string cookie = served->cookie();
  const std::string page = one_answer(exchange(head("GET", "/", {}))).body;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, std::regex(R"(/assets/[A-Za-z0-9._-]+\.js)"))) << page.substr(0, 400);
  const std::string script = found.str();

  struct Target {
    std::string label;
    int status;
    std::function<std::string(const Headers& range)> text;
  };
  auto with = [](Headers headers, const Headers& more) {
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  };
  const std::vector<Target> targets = {
      {"the page without the key", 200, [&](const Headers& r) { return head("GET", "/", r); }},
      {"the page with the key", 200,
       [&](const Headers& r) { return head("GET", "/", with({{"Cookie", cookie}}, r)); }},
      {"a script stored as Brotli", 200,
       [&](const Headers& r) { return head("GET", script, with({{"Accept-Encoding", "br"}}, r)); }},
      {"a script decoded for a client taking no coding", 200,
       [&](const Headers& r) { return head("GET", script, with({{"Accept-Encoding", "identity"}}, r)); }},
      {"the bridge", 200, [&](const Headers& r) { return head("GET", "/__shell/bridge.js", r); }},
      {"a body sent to no call", 404,
       [&](const Headers& r) { return head("POST", "/upload", with({{"Content-Length", "2"}}, r)) + "{}"; }},
      {"a method nothing answers", 404, [&](const Headers& r) { return head("OPTIONS", "/", r); }},
      {"the event stream without the key", 403, [&](const Headers& r) { return head("GET", "/events", r); }},
      {"a call without the key", 403,
       [&](const Headers& r) {
         return head("POST", "/ipc/list_beans", with({{"X-Zuvod-Ipc", fresh_tag()}, {"Content-Length", "2"}}, r)) +
                "{}";
       }},
      {"a call with the key", 200,
       [&](const Headers& r) {
         return head("POST", "/ipc/list_beans",
                     with({{"Cookie", cookie}, {"X-Zuvod-Ipc", fresh_tag()}, {"Content-Length", "2"}}, r)) +
                "{}";
       }},
      {"a call with the key over the cap", 413,
       [&](const Headers& r) {
         return head("POST", "/ipc/save_cupping",
                     with({{"Cookie", cookie}, {"X-Zuvod-Ipc", fresh_tag()}, {"Content-Length", "100000000000"}}, r));
       }},
  };
  const std::vector<Headers> ranges = {
      {{"Range", "bytes=0-65536"}},
      {{"Range", "bytes=0-0"}},
      {{"Range", "bytes=5-"}},
      {{"Range", "bytes=-65536"}},
      {{"Range", "bytes=1000000-2000000"}},
      {{"Range", "bytes=0-0,2-3,0-65536"}},
      {{"Range", "bytes=0-18446744073709551615"}},
      {{"Range", "bytes=nonsense"}},
      {{"Range", "bytes=0-1"}, {"range", "bytes=0-65536"}},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.label);
    const Reply whole = one_answer(exchange(target.text({})));
    ASSERT_EQ(whole.status, target.status);
    ASSERT_FALSE(whole.body.empty());
    for (const auto& range : ranges) {
      SCOPED_TRACE(range.front().second);
      const Reply reply = one_answer(exchange(target.text(range)));
      EXPECT_EQ(reply.status, whole.status);
      EXPECT_FALSE(reply.has("Content-Range"));
      EXPECT_EQ(reply.body.size(), whole.body.size());
      EXPECT_TRUE(reply.body == whole.body);
    }
  }
  // A client asking first is told not to ask.
  EXPECT_EQ(parse_reply(exchange(head("HEAD", "/", {}))).header("Accept-Ranges"), "none");
}

// Header text long enough that a recursive parser would run off a 2 MiB
// stack: every request is answered and the program lives on.
TEST_F(HostileHeadTest, LongHeaderTextIsAnsweredOnSmallStacks) {
  const std::string cookie = served->cookie();
  const std::string digits(8100, '7');
  std::string many_ranges = "bytes=0-1";
  while (many_ranges.size() < 8000) many_ranges += ",0-1";
  struct Case {
    std::string label;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"a Range of 8,100 digits", head("GET", "/", {{"Range", "bytes=" + digits + "-"}}), 200},
      {"a Range of 8,100 digits on a refusal",
       head("POST", "/upload", {{"Range", "bytes=0-" + digits}, {"Content-Length", "2"}}) + "{}", 404},
      {"a Range of 2,000 ranges", head("GET", "/", {{"Range", many_ranges}}), 200},
      {"a Range of 40,000 digits", head("GET", "/", {{"Range", "bytes=" + std::string(40'000, '7') + "-"}}), 431},
      {"a path of 8,000 characters", head("GET", "/" + std::string(8000, 'a'), {}), 414},
      {"a path of 8,000 characters with the key",
       head("GET", "/" + std::string(8000, 'a'), {{"Cookie", cookie}}), 414},
      {"a call's name of 8,000 characters",
       head("POST", "/ipc/" + std::string(8000, 'a'),
            {{"Cookie", cookie}, {"X-Zuvod-Ipc", fresh_tag()}, {"Content-Length", "2"}}) +
           "{}",
       414},
      {"a form boundary of 8,000 characters on a call",
       head("POST", "/ipc/list_beans",
            {{"Cookie", cookie},
             {"X-Zuvod-Ipc", fresh_tag()},
             {"Content-Type", "multipart/form-data; boundary=" + std::string(8000, 'b')},
             {"Content-Length", "2"}}) +
           "{}",
       415},
      {"a cookie of 8,000 characters", head("GET", "/", {{"Cookie", "zuvod_key=" + digits}}), 200},
      {"a tag of 8,000 characters", head("GET", "/__shell/bridge.js", {{"If-None-Match", "\"" + digits + "\""}}),
       200},
      {"codings of 8,000 characters", head("GET", "/", {{"Accept-Encoding", std::string(4000, ',') + "br"}}), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string raw = exchange(c.text);
    ASSERT_TRUE(alive()) << "the program died";
    ASSERT_NE(raw.find("\r\n\r\n"), std::string::npos) << "no answer";
    EXPECT_EQ(parse_reply(raw).status, c.status);
  }
  EXPECT_EQ(served->raw_call("list_beans").status, 200);
}

// Sends `start` and then `filler` again and again on a connection of its
// own until the origin ends it (or, for one that reads on, a bound far past
// any cap); what was sent and what came back.
struct Flooded {
  std::size_t sent = 0;
  std::string received;
};
Flooded flood(int port, const std::string& start, const std::string& filler) {
  constexpr std::size_t kGiveUp = std::size_t{1} << 30;
  Connection connection(port);
  std::atomic<std::size_t> sent = 0;
  std::jthread sender([&] {
    try {
      connection.send(start);
      while (sent < kGiveUp) {
        connection.send(filler);
        sent += filler.size();
      }
    } catch (const std::exception&) {
      // the origin hung up: what this waits for
    }
  });
  try {
    connection.read_to_end();
  } catch (const std::exception&) {
    // reset while we were still sending
  }
  sender.join();
  return {sent.load(), connection.received()};
}

// The three shapes of a head that never ends, four connections of each at
// once: each is refused once past its cap, so the program stays small and
// the live page keeps its ticks.
TEST_F(HostileHeadTest, AHeadThatNeverEndsIsCutOffAsItIsRead) {
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  struct Shape {
    std::string label;
    std::string start;
    std::string filler;
    int status;  // when an answer gets out before the reset
  };
  std::string short_lines;
  while (short_lines.size() < 65536) short_lines += "X-A: b\r\n";
  std::string bare_lines;
  while (bare_lines.size() < 65536) bare_lines += "a\n";
  const Shape shapes[] = {
      {"a request line that never ends", "GET /", std::string(65536, 'a'), 414},
      {"a header line that never ends", "GET / HTTP/1.1\r\n" + host + "X-Long: ", std::string(65536, 'a'), 431},
      {"header lines without end", "GET / HTTP/1.1\r\n" + host, short_lines, 431},
      {"lines no header reader takes, without end", "GET / HTTP/1.1\r\n" + host, bare_lines, 431},
  };
  TickWatch ticks(port, served->cookie());
  ASSERT_TRUE(eventually([&] { return ticks.count() >= 2; }));
  const long before = peak_rss_mib(pid);
  ASSERT_GT(before, 0);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    std::vector<std::jthread> clients;
    std::vector<Flooded> results(4);
    for (auto& result : results) {
      clients.emplace_back([&, &result = result] { result = flood(port, shape.start, shape.filler); });
    }
    clients.clear();  // joined
    for (const auto& result : results) {
      // The origin stops reading at its cap: what was sent fits in the
      // sockets' buffers, where a reader reading on takes it all.
      EXPECT_LT(result.sent, std::size_t{64} << 20);
      if (result.received.find("\r\n\r\n") != std::string::npos) {
        EXPECT_EQ(parse_reply(result.received).status, shape.status);
      }
    }
    // The sanitized program keeps what was freed (testing_support::kSanitizedMemory).
    if (!testing_support::kSanitized)
      EXPECT_LT(peak_rss_mib(pid), before + kGrowthMib) << "from " << before << " MiB";
  }
  EXPECT_LT(ticks.longest_gap_since(start), std::chrono::seconds(5));
  ASSERT_TRUE(alive());
  EXPECT_EQ(served->raw_call("list_beans").status, 200);
}

// Queries an AI might write that once ran for seconds in one call, or
// ended the program: stopped at the time limit, or refused before the call.
std::vector<std::string> slow_queries() {
  return {
      "WITH RECURSIVE big(x) AS (SELECT 'ab' UNION ALL SELECT x || x FROM big WHERE length(x) < 65536), "
      "c(n, y) AS (SELECT 1, (SELECT max(x) FROM big) UNION ALL SELECT n + 1, y FROM c) "
      "SELECT count(*) FROM c WHERE instr(y || y, substr(y, 1, 900) || 'b') > 0",
      "SELECT length(trim(replace(hex(zeroblob(65500)), '0', 'a'), replace(hex(zeroblob(5450)), '0', 'b') || 'a'))",
      "SELECT length(json_set('{}', '$' || replace(hex(zeroblob(30000)), '00', '.a'), 1))",
      "SELECT length(printf('%n%.*c', 2147483647, 'x'))",
  };
}

// A roast on the simulator at four samples a second keeps its rate while a
// range reader and a head that never ends hammer the origin and the AI
// writes slow queries for a question, all at once; every answer the reader
// gets is the whole page.
TEST_F(HostileHeadTest, ARoastKeepsItsRateWhileRangesAndEndlessHeadsArrive) {
  constexpr double kSpeed = 4;  // samples a second
  constexpr auto kAttack = std::chrono::seconds(8);
  testing_support::FakeGateway gateway;
  served->call("save_ai_settings",
               json{{"settings", {{"base_url", gateway.base_url()}, {"model", "alias-s"}, {"complete_model", ""}}}});
  ASSERT_TRUE(eventually([&] { return served->call("app_info")["key"]["state"] == "ready"; }));
  // Each question gets two tries at its query; the replies outlast the attack.
  std::vector<testing_support::GatewayReply> replies;
  for (int round = 0; round < 8; ++round)
    for (const auto& sql : slow_queries())
      replies.push_back(testing_support::streamed(json{{"sql", sql}, {"note", "每一锅"}}.dump()));
  gateway.script(std::move(replies));
  served->call("roast_preheat", "{}");
  served->call("roast_options", json{{"speed", kSpeed}, {"autoFollow", true}, {"autoMark", true}});
  served->snapshot_when([](const json& s) { return !s["reading"].is_null(); });
  ASSERT_EQ(served->call("roast_charge")["phase"], "roasting");
  TickWatch ticks(port, served->cookie());
  ASSERT_TRUE(eventually([&] { return ticks.count() >= 2; }));
  const std::string page = one_answer(exchange(head("GET", "/", {}))).body;
  const long before = peak_rss_mib(pid);
  const double roast_from = served->call("roast_snapshot")["t"].get<double>();

  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0, wrong = 0, floods = 0, asked = 0;
  std::vector<std::string> refusals;  // the asker's own until it is joined
  std::atomic<std::size_t> most_sent = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    std::jthread reader([&] {
      while (!stop) {
        const std::string raw = exchange(head("GET", "/", {{"Range", "bytes=0-1048576"}}));
        const auto head_end = raw.find("\r\n\r\n");
        const bool whole = head_end != std::string::npos && parse_reply(raw).status == 200 &&
                           raw.compare(head_end + 4, std::string::npos, page) == 0;
        ++(whole ? reads : wrong);
      }
    });
    std::jthread endless([&] {
      const std::string start_text = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Long: ", port);
      const std::string filler(65536, 'a');
      while (!stop) {
        const auto sent = flood(port, start_text, filler).sent;
        most_sent = std::max(most_sent.load(), sent);
        ++floods;
      }
    });
    std::jthread asker([&, cookie = served->cookie()] {
      for (int n = 1; !stop; ++n) {
        const json question{{"requestId", fmt::format("slow-{}", n)}, {"question", "每一锅烘焙多久？"}};
        const auto reply = shell_testing::request(
            port, "POST", "/ipc/advisor_ask",
            {{"Cookie", cookie}, {"X-Zuvod-Ipc", fmt::format("asker{}.1", n)}, {"Content-Type", "application/json"}},
            question.dump());
        if (reply.status != 200) refusals.push_back(reply.body);
        ++asked;
      }
    });
    std::this_thread::sleep_for(kAttack);
    stop = true;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(floods.load(), 0);
  EXPECT_LT(most_sent.load(), std::size_t{64} << 20);
  // Every question ended with its queries refused or stopped, none with the
  // program.
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(refusals.size(), static_cast<std::size_t>(asked.load()));
  for (const auto& refusal : refusals) EXPECT_NE(refusal.find("没通过检查"), std::string::npos) << refusal;
  EXPECT_GE(gateway.chats().size(), 2u);
  std::cout << fmt::format("[ measured ] {} questions, {} queries written, {} whole pages, {} endless heads\n",
                           asked.load(), gateway.chats().size(), reads.load(), floods.load());
  // A loaded machine may hold back a sample or two; a stalled roast misses
  // most of them.
  EXPECT_GE(static_cast<double>(ticks.count_since(start)), seconds * kSpeed / 2);
  EXPECT_LT(ticks.longest_gap_since(start), std::chrono::seconds(2));
  const double roast_to = served->call("roast_snapshot")["t"].get<double>();
  EXPECT_GE(roast_to - roast_from, seconds * kSpeed / 2);
  // The sanitized program keeps what was freed (testing_support::kSanitizedMemory).
  if (!testing_support::kSanitized)
    EXPECT_LT(peak_rss_mib(pid), before + kGrowthMib) << "from " << before << " MiB";
  ASSERT_TRUE(alive());
}

}  // namespace
}  // namespace zuvod
