/*
 * Drives a running origin through its port, as a page would: documents and files, refused
 * requests, calls under /ipc/ and the event stream. Tests of calls look at the reply and also at
 * what the fake handler recorded, because a status alone does not show whether a command ran. A
 * call carries a page id and a number, and one page's calls start in number order, so a test
 * numbers them from 1 without gaps unless the gap is its subject. Tests of waiting and stopping
 * make calls on other threads and first wait until those calls have arrived.
 */
#include "app/shell/origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/origin_fixture.h"

namespace zuvod::shell {
namespace {

using namespace zuvod::shell_testing;

using namespace zuvod::shell::origin_testing;

// ---- the page and its files ----

TEST_F(OriginTest, EveryPathThatIsNoFileGivesThePageWithThePolicy) {
  struct Case {
    const char* target;
    const char* marker;  // a text of the document expected
  };
  // A path that finds nothing gets the page with status 200, not a 404, even when it looks like a
  // script.
  const Case cases[] = {
      {"/", "id=\"root\""},
      {"/index.html", "id=\"root\""},
      {"/plan", "id=\"root\""},
      {"/history/42/", "id=\"root\""},
      {"/assets/gone-123.js", "id=\"root\""},
      {"/broken.js", "id=\"root\""},  // corrupt bytes count as missing
      {"/about", "about"},            // key + ".html"
      {"/%61bout.html", "about"},     // percent-decoded first
      {"/docs/", "docs"},             // key + "/index.html"
      {"/?lang=en", "id=\"root\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = request(port, "GET", c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    // The policy and the frame header must come with each document here, the about and docs ones
    // as much as the main page.
    EXPECT_EQ(reply.header("Content-Security-Policy"), expected_policy());
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_NE(reply.body.find(c.marker), std::string::npos) << reply.body;
  }
}

TEST_F(OriginTest, TheBridgeComesFirstInTheHeadOfEveryDocument) {
  const std::string bridge = R"(<script src="/__shell/bridge.js"></script><meta name="zuvod-shell">)";
  auto page = request(port, "GET", "/");
  std::string expected = kPage;
  // find() gives the start of the tag, so its length is added to land just past it. The page's tag
  // is in capitals and has an attribute, so a search for a plain <head> would miss it.
  expected.insert(expected.find("<HEAD data-x=\"1\">") + std::string("<HEAD data-x=\"1\">").size(), bridge);
  EXPECT_EQ(page.body, expected);

  // A document without a head of its own gets the bridge after <html>.
  auto about = request(port, "GET", "/about.html");
  EXPECT_EQ(about.body, "<html>" + bridge + "<body>about</body></html>");

  // This is the address the inserted tag names; if the two drift apart, documents load no bridge.
  auto script = request(port, "GET", "/__shell/bridge.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(script.body.find("window, \"__zuvod\""), std::string::npos);
  EXPECT_NE(script.body.find("X-Zuvod-Ipc"), std::string::npos);
  EXPECT_NE(script.body.find("new EventSource(\"/events?page=\" + page)"), std::string::npos);
}

TEST_F(OriginTest, FilesComeDecompressedWithTheirTypesAndNoPolicy) {
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  };
  // Bodies are compared with the plain text, so a reply that is still compressed fails here.
  const Case cases[] = {
      {"/assets/index.css", "text/css; charset=utf-8", kStyle},
      {"/assets/app.js", "text/javascript; charset=utf-8", big_script()},
      {"/mark.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    for (int again = 0; again < 2; ++again) {  // the second comes from the cache
      auto reply = request(port, "GET", c.target);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.header("Content-Type"), c.type);
      EXPECT_FALSE(reply.has("Content-Security-Policy"));
      // Compared inside EXPECT_TRUE so that a mismatch reports a size instead of printing a whole
      // large script.
      EXPECT_TRUE(reply.body == c.body) << "body of " << reply.body.size() << " bytes differs";
    }
  }
}

// ---- who may call ----

TEST_F(OriginTest, CallsWithoutKeyHostOrOriginOfOursAreRefusedAndNothingRuns) {
  const std::string good_cookie = cookie();
  std::string wrong_key = origin->key();
  // Changes the last character only: a key ending in 0 now ends in 1, and one with another ending
  // now ends in 0. The length stays right, so a comparison that stops early would let it through.
  wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    Headers headers;
  };
  const std::string own = "http://" + host();
  // Each row has one thing missing or wrong and the rest in order, so a 403 points at that one
  // check. Rows without a Host or Origin entry rely on their absence being accepted, which the
  // passing request at the end confirms.
  const Case cases[] = {
      {"no key", {{"Origin", own}, {"X-Zuvod-Ipc", "p.1"}}},
      {"wrong key", {{"Cookie", "zuvod_key=" + wrong_key}, {"X-Zuvod-Ipc", "p.1"}}},
      {"key cut short", {{"Cookie", "zuvod_key=" + origin->key().substr(0, 32)}, {"X-Zuvod-Ipc", "p.1"}}},
      {"key under another name", {{"Cookie", "other=" + origin->key()}, {"X-Zuvod-Ipc", "p.1"}}},
      {"named host", {{"Host", fmt::format("localhost:{}", port)}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"rebound name", {{"Host", fmt::format("evil.example:{}", port)}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"host without port", {{"Host", "127.0.0.1"}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"foreign origin", {{"Origin", "http://evil.example"}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"other port", {{"Origin", "http://127.0.0.1:1"}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"opaque origin", {{"Origin", "null"}, {"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1"}}},
      {"no call header", {{"Origin", own}, {"Cookie", good_cookie}}},
      {"call header without number", {{"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p"}}},
      {"call number zero", {{"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.0"}}},
      {"call number not a number", {{"Cookie", good_cookie}, {"X-Zuvod-Ipc", "p.1x"}}},
      {"page id with spaces", {{"Cookie", good_cookie}, {"X-Zuvod-Ipc", "a b.1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = request(port, "POST", "/ipc/echo", c.headers, "{}");
    EXPECT_EQ(reply.status, 403);
  }
  // A 403 could also be sent after the command had run; the empty record rules that out.
  EXPECT_TRUE(handler.calls().empty());

  // The same request with everything in place does run.
  auto reply = request(port, "POST", "/ipc/echo", {{"Cookie", "a=b; " + good_cookie}, {"Origin", own}, {"X-Zuvod-Ipc", "p.1"}}, "{}");
  // The key came second in the Cookie header, after a=b, so the origin has to search the header
  // rather than compare it whole.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(handler.names(), std::vector<std::string>{"echo"});
}

TEST_F(OriginTest, EventsNeedTheKeyAndOurHostToo) {
  // The three requests fail in turn for no cookie, a host given by name, and a foreign Origin. The
  // last two carry the right key, so the key alone does not open the stream.
  EXPECT_EQ(request(port, "GET", "/events").status, 403);
  EXPECT_EQ(request(port, "GET", "/events", {{"Host", fmt::format("localhost:{}", port)}, {"Cookie", cookie()}}).status,
            403);
  EXPECT_EQ(request(port, "GET", "/events", {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(OriginTest, TheTokenBuysTheKeyCookieOnce) {
  const std::string url = origin->url_with_token();
  // rfind with position 0 can match only at the very start, so a result of 0 means the address
  // begins with this text.
  ASSERT_EQ(url.rfind(fmt::format("http://127.0.0.1:{}/?k=", port), 0), 0u) << url;
  const std::string target = url.substr(url.find("/?k="));

  // A wrong token is tried first to show that it does not use up the right one. It gets the same
  // redirect, only without a cookie.
  auto wrong = request(port, "GET", "/?k=0000");
  EXPECT_EQ(wrong.status, 303);
  EXPECT_FALSE(wrong.has("Set-Cookie"));

  auto first = request(port, "GET", target);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.header("Location"), "/");
  EXPECT_EQ(first.header("Set-Cookie"), fmt::format("zuvod_key={}; Path=/; HttpOnly; SameSite=Strict", origin->key()));

  // A spent token still redirects, so opening the address again leads to the page but hands out no
  // second cookie.
  auto again = request(port, "GET", target);
  EXPECT_EQ(again.status, 303);
  EXPECT_FALSE(again.has("Set-Cookie"));

  // The cookie it set is the one calls need.
  const std::string set = first.header("Set-Cookie");
  // Cutting at the first semicolon keeps only the name and value; Path, HttpOnly and SameSite are
  // for the browser and are not sent back.
  auto reply = request(port, "POST", "/ipc/echo", {{"Cookie", set.substr(0, set.find(';'))}, {"X-Zuvod-Ipc", "p.1"}}, "{}");
  EXPECT_EQ(reply.status, 200);
}

// ---- what a call gets ----

TEST_F(OriginTest, CallsAreAnsweredByTheHandlerOrByTheShellsOwnTexts) {
  struct Case {
    std::string path;  // as the page sends it, percent-encoded
    std::string body;
    int status;
    std::string reply;     // JSON text, compared after parsing
    const char* invoked;   // name the handler saw, or null when it must not see the call
  };
  // Plugin names are refused alike whether they come encoded or plain, so decoding has to happen
  // before that check. The row with quotes and a line break shows the decoded name reaching the
  // handler and then being escaped again in the JSON reply.
  const Case cases[] = {
      {"echo", R"({"id":7,"note":null})", 200, R"({"id":7,"note":null})", "echo"},
      {"echo", "", 200, "{}", "echo"},  // no argument object: an empty one
      {"no_reply", "{}", 200, "null", "no_reply"},
      {"later", "{}", 200, "42", "later"},
      {"fail", "{}", 400, R"("找不到这支豆子")", "fail"},
      {"plugin%3Adialog%7Copen", "{}", 400, R"("Command plugin:dialog|open not allowed by ACL")", nullptr},
      {"plugin:updater|check", "{}", 400, R"("Command plugin:updater|check not allowed by ACL")", nullptr},
      {"plugin%3Aevent%7Clisten", "{}", 400, R"("Command plugin:event|listen not allowed by ACL")", nullptr},
      {"roast_teleport", "{}", 400, R"("Command roast_teleport not found")", "roast_teleport"},
      {"say%22hi%22%0A", "{}", 400, R"("Command say\"hi\"\n not found")", "say\"hi\"\n"},
      {"dropped", "{}", 500, R"("Command dropped was dropped without an answer")", "dropped"},
  };
  // Raised before use, so the first row is page1.1; number 0 would be refused. Each row takes the
  // next number, as a skipped one would make the following call wait.
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The handler's record grows over all the rows, so each row is judged by the difference.
    const auto before = handler.calls().size();
    auto reply = call(c.path, fmt::format("page1.{}", ++seq), c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // Both sides are parsed first, so spacing and the way characters are escaped do not matter.
    EXPECT_EQ(nlohmann::json::parse(reply.body), nlohmann::json::parse(c.reply)) << reply.body;
    auto calls = handler.calls();
    if (c.invoked) {
      // Must stop the test on failure, because back() on an empty list is undefined.
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().first, c.invoked);
      EXPECT_EQ(calls.back().second, c.body.empty() ? "{}" : c.body);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
}

TEST_F(OriginTest, AReplyNamedByThePagesValidatorIsAnsweredWithoutItsText) {
  // Here tag is the page id and call number, while held is the validator the page claims to have;
  // an empty held sends no If-None-Match at all.
  auto ask = [&](const std::string& name, const std::string& tag, const std::string& body, const std::string& held) {
    auto headers = trusted(tag);
    if (!held.empty()) headers.emplace_back("If-None-Match", held);
    return request(port, "POST", "/ipc/" + name, headers, body);
  };
  const auto first = ask("echo", "page1.1", R"({"rows":[1,2]})", "");
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("ETag");
  // The validator is 32 hex digits, and the quotes around them are part of the header's value.
  EXPECT_THAT(tag, ::testing::MatchesRegex(R"("[0-9a-f]{32}")"));

  const auto again = ask("echo", "page1.2", R"({"rows":[1,2]})", tag);
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("ETag"), tag);
  EXPECT_EQ(handler.calls().size(), 2u) << "the command still runs: only its unchanged text stays home";

  const auto changed = ask("echo", "page1.3", R"({"rows":[1,2,3]})", tag);
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"rows":[1,2,3]})");
  EXPECT_NE(changed.header("ETag"), tag);

  // A failure is never a validated reply, whatever the page names.
  const auto failed = ask("fail", "page1.4", "{}", "*");
  EXPECT_EQ(failed.status, 400);
  EXPECT_FALSE(failed.has("ETag"));
}

TEST_F(OriginTest, CallsOfOnePageStartInTheOrderTheyWereMade) {
  // 3 and 2 arrive first and must wait for 1; another page is not held up.
  auto third = std::async(std::launch::async, [&] { return call("echo", "pageA.3", R"({"n":3})"); });
  // launch::async gives each call its own thread at once; a deferred one would not be sent until
  // get().
  auto second = std::async(std::launch::async, [&] { return call("echo", "pageA.2", R"({"n":2})"); });
  // Both must be held before number 1 goes out, or they might simply arrive after it and prove
  // nothing about waiting.
  wait_for([&] { return origin->calls_waiting() >= 2; });
  EXPECT_EQ(call("echo", "pageB.1", R"({"n":"B1"})").status, 200);
  EXPECT_EQ(call("echo", "pageA.1", R"({"n":1})").status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(third.get().status, 200);

  std::vector<std::string> order;
  for (const auto& [name, args] : handler.calls()) order.push_back(args);
  // B1 comes first because it finished while page A was still held; then 1 lets 2 and 3 go in
  // number order, although 3 was launched first.
  EXPECT_EQ(order, (std::vector<std::string>{R"({"n":"B1"})", R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
}

TEST_F(OriginTest, ACallNumberThatNeverComesHoldsUpTheNextOnlyForAWhile) {
  // 1 is lost: 2 still runs, then 3 without waiting, and 1 arriving late runs at once.
  EXPECT_EQ(call("echo", "pageA.2", R"({"n":2})").status, 200);
  // These calls are made one after another on this thread, so nothing sent later can release
  // number 2: only the end of its own wait does.
  EXPECT_EQ(call("echo", "pageA.3", R"({"n":3})").status, 200);
  EXPECT_EQ(call("echo", "pageA.1", R"({"n":1})").status, 200);
  std::vector<std::string> order;
  for (const auto& [name, args] : handler.calls()) order.push_back(args);
  EXPECT_EQ(order, (std::vector<std::string>{R"({"n":2})", R"({"n":3})", R"({"n":1})"}));
}

TEST_F(OriginTest, RefusedAndUnknownCallsStillTakeTheirTurn) {
  // A call the shell answers itself must not leave a gap for the next one.
  EXPECT_EQ(call("plugin:window|set_size", "pageA.1").status, 400);
  // This name does reach the handler, unlike the plugin call before it; both kinds of failure have
  // to use up their number.
  EXPECT_EQ(call("nope", "pageA.2").status, 400);
  auto next = std::async(std::launch::async, [&] { return call("echo", "pageA.3"); });
  EXPECT_EQ(next.get().status, 200);
  EXPECT_EQ(origin->calls_waiting(), 0u);
}

TEST(OriginLifecycle, CallsWaitForAHandlerGivenLater) {
  // The assets and handler are declared before the origin, so they are destroyed after it; the
  // origin is given a view of the one and a pointer to the other.
  TestAssets assets;
  FakeHandler handler;
  Origin::Options options;
  options.assets = assets.view();
  auto origin = Origin::start(options);
  ASSERT_TRUE(origin.ok()) << origin.error();
  const int port = (*origin)->port();
  auto reply = std::async(std::launch::async, [&] {
    return request(port, "POST", "/ipc/echo", {{"Cookie", "zuvod_key=" + (*origin)->key()}, {"X-Zuvod-Ipc", "p.1"}},
                   R"({"a":1})");
  });
  // Giving the handler before the call is waiting would make this an ordinary call.
  wait_for([&] { return (*origin)->calls_waiting() >= 1; });
  (*origin)->set_handler(&handler);
  EXPECT_EQ(reply.get().status, 200);
  EXPECT_EQ(handler.names(), std::vector<std::string>{"echo"});
}

TEST_F(OriginTest, StoppingAnswersTheCallsStillWaiting) {
  auto unanswered = std::async(std::launch::async, [&] { return call("held", "pageA.1"); });
  auto waiting = std::async(std::launch::async, [&] { return call("echo", "pageB.5"); });  // 1-4 never come
  // Waits for both states: one call in the handler's hands without an answer, the other still held
  // back for its turn.
  wait_for([&] { return !handler.calls().empty() && origin->calls_waiting() >= 1; });
  origin->stop();
  EXPECT_EQ(unanswered.get().status, 503);
  EXPECT_EQ(waiting.get().status, 503);
  // Stopping answers the held-back call with 503 but must not run it on the way out.
  EXPECT_EQ(handler.names(), std::vector<std::string>{"held"});
  origin->stop();  // again: nothing left to do
}

// A client that keeps a request coming a byte at a time never lets its
// worker go on its own; nor may an idle kept-alive connection hold up the
// stop. Stopping must end both rather than wait for the clients.
TEST_F(OriginTest, StoppingEndsConnectionsThatAreIdleOrStillSending) {
  Connection idle(port);
  idle.send(request_text(port, "GET", "/about", {}, ""));
  // Reading the whole reply first makes sure the connection is idle, not still being served, when
  // the stop comes.
  ASSERT_TRUE(idle.read_until("about</body></html>"));  // kept alive after its reply

  Connection trickling(port);
  std::atomic<bool> stopped = false;
  std::thread sender([&] {
    // The head never gets its closing blank line. At 20 ms a byte, 100,000 bytes take over half an
    // hour, far longer than the 60-second guard, so the sending cannot end by itself first.
    const std::string header = "GET /about HTTP/1.1\r\nX-Slow: " + std::string(100'000, 'x');
    // Bounded, so that a failing test still ends.
    for (std::size_t i = 0; i < header.size() && !stopped; ++i) {
      try {
        trickling.send(header.substr(i, 1));
      } catch (const std::exception&) {
        // An exception that left the thread function would terminate the whole test program.
        return;  // the origin closed the connection
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker is reading it

  // Run as a task so that this thread can give up waiting if stop() hangs.
  auto stopping = std::async(std::launch::async, [&] { origin->stop(); });
  // A guard against a hang, not a measured time.
  const bool returned = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Set before the join, or a sender whose connection was not closed would keep the join waiting
  // for its remaining bytes.
  stopped = true;
  sender.join();
  // Checked only after the join: a failed ASSERT returns at once, and destroying a thread not yet
  // joined terminates the program.
  ASSERT_TRUE(returned) << "stop() waited for the clients";
  idle.read_to_end();  // the origin closed it
}

// ---- events ----

class EventStream {
 public:
  // Returns only once the opening line has been read, so an event emitted after construction finds
  // the stream already open. A stream that does not open throws, which fails the test at once.
  EventStream(int port, const std::string& cookie) : connection_(port) {
    // Browsers offer gzip; the stream must still go out event by event.
    auto headers = stream_headers(cookie);
    headers.emplace_back("Accept-Encoding", "gzip, deflate, br");
    connection_.send(request_text(port, "GET", "/events", headers, ""));
    if (!connection_.read_until(": connected\n\n")) throw std::runtime_error("the stream did not open");
  }
  bool read_until(std::string_view text) { return connection_.read_until(text); }
  Connection& connection() { return connection_; }

 private:
  Connection connection_;
};

TEST_F(OriginTest, EmittedEventsReachEveryOpenStream) {
  EventStream first(port, cookie());
  EventStream second(port, cookie());
  // The constructor has already read past the reply's headers, so they can be checked without
  // reading more.
  EXPECT_NE(first.connection().received().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(first.connection().received().find("Content-Encoding"), std::string::npos);

  origin->emit("roast://tick", R"({"phase":"roasting","t":61.5})");
  origin->emit("app://close-requested", "");
  origin->emit("ai://progress", "{\n  \"step\": 2\n}");  // written over lines
  origin->emit("bad\nname", "1");
  // An empty payload goes out as null. A payload over several lines gets a data: prefix on each,
  // which the event-stream format joins again with line breaks. The break in the name is dropped,
  // since it would end the event field early.
  for (auto* stream : {&first, &second}) {
    EXPECT_TRUE(stream->read_until("event: roast://tick\ndata: {\"phase\":\"roasting\",\"t\":61.5}\n\n"));
    EXPECT_TRUE(stream->read_until("event: app://close-requested\ndata: null\n\n"));
    EXPECT_TRUE(stream->read_until("event: ai://progress\ndata: {\ndata:   \"step\": 2\ndata: }\n\n"));
    EXPECT_TRUE(stream->read_until("event: badname\ndata: 1\n\n"));
  }
}

TEST_F(OriginTest, AStreamThatFallsBehindIsDroppedAndEmittingGoesOn) {
  // The fixture's origin is replaced, so the stream below must be opened after start().
  origin.reset();
  start(&handler, 16);
  EventStream slow(port, cookie());
  // Far more than the queue, the socket buffers and the stream's first
  // writes can hold together, while the client reads nothing.
  const std::string payload = nlohmann::json(std::string(64 * 1024, 'x')).dump();
  // Each payload is 65,536 letters and two quotes, 65,538 bytes, so 400 of them come to about 26
  // MB.
  constexpr int kEvents = 400;
  // Emitting and reading share this thread: if emit() waited for the slow client, the loop would
  // never get to the read that frees it.
  for (int i = 0; i < kEvents; ++i) origin->emit("roast://tick", payload);
  slow.connection().read_to_end();  // ends: the origin closed the stream
  std::size_t delivered = 0;
  // Each search starts one character past the last match, so every event is counted once.
  for (auto at = slow.connection().received().find("event: roast://tick"); at != std::string::npos;
       at = slow.connection().received().find("event: roast://tick", at + 1)) {
    ++delivered;
  }
  // Only an upper limit can be checked, because how much gets through depends on the system's
  // socket buffers.
  EXPECT_LT(delivered, static_cast<std::size_t>(kEvents));

  // A new stream gets what comes next.
  EventStream fresh(port, cookie());
  origin->emit("stock-synced", "null");
  EXPECT_TRUE(fresh.read_until("event: stock-synced\ndata: null\n\n"));
}

}  // namespace
}  // namespace zuvod::shell
