// Outgoing HTTP against a loopback peer: whole and streamed answers, the
// rules every request keeps (schemes, no redirects, clean headers, a body
// cap) and how failures are told apart for a resend decision.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http.h"
#include "fixtures/eventually.h"
#include "fixtures/loopback.h"

namespace zuvod {
namespace {

using testing_support::eventually;
using testing_support::free_port;

class LoopbackPeer {
 public:
  LoopbackPeer() {
    // Binding comes before the thread starts, so the port picked by the system is already known
    // when url() is first called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Gives the listening thread time to start before a test sends to it or the destructor stops
    // it.
    eventually([this] { return server_.is_running(); });
  }
  ~LoopbackPeer() {
    // The order matters: stop() makes the listening call return, which lets the thread end.
    // Joining first would wait forever, and destroying a thread that is still joinable would
    // terminate the program.
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Makes a client with default options unless a test passes its own. The shared pointer it returns
// keeps a client used in a single expression, as in client()->send(...), alive until that call is
// over.
std::shared_ptr<http::Client> client(http::Options options = {}) {
  auto made = http::Client::make(options);
  EXPECT_TRUE(made.ok());
  return *made;
}

TEST(HttpSecretRule, OnlyHttpsOrPlainHttpToTheExactLoopbackNames) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://gateway.example/v1", true},
      {"HTTPS://Gateway.Example", true},
      {"http://localhost:8080/ai", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1:9/", true},
      {"http://[::1]:9/", true},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://evil.example/localhost", false},
      {"http://127.0.0.2/", false},
      {"http://user@localhost/", false},
      {"https://user:pw@gateway.example/", false},
      {"ftp://localhost/", false},
      {"localhost:8080", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::may_carry_secret(c.url), c.allowed) << c.url;
  // The host comes back in lower case and without its port; an address with no host part, such as
  // mailto, gives no value.
  EXPECT_EQ(http::host_of("https://Gateway.Example:443/x").value_or(""), "gateway.example");
  EXPECT_FALSE(http::host_of("mailto:x@example.com").has_value());
}

TEST(HttpClient, ReadsAWholeAnswerWithItsStatusHeadersAndBodyAndDoesNotFollowRedirects) {
  LoopbackPeer peer;
  std::string seen_body, seen_auth;
  peer.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    seen_auth = req.get_header_value("Authorization");
    res.status = 422;
    res.set_header("X-Detail", "kept");
    res.set_content(R"({"detail":"bad"})", "application/json");
  });
  // Atomic because the handler raises it on a server thread while the test reads it on its own.
  std::atomic<int> followed{0};
  peer.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
  peer.server().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++followed;
    res.set_content("target", "text/plain");
  });

  auto c = client();
  auto answer = c->send({"POST", peer.url("/echo"), {{"Authorization", "Bearer k"}}, R"({"a":1})"});
  // An error status is still an answer: the 422 arrives as a value with its body, and the error
  // side is kept for requests that got no complete answer.
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 422);
  EXPECT_EQ(answer->body, R"({"detail":"bad"})");
  // The peer sent X-Detail, so finding it as x-detail shows that header lookup ignores case.
  EXPECT_EQ(answer->header("x-detail").value_or(""), "kept");
  EXPECT_EQ(seen_body, R"({"a":1})");
  EXPECT_EQ(seen_auth, "Bearer k");

  auto moved = c->send({"GET", peer.url("/moved"), {}, ""});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  // The 302 alone would not prove that the client stayed put; the untouched counter shows that
  // /target was never asked for.
  EXPECT_EQ(followed, 0);
}

TEST(HttpClient, HandsAStreamOverPieceByPieceAfterItsHead) {
  LoopbackPeer peer;
  peer.server().Get("/events", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](size_t offset, httplib::DataSink& sink) {
      // The server may call the provider again with a larger offset, so the events are written
      // only at the start. The pauses between them give the client a chance to receive them
      // separately.
      if (offset == 0) {
        for (const char* piece : {"data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"}) {
          sink.write(piece, std::strlen(piece));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      sink.done();
      return true;
    });
  });
  std::vector<std::string> order;
  auto answer = client()->stream(
      {"GET", peer.url("/events"), {{"Accept", "text/event-stream"}}, ""},
      [&](long status, const http::Headers&) { order.push_back("head " + std::to_string(status)); },
      [&](std::string_view piece) {
        order.emplace_back(piece);
        return true;
      });
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  // At least the head and one piece. How many pieces arrive depends on how the network splits the
  // bytes, so the test joins them and compares the whole text instead of counting.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), "head 200");
  std::string joined;
  for (size_t i = 1; i < order.size(); ++i) joined += order[i];
  EXPECT_EQ(joined, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
}

// Each case names the failure kind it must produce. The table covers requests refused before
// sending, a failed connection and an oversized body; cancelling and the time-out follow
// separately because they need an answer that does not end.
TEST(HttpClient, TellsFailuresApartSoACallerCanDecideOnAResend) {
  LoopbackPeer peer;
  std::atomic<int> requests{0};
  peer.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(std::string(10'000, 'x'), "text/plain");
  });
  peer.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    // Sends a nine-byte event about every 50 ms and never calls done(), so the answer goes on
    // until the client leaves. Returning false once the sink is no longer writable then ends the
    // handler.
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      sink.write("data: x\n\n", 9);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.is_writable();
    });
  });

  http::Options capped;
  // A tenth of the 10,000 bytes that /big returns, so the last case in the table goes over the
  // cap.
  capped.max_body = 1'000;
  struct Case {
    const char* what;
    http::Request request;
    http::FailureKind kind;
  } cases[] = {
      {"a header holding a line break is never sent",
       {"GET", peer.url("/big"), {{"Authorization", "Bearer k\r\nX-Evil: 1"}}, ""},
       http::FailureKind::refused},
      {"a header name with a colon is never sent", {"GET", peer.url("/big"), {{"X:Y", "1"}}, ""},
       http::FailureKind::refused},
      {"only http and https", {"GET", "file:///etc/passwd", {}, ""}, http::FailureKind::refused},
      {"not an address", {"GET", "http://", {}, ""}, http::FailureKind::refused},
      {"nobody listens", {"GET", "http://127.0.0.1:" + std::to_string(free_port()) + "/", {}, ""},
       http::FailureKind::connect},
      {"a body over the cap", {"GET", peer.url("/big"), {}, ""}, http::FailureKind::too_large},
  };
  auto c = client(capped);
  for (const auto& k : cases) {
    auto answer = c->send(k.request);
    ASSERT_FALSE(answer.ok()) << k.what;
    EXPECT_EQ(answer.error().kind, k.kind) << k.what << ": " << answer.error().text;
    EXPECT_EQ(answer.error().text.find("X-Evil"), std::string::npos) << "a failure never echoes header values";
  }
  // Of the six cases, four are refused and one goes to a port without a listener, which leaves
  // only the oversized body to reach the /big handler.
  EXPECT_EQ(requests, 1) << "refused requests reach no peer";

  std::atomic<bool> stop{false};
  int pieces = 0;
  auto stalled = client()->stream(
      {"GET", peer.url("/stall"), {}, ""}, {},
      [&](std::string_view) {
        // The piece callback keeps returning true even after the third piece, so it is the
        // separate stop check, the last argument, that ends the stream and yields the cancelled
        // kind.
        if (++pieces == 3) stop = true;
        return true;
      },
      [&] { return stop.load(); });
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, http::FailureKind::cancelled);

  // A request's own whole-request time-out holds where the client has none.
  http::Request bounded{"GET", peer.url("/stall"), {}, ""};
  // Events keep arriving every 50 ms, so the connection never falls silent for long. It is the
  // limit on the whole request that ends it, after roughly six events.
  bounded.total_timeout = std::chrono::milliseconds(300);
  auto ended = client()->send(bounded);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().kind, http::FailureKind::timeout);
}

// A code without a known phrase gives a fixed placeholder, not an empty string, so a message built
// from it still has text.
TEST(HttpReasonPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(599), "<unknown status code>");
}

}  // namespace
}  // namespace zuvod
