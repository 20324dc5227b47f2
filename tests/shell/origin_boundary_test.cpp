// The origin at its edges: foreign hosts, requests it refuses before any
// route runs, clients that hold connections, event stream caps, and how it
// hands out its stored files.
#include <dirent.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/origin_fixture.h"

namespace zuvod::shell {
namespace {

using namespace zuvod::shell::origin_testing;

// ---- foreign hosts ----

TEST_F(OriginTest, EveryRouteRefusesAForeignHostAndTheTokenSurvivesIt) {
  const std::string url = origin->url_with_token();
  const std::string token_target = url.substr(url.find("/?k="));
  const std::string foreign = fmt::format("evil.example:{}", port);
  struct Case {
    std::string method;
    std::string target;
  };
  const Case cases[] = {
      {"GET", token_target}, {"GET", "/"},          {"GET", "/assets/app.js"}, {"GET", "/__shell/bridge.js"},
      {"GET", "/events"},    {"POST", "/ipc/echo"}, {"GET", "/no/such/page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Headers headers = trusted();
    headers.emplace_back("Host", foreign);
    auto reply = request(port, c.method, c.target, headers, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(reply.has("Set-Cookie"));
    EXPECT_EQ(reply.body, R"("Forbidden")");
  }
  EXPECT_TRUE(handler.calls().empty());
  // The token was not spent by the foreign request.
  auto entry = request(port, "GET", token_target);
  EXPECT_EQ(entry.status, 303);
  EXPECT_TRUE(entry.has("Set-Cookie"));
}

// ---- rejections before any route ----

TEST_F(OriginTest, RejectionsBeforeAnyRouteSayWhatWentWrong) {
  origin.reset();
  start(&handler, 1024, [](Origin::Options& o) { o.max_call_bytes = 1024; });
  struct Case {
    std::string label;
    std::string raw;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"a body over the limit",
       request_text(port, "POST", "/ipc/echo", trusted("p.1"), R"({"note":")" + std::string(4096, 'x') + R"("})"), 413,
       "Request too large"},
      {"a path over the limit", request_text(port, "POST", "/ipc/" + std::string(9000, 'a'), trusted("p.2"), "{}"), 414,
       "Request path too long"},
      {"a head that is no HTTP", "NONSENSE\r\n\r\n", 400, "Request refused (HTTP 400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Connection connection(port);
    connection.send(c.raw);
    connection.read_to_end();
    auto reply = parse_reply(connection.received());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    ASSERT_FALSE(reply.body.empty());
    EXPECT_EQ(nlohmann::json::parse(reply.body), c.text);
  }
  EXPECT_TRUE(handler.calls().empty());
}

// The page numbers its calls and the shell starts them in that order; a call
// refused for its size must not leave a gap the next one waits on. Here a
// gap would hold the next call for ten minutes.
TEST_F(OriginTest, ACallRefusedForItsSizeDoesNotHoldUpTheNext) {
  origin.reset();
  start(&handler, 1024, [](Origin::Options& o) {
    o.max_call_bytes = 1024;
    o.missing_call_wait = std::chrono::minutes(10);
  });
  auto second = std::async(std::launch::async, [&] { return call("echo", "pageZ.2", R"({"n":2})"); });
  wait_for([&] { return origin->calls_waiting() == 1; });
  auto first = call("echo", "pageZ.1", R"({"note":")" + std::string(4096, 'x') + R"("})");
  EXPECT_EQ(first.status, 413);
  auto reply = second.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"n":2})");
  // A refused call from another client does not skip anyone's turn.
  auto untrusted = request(port, "POST", "/ipc/echo", {{"X-Zuvod-Ipc", "pageZ.3"}}, std::string(4096, 'x'));
  EXPECT_EQ(untrusted.status, 413);
  auto fourth = std::async(std::launch::async, [&] { return call("echo", "pageZ.4", R"({"n":4})"); });
  wait_for([&] { return origin->calls_waiting() == 1; });
  EXPECT_EQ(call("echo", "pageZ.3", R"({"n":3})").status, 200);
  EXPECT_EQ(fourth.get().status, 200);
}

// ---- connections that are held ----

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

TEST_F(OriginTest, AHeadThatTricklesInIsCutOffAndIdleWorkersEnd) {
  // A byte faster than any read time-out, for ever: the origin ends it.
  Connection slow(port);
  slow.send("GET /assets/index.css HTTP/1.1\r\n");
  bool closed = false;
  for (int i = 0; i < 300 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    try {
      slow.send("X");
    } catch (const std::exception&) {
      closed = true;
    }
  }
  if (!closed) {
    slow.read_to_end();  // throws when the origin never ends it
    closed = true;
  }
  EXPECT_TRUE(closed);

  // Workers are made for the connections there are and end without them:
  // the origin idles on its listener alone.
  const std::size_t before = threads_of_this_process();
  std::vector<std::future<Reply>> many;
  for (int i = 0; i < 20; ++i) many.push_back(std::async(std::launch::async, [&] { return request(port, "GET", "/"); }));
  for (auto& reply : many) EXPECT_EQ(reply.get().status, 200);
  wait_for([&] { return threads_of_this_process() <= before; });
}

class EventStreamOf {
 public:
  EventStreamOf(int port, const std::string& cookie, const std::string& page) : connection_(port) {
    const std::string target = page.empty() ? "/events" : "/events?page=" + page;
    connection_.send(request_text(port, "GET", target, stream_headers(cookie), ""));
    if (!connection_.read_until(": connected\n\n")) throw std::runtime_error("the stream did not open");
  }
  // True once the origin has ended the stream.
  bool ended() {
    connection_.read_to_end();
    return true;
  }
  bool read_until(std::string_view text) { return connection_.read_until(text); }

 private:
  Connection connection_;
};

TEST_F(OriginTest, EventStreamsAreCappedPerPageAndOverallTheOldestGoing) {
  // A third stream of one page ends its first.
  auto a1 = std::make_unique<EventStreamOf>(port, cookie(), "pageA");
  auto a2 = std::make_unique<EventStreamOf>(port, cookie(), "pageA");
  auto a3 = std::make_unique<EventStreamOf>(port, cookie(), "pageA");
  EXPECT_TRUE(a1->ended());
  origin->emit("stock-synced", "1");
  EXPECT_TRUE(a2->read_until("event: stock-synced\ndata: 1\n\n"));
  EXPECT_TRUE(a3->read_until("event: stock-synced\ndata: 1\n\n"));

  // Past the overall cap, the oldest stream of all goes.
  std::vector<std::unique_ptr<EventStreamOf>> others;
  for (int i = 0; i < 14; ++i) others.push_back(std::make_unique<EventStreamOf>(port, cookie(), ""));
  auto last = std::make_unique<EventStreamOf>(port, cookie(), "pageB");
  EXPECT_TRUE(a2->ended());
  origin->emit("stock-synced", "2");
  EXPECT_TRUE(a3->read_until("event: stock-synced\ndata: 2\n\n"));
  EXPECT_TRUE(last->read_until("event: stock-synced\ndata: 2\n\n"));
}

// ---- stored files ----

TEST_F(OriginTest, FilesGoOutAsStoredToBrotliClientsWithAValidator) {
  const auto stored = assets.view().files[1];  // /assets/app.js
  ASSERT_EQ(stored.path, "/assets/app.js");
  const std::string stored_bytes(stored.brotli.begin(), stored.brotli.end());

  auto br = request(port, "GET", "/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(br.status, 200);
  EXPECT_EQ(br.header("Content-Encoding"), "br");
  EXPECT_EQ(br.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(br.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(br.body, stored_bytes);
  const std::string tag = br.header("ETag");
  ASSERT_FALSE(tag.empty());

  struct Case {
    std::string label;
    Headers headers;
    int status;
    bool plain;  // the decompressed script in the body
    bool gzip = false;  // the stored gzip form in the body
  };
  const Case cases[] = {
      {"no coding asked", {}, 200, true},
      {"gzip asked, as the window's web view does", {{"Accept-Encoding", "gzip, deflate"}}, 200, false, true},
      {"gzip refused", {{"Accept-Encoding", "gzip;q=0"}}, 200, true},
      {"the same version held", {{"Accept-Encoding", "br"}, {"If-None-Match", tag}}, 304, false},
      {"one of several held", {{"If-None-Match", "\"old\", " + tag}}, 304, false},
      {"another version held", {{"Accept-Encoding", "br"}, {"If-None-Match", "W/\"old\""}}, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reply = request(port, "GET", "/assets/app.js", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("ETag"), tag);
    if (c.status == 304) {
      EXPECT_TRUE(reply.body.empty());
    }
    if (c.plain) {
      EXPECT_FALSE(reply.has("Content-Encoding"));
      EXPECT_EQ(reply.body, big_script());
    }
    if (c.gzip) {
      EXPECT_EQ(reply.header("Content-Encoding"), "gzip");
      EXPECT_EQ(reply.body, kGzipMark);
    }
  }
  // A file without a gzip form goes plain to a gzip client.
  auto style = request(port, "GET", "/assets/index.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(style.has("Content-Encoding"));
  EXPECT_EQ(style.body, kStyle);
  // Another file has another validator; the page document, made per
  // response, has none and still carries the bridge.
  EXPECT_NE(request(port, "GET", "/assets/index.css").header("ETag"), tag);
  auto page = request(port, "GET", "/");
  EXPECT_FALSE(page.has("ETag"));
  EXPECT_NE(page.body.find("/__shell/bridge.js"), std::string::npos);
}

TEST_F(OriginTest, OnlyTheBuildsAssetsAreKeptWithoutAsking) {
  struct Case {
    std::string path;
    std::string cache_control;
  };
  // A document, or anything that falls back to it, names this launch's
  // scripts, so it is always asked for again.
  const Case cases[] = {
      {"/assets/app.js", "max-age=31536000, immutable"},
      {"/assets/index.css", "max-age=31536000, immutable"},
      {"/", "no-cache"},
      {"/index.html", "no-cache"},
      {"/assets/gone-A1b2C3d4.js", "no-cache"},
      {"/mark.svg", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = request(port, "GET", c.path, {{"Accept-Encoding", "br"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Cache-Control"), c.cache_control);
  }
}

}  // namespace
}  // namespace zuvod::shell
