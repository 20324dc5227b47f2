// How answers travel: never coded again for loopback, many calls on one
// kept-alive connection, and no answer at all for a call that ends the
// process.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "app/shell/bridge_js.h"
#include "shell/origin_fixture.h"

namespace zuvod::shell {
namespace {

using namespace zuvod::shell_testing;
using namespace zuvod::shell::origin_testing;

TEST_F(OriginTest, NothingWeMakeIsCompressedWhateverTheClientAccepts) {
  // Large enough that any coder would bother.
  const std::string args = nlohmann::json{{"rows", std::string(300'000, 'r')}}.dump();
  std::uint64_t seq = 0;
  for (const char* accepted : {"br", "gzip", "gzip, deflate, br, zstd"}) {
    SCOPED_TRACE(accepted);
    struct Case {
      std::string what;
      std::string method;
      std::string target;
      Headers headers;
      std::string body;
      int status;
      std::string reply;  // expected body, when it matters
    };
    auto call = [&](std::string what, const std::string& name, std::string body, int status, std::string reply) {
      Headers headers = trusted(fmt::format("page1.{}", ++seq));
      headers.emplace_back("Accept-Encoding", accepted);
      return Case{std::move(what), "POST", "/ipc/" + name, headers, std::move(body), status, std::move(reply)};
    };
    const Case cases[] = {
        call("a large reply", "echo", args, 200, args),
        call("a rejection", "fail", "{}", 400, R"("找不到这支豆子")"),
        call("the shell's own rejection", "nope", "{}", 400, R"("Command nope not found")"),
        {"a refusal", "POST", "/ipc/echo", {{"Accept-Encoding", accepted}}, "{}", 403, R"("Forbidden")"},
        {"the page document", "GET", "/", {{"Accept-Encoding", accepted}}, "", 200, ""},
        {"the bridge", "GET", std::string(kBridgePath), {{"Accept-Encoding", accepted}, {"Cookie", cookie()}}, "",
         200, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto reply = request(port, c.method, c.target, c.headers, c.body);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_FALSE(reply.has("Content-Encoding")) << reply.header("Content-Encoding");
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
      if (!c.reply.empty()) {
        EXPECT_TRUE(reply.body == c.reply) << reply.body.substr(0, 200);
      }
    }
  }
  // The stored files still go out as stored (coded once, at build time):
  // Brotli where it is taken, else the gzip form, else decoded.
  struct Stored {
    const char* accepted;
    const char* coding;  // "": none
    std::string body;    // "": not checked
  };
  const Stored stored[] = {
      {"gzip, br", "br", ""},
      {"gzip", "gzip", std::string(kGzipMark)},
      {"identity", "", big_script()},
  };
  for (const auto& s : stored) {
    SCOPED_TRACE(s.accepted);
    auto script = request(port, "GET", "/assets/app.js", {{"Accept-Encoding", s.accepted}});
    EXPECT_EQ(script.header("Content-Encoding"), s.coding);
    EXPECT_EQ(script.has("Content-Encoding"), *s.coding != '\0');
    if (!s.body.empty()) {
      EXPECT_TRUE(script.body == s.body) << script.body.substr(0, 100);
    }
  }
}

// Every fifth call on a new connection made calls slow; a page's many calls
// share one.
TEST_F(OriginTest, FiftyCallsShareOneKeptAliveConnection) {
  Connection connection(port);
  for (int n = 1; n <= 50; ++n) {
    const std::string body = fmt::format(R"({{"n":{}}})", n);
    std::string text = fmt::format(
        "POST /ipc/echo HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nX-Zuvod-Ipc: keep.{}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        host(), cookie(), n, body.size(), body);
    connection.send(text);
    ASSERT_TRUE(connection.read_until("\r\n\r\n" + body)) << "call " << n << " got no answer on the connection";
  }
  const std::string& received = connection.received();
  EXPECT_EQ(received.find("Connection: close"), std::string::npos);
  std::size_t answers = 0;
  for (auto at = received.find("HTTP/1.1 200"); at != std::string::npos; at = received.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 50u);
  EXPECT_EQ(handler.calls().size(), 50u);
}

// A call that ends the process gets nothing back, not even the refusal the
// calls still waiting get when the origin stops.
TEST_F(OriginTest, AWithheldAnswerEndsTheConnectionUnansweredAsTheOriginStops) {
  Connection leaving(port);
  leaving.send(request_text(port, "POST", "/ipc/leave", trusted("pageA.1"), "{}"));
  wait_for([&] { return handler.calls().size() == 1; });
  auto waiting = std::async(std::launch::async, [&] { return call("echo", "pageB.5"); });  // 1-4 never come
  wait_for([&] { return origin->calls_waiting() >= 1; });
  origin->stop();
  leaving.read_to_end();
  EXPECT_EQ(leaving.received(), "");
  EXPECT_EQ(waiting.get().status, 503);
}

}  // namespace
}  // namespace zuvod::shell
