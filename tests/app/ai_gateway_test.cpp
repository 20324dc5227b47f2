// test-label: ai
// The gateway client against a loopback gateway: the request it sends, the
// event stream read into one reply with its progress, the gateway's
// refusals as sentences, the one quick resend, and the key that never
// leaves for an address or in a form it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ai/gateway.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/flood_peer.h"
#include "fixtures/loopback.h"
#include "fixtures/sanitizer.h"

namespace zuvod {
namespace {

using testing_support::FakeGateway;
using testing_support::GatewayReply;
using testing_support::refusal;
using testing_support::sse_delta;
using testing_support::sse_done;
using testing_support::sse_error;
using testing_support::streamed;
using testing_support::streamed_pieces;

struct Recorded {
  std::vector<std::string> payloads;
  ai::Emit emit() {
    return [this](std::string_view event, std::string payload) {
      if (event == "ai://progress") payloads.push_back(std::move(payload));
    };
  }
};

const std::string kKey = "sk-test-0123456789";

// The exact JSON string in the first request test is made from these two messages, the 2000 and
// the "ping", so a change here needs the same change there.
json::Value body(const std::string& model = "gemini_pro") {
  return ai::chat_body(model, {{"system", "你是烘焙师"}, {"user", "问"}}, 2000, "ping");
}

// With a recorder the call carries the request id "req-1", which the expected progress payloads
// repeat; without one it carries no id and reports into a recorder that is thrown away. That local
// recorder dies on return, so this helper relies on send_chat not calling the emitter afterwards.
AppResult<ai::StreamReply> send(const FakeGateway& gw, Recorded* progress = nullptr,
                                const std::string& key = kKey) {
  Recorded none;
  Recorded& sink = progress ? *progress : none;
  return ai::send_chat(gw.base_url(), key, "gemini_pro", body(), sink.emit(),
                       progress ? std::optional<std::string>("req-1") : std::nullopt);
}

TEST(AiGatewayRequest, PostsTheChatWithBearerKeyEventStreamAndCompactBody) {
  FakeGateway gw("/ai");
  gw.script({streamed("在线")});
  // The fake is mounted under /ai and the base gets one slash too many, so a plain join would ask
  // for /ai//v1/chat/stream.
  auto reply = ai::send_chat(gw.base_url() + "/", kKey, "gemini_pro", body(), {}, std::nullopt);
  ASSERT_TRUE(reply) << reply.error().debug();
  const auto seen = gw.chats();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/ai/v1/chat/stream") << "the base's trailing slash is not doubled";
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + kKey);
  EXPECT_EQ(seen[0].header("accept"), "text/event-stream");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body,
            R"({"max_tokens":2000,"messages":[{"content":"你是烘焙师","role":"system"},{"content":"问","role":"user"}],)"
            R"("metadata":{"app":"tavro-mvp","task":"ping"},"model":"gemini_pro"})");
}

TEST(AiGatewayStream, JoinsDeltasAndKeepsTheDoneEventsTraceAndTokens) {
  FakeGateway gw;
  GatewayReply reply;
  // Two events in one chunk, one event cut into three chunks, a Chinese
  // character split between chunks, CRLF lines and data without a space.
  const std::string split = sse_delta("烘焙");
  // The character takes three bytes and find() gives the first, so the cut falls after one byte.
  // The next chunk of three bytes holds its other two and the first byte of the second character,
  // which splits both. Decoding chunk by chunk would damage the text.
  const std::size_t mid = split.find("烘") + 1;  // inside the character's bytes
  // The pieces add up to five characters: an empty delta, one, two, one, and the "!" whose JSON is
  // spread over two data lines that are joined before parsing. The comment line, the event named
  // "ignored" and the unfinished last block add nothing.
  reply.chunks = {": comment\n\n" + sse_delta("") + sse_delta("在"),
                  split.substr(0, mid),
                  split.substr(mid, 3),
                  split.substr(mid + 3),
                  "event: delta\r\ndata:{\"delta\":\"线\"}\r\n\n",
                  "event: ignored\ndata: {\"delta\":\"x\"}\n\n",
                  "event: delta\ndata: {\"delta\":\ndata:   \"!\"}\n\n",
                  sse_done("t-9", 12, 34),
                  "event: delta\ndata: {\"delta\":\"?\"}"};  // no closing blank line: dropped
  gw.script({reply});
  Recorded progress;
  auto got = send(gw, &progress);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->text, "在烘焙线!");
  EXPECT_EQ(got->trace_id, "t-9");
  EXPECT_EQ(got->input_tokens, 12);
  EXPECT_EQ(got->output_tokens, 34);
  ASSERT_TRUE(got->first_ms.has_value());
  // The time to the first piece lies within the time of the whole reply, so it may equal the total
  // on a fast run but not exceed it.
  EXPECT_LE(*got->first_ms, got->ms);
  // The first piece (empty here) shows at once, the whole count at the end;
  // counts between, if the pieces came slowly enough, only grow.
  ASSERT_GE(progress.payloads.size(), 2u);
  // Five delta events carry text, the empty one included, so one report for each of them is the
  // most this accepts.
  EXPECT_LE(progress.payloads.size(), 5u);
  EXPECT_EQ(progress.payloads.front(), R"({"request_id":"req-1","stage":"streaming","chars":0})");
  EXPECT_EQ(progress.payloads.back(), R"({"request_id":"req-1","stage":"streaming","chars":5})");
  // is_sorted accepts equal neighbours, so a repeated count passes and only a count that falls
  // fails the test.
  EXPECT_TRUE(std::is_sorted(progress.payloads.begin(), progress.payloads.end(), [](const auto& a, const auto& b) {
    return nlohmann::json::parse(a)["chars"] < nlohmann::json::parse(b)["chars"];
  }));
}

// A gateway dripping one character per event: the page hears the first
// piece at once, then a few counts a second however many events come, and
// the whole count at the end, whether the stream ends well or not.
TEST(AiGatewayStream, OneCharacterPerEventGivesAFewProgressEventsASecondAndTheLastCount) {
  // 300 chunks of 10 events make 3,000 one-character deltas. A report for each would give 3,000
  // payloads, far above the bound checked at the end of the loop.
  constexpr int kChunks = 300;
  constexpr int kEventsPerChunk = 10;
  std::string chunk;
  for (int i = 0; i < kEventsPerChunk; ++i) chunk += sse_delta("滴");
  struct Case {
    const char* what;
    std::string ending;
    bool ok;
  } cases[] = {
      {"ends with done", sse_done(), true},
      {"ends with an error", sse_error("上游断了"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGateway gw;
    GatewayReply reply;
    reply.chunks.assign(kChunks, chunk);
    reply.chunks.push_back(c.ending);
    // The pause stretches the stream over many reporting intervals; sent in one burst, it could
    // finish with only the first and last counts and never exercise the limit on those between.
    reply.gap = std::chrono::milliseconds(5);
    gw.script({reply});
    Recorded progress;
    const auto start = std::chrono::steady_clock::now();
    auto got = send(gw, &progress);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(static_cast<bool>(got), c.ok);
    ASSERT_GE(progress.payloads.size(), 2u);
    EXPECT_EQ(progress.payloads.front(), R"({"request_id":"req-1","stage":"streaming","chars":1})");
    // The last count is 3,000 in both cases, so a stream that ends in an error event must still
    // report what it had read before the failure is returned.
    EXPECT_EQ(progress.payloads.back(),
              fmt::format(R"({{"request_id":"req-1","stage":"streaming","chars":{}}})", kChunks * kEventsPerChunk));
    // Four a second at most, the first and the last besides.
    const auto quarters = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 250;
    // The division rounds down: a run of 1,600 ms has 6 full quarters and may give 8 payloads. The
    // clock also covers the time before the first piece, which only loosens the bound.
    EXPECT_LE(progress.payloads.size(), static_cast<std::size_t>(quarters + 2)) << "in " << quarters << " quarter seconds";
  }
}

// Each case but the last sends a full done event first and then a second one. The trace is
// replaced by every done event, even by nothing, while the token counts change only when the event
// has a usage object. So {"usage":{}} clears both, and data that is not JSON clears the trace but
// leaves the 5.
TEST(AiGatewayStream, DoneEventsUsageRulesAndEndingsWithoutDone) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::optional<std::int64_t> input;
    std::optional<std::string> trace;
  } cases[] = {
      {"a later done without usage keeps the counts",
       {sse_delta("a"), sse_done("t1", 5, 6), "event: done\ndata: {\"trace_id\":\"t2\"}\n\n"}, 5, "t2"},
      {"an empty usage clears them",
       {sse_delta("a"), sse_done("t1", 5, 6), "event: done\ndata: {\"usage\":{}}\n\n"}, std::nullopt, std::nullopt},
      {"done with data that is not JSON clears the trace",
       {sse_delta("a"), sse_done("t1", 5, 6), "event: done\ndata: nope\n\n"}, 5, std::nullopt},
      {"text without done succeeds", {sse_delta("a")}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeGateway gw;
    gw.script({GatewayReply{200, c.chunks}});
    auto got = send(gw);
    ASSERT_TRUE(got) << c.what << ": " << got.error().debug();
    EXPECT_EQ(got->text, "a") << c.what;
    EXPECT_EQ(got->input_tokens, c.input) << c.what;
    EXPECT_EQ(got->trace_id, c.trace) << c.what;
  }
}

// An empty message marks a case that must succeed. Apart from the 500 row, filled in below the
// table, that is the done event without text: a reply may be empty as long as the gateway says it
// is done, whereas a body with no events at all is an error.
TEST(AiGatewayStream, FailuresBecomeTheirSentences) {
  struct Case {
    const char* what;
    GatewayReply reply;
    std::string message;
  } cases[] = {
      {"error event", {200, {sse_delta("部分"), sse_error("busy")}}, "AI 出错：busy"},
      {"timeout kind", {200, {sse_error("slow model", "upstream_timeout")}},
       "AI 超时了（slow model）。可以再试一次，或在设置里换更快的模型。"},
      {"error without data", {200, {"event: error\n\n"}}, "AI 出错：未知错误"},
      {"empty body", {200, {}}, "AI 网关没有返回内容"},
      {"a done event alone is a reply", {200, {sse_done()}}, ""},
      {"401", refusal(401, R"({"detail":"whatever"})"),
       "AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。"},
      {"403", refusal(403, "x"), "AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。"},
      {"404 alias", refusal(404, R"({"detail":"unknown alias gemini_pro"})"),
       "网关上没有模型别名「gemini_pro」。到「设置」里换一个，或者先给网关加上这个别名。"},
      {"404 other", refusal(404, R"({"detail":"no route"})"), "AI 网关返回 404 Not Found：no route"},
      {"422 array detail", refusal(422, R"({"detail":[{"loc":["body"],"msg":"bad"}]})"),
       R"(网关不接受这个请求格式：[{"loc":["body"],"msg":"bad"}])"},
      {"429", refusal(429, "slow down"), "AI 网关限流了，稍等一分钟再试。"},
      {"503", refusal(503, R"({"detail":"no provider"})"), "网关上这个模型的服务商没有配置：no provider"},
      {"500 long text", refusal(500, std::string(1000 * 3, '\0'), "text/plain"), ""},
  };
  // 1,000 Chinese characters: the message keeps the first 300.
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "错";
  // Index 12 is the last row, "500 long text". A row added above it must move this index too,
  // otherwise the wrong case is overwritten and the 500 keeps its empty message, which means
  // success.
  cases[12].reply = refusal(500, long_text, "text/plain");
  std::string first_300;
  // The limit counts characters, not bytes: 300 of these take 900 bytes, and a cut at 300 bytes
  // would leave only 100 of them.
  for (int i = 0; i < 300; ++i) first_300 += "错";
  cases[12].message = "AI 网关返回 500 Internal Server Error：" + first_300;

  for (const auto& c : cases) {
    FakeGateway gw;
    gw.script({c.reply});
    auto got = send(gw);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.what;
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind(), AppError::Kind::Ai) << c.what;
    EXPECT_EQ(got.error().display(), c.message) << c.what;
    EXPECT_EQ(gw.chats().size(), 1u) << c.what << ": a refusal is not resent";
  }
}

TEST(AiGatewayStream, AStalledStreamEndsAtTheOverallTimeLimit) {
  http::Options quick = ai::gateway_options();
  // Only the overall limit is shortened; the other options stay as the gateway client uses them,
  // so the test ends in under a second or so without changing what it checks.
  quick.total_timeout = std::chrono::milliseconds(700);
  auto client = http::Client::make(quick);
  ASSERT_TRUE(client);
  ai::replace_http(*client);
  FakeGateway gw;
  GatewayReply stalled{200, {sse_delta("半句")}};
  stalled.stall = true;
  gw.script({stalled});
  auto got = send(gw);
  // Put back before the first ASSERT on the result, because a failing ASSERT leaves the test at
  // once and the 700 ms client would stay in place for whatever runs next in this process.
  ai::replace_http(nullptr);
  ASSERT_FALSE(got);
  // Half a sentence had already arrived, yet the outcome is an error and not a shortened reply.
  // Only the start of the sentence is compared; the cause after the colon is left open.
  EXPECT_TRUE(got.error().display().starts_with("AI 回答中途断开：")) << got.error().display();
}

TEST(AiGatewaySend, NoAnswerGivesTheConnectionSentenceWithTheBaseAddress) {
  // Relies on nothing listening at this port by the time the request goes out, so that the
  // connection itself fails.
  const std::string base = "http://127.0.0.1:" + std::to_string(testing_support::free_port());
  auto got = ai::send_chat(base, kKey, "m", body(), {}, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().display().starts_with("连不上 AI 网关（" + base + "）：")) << got.error().display();
}

TEST(AiGatewaySend, TheKeyGoesOnlyToAnAddressThatMayCarryIt) {
  FakeGateway gw;
  const std::string port = std::to_string(gw.port());
  struct Case {
    std::string base;
    bool sent;
  } cases[] = {
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port, true},
      {"http://user@127.0.0.1:" + port, false},
      {"http://user:pw@localhost:" + port, false},
      {"http://127.0.0.1.nip.io:" + port, false},
      {"http://192.0.2.1:" + port, false},
      {"ftp://127.0.0.1:" + port, false},
  };
  for (const auto& c : cases) {
    gw.script({streamed("ok")});
    // One gateway serves all the cases and its list of chats keeps growing, so each case looks at
    // the difference.
    const std::size_t before = gw.chats().size();
    auto got = ai::send_chat(c.base, kKey, "m", body(), {}, std::nullopt);
    EXPECT_EQ(got.ok(), c.sent) << c.base;
    EXPECT_EQ(gw.chats().size() - before, c.sent ? 1u : 0u) << c.base;
    if (!c.sent) {
      // An address refused before sending gives the same opening as a failed connection, with the
      // base exactly as it was passed in.
      EXPECT_TRUE(got.error().display().starts_with("连不上 AI 网关（" + c.base + "）：")) << c.base;
    }
  }
}

TEST(AiGatewaySend, AKeyWithControlCharactersIsRefusedBeforeSendingAndNotResent) {
  FakeGateway gw;
  gw.script({streamed("ok")});
  // A line break in a header value would begin a header of its own; tab and DEL (0x7f) are refused
  // by the same rule. The dash after \x7f is needed: a hex escape takes in all hex digits that
  // follow, so "\x7fabcdef" would be read as one number too large for a char.
  for (const std::string& key : {std::string("sk-abc\r\nX-Evil: 1"), std::string("sk-abc\tdef"), std::string("sk-\x7f-abcdef")}) {
    auto got = send(gw, nullptr, key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "连不上 AI 网关（" + gw.base_url() + "）：the key holds control characters");
    EXPECT_EQ(got.error().display().find("sk-abc"), std::string::npos) << "the key is never part of a message";
  }
  // Checks requests of every kind, not just chats, and does so after the loop, so it covers all
  // three keys at once.
  EXPECT_TRUE(gw.requests().empty());
}

TEST(AiGatewayClient, FirstUseMakesOneSharedClientForEveryCaller) {
  std::vector<std::thread> callers;
  // Sized before the threads start, so each thread writes to a slot of its own without a lock and
  // no slot moves. The slots are read only after every join, and a failed client leaves its slot
  // null.
  std::vector<const http::Client*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] {
      auto client = ai::http();
      if (client) seen[i] = client->get();
    });
  for (auto& t : callers) t.join();
  for (const auto* c : seen) {
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c, seen[0]);
  }
}

// The name falls back to "message" and the data to null. Data lines are joined and then parsed as
// one JSON text, so "[1," and "2]" become [1,2], while "1 2" has something left over and gives
// null. The last event line wins, id, retry and comment lines are skipped, field names are
// case-sensitive, and even the wide space U+3000 is trimmed. The closing blank line is optional
// here, unlike in the stream.
TEST(AiSse, BlocksParseToTheirNameAndData) {
  struct Case {
    const char* block;
    const char* name;
    const char* data;
  } cases[] = {
      {"event: delta\ndata: {\"delta\":\"a\"}\n\n", "delta", R"({"delta":"a"})"},
      {"event:delta\ndata:{\"delta\":\"a\"}", "delta", R"({"delta":"a"})"},
      {"event:   done  \r\ndata:     1\r\n", "done", "1"},
      {"data: [1,\ndata: 2]", "message", "[1,2]"},
      {"event: a\nevent: b\nid: 3\nretry: 9\n: note\ndata: true", "b", "true"},
      {"event: delta\ndata: not json", "delta", "null"},
      {"event: delta\ndata: 1 2", "delta", "null"},
      {"event: delta", "delta", "null"},
      {"Event: delta\nDATA: 1", "message", "null"},
      {"data:\u3000\"x\"", "message", R"("x")"},
  };
  for (const auto& c : cases) {
    auto [name, data] = ai::parse_sse_block(c.block);
    EXPECT_EQ(name, c.name) << c.block;
    EXPECT_EQ(data.dump(), c.data) << c.block;
  }
}

// The 404 rows show a case-sensitive match: "model missing" gives the alias sentence, "Alias
// unknown" does not. A detail that is not a string is shown as compact JSON with sorted keys, and
// a body that is JSON but no object is shown as it stands. A detail over 300 characters becomes
// 299 and an ellipsis, one of exactly 300 stays whole.
TEST(AiGatewayError, DetailComesFromJsonDetailOrTheBodysFirst300Characters) {
  struct Case {
    long status;
    std::string body;
    std::string message;
  } cases[] = {
      {404, R"({"detail":"model missing"})", "网关上没有模型别名「m」。到「设置」里换一个，或者先给网关加上这个别名。"},
      {404, R"({"detail":"Alias unknown"})", "AI 网关返回 404 Not Found：Alias unknown"},
      {418, R"({"detail":{"b":1,"a":2}})", R"(AI 网关返回 418 I'm a teapot：{"a":2,"b":1})"},
      {599, "plain", "AI 网关返回 599 <unknown status code>：plain"},
      {502, R"(["detail"])", R"(AI 网关返回 502 Bad Gateway：["detail"])"},
      {422, "", "网关不接受这个请求格式："},
      // A JSON detail is the gateway's own words too: a sentence's worth.
      {422, R"({"detail":")" + std::string(5000, 'd') + R"("})", "网关不接受这个请求格式：" + std::string(299, 'd') + "…"},
      {503, R"({"detail":")" + std::string(300, 'p') + R"("})", "网关上这个模型的服务商没有配置：" + std::string(300, 'p')},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::http_error(c.status, c.body, "m").display(), c.message) << c.body;
}

// A refusal whose body never ends (flooding, or dripping until the time
// limit) still shows what came of it, and its error event's message is cut
// like any of the gateway's words.
TEST(AiGatewayError, ARefusalWithoutEndShowsItsFirstCharacters) {
  // One piece is 100 characters, so three of them already fill the 300 the message shows.
  std::string piece;
  for (int i = 0; i < 100; ++i) piece += "坏";
  std::string first_300;
  for (int i = 0; i < 300; ++i) first_300 += "坏";
  const std::string message = "AI 网关返回 500 Internal Server Error：" + first_300;

  {
    testing_support::FloodPeer flood("", piece, "text/plain");
    flood.answering(500);
    auto got = ai::send_chat(flood.url(), kKey, "m", body(), {}, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), message);
    // 64 MiB is a loose bound on purpose: the peer counts what it has sent, which can include data
    // still in socket buffers that the client never read.
    EXPECT_LT(flood.sent(), std::size_t{64} << 20) << "the body was read no further than its cap";
  }
  {
    http::Options quick = ai::gateway_options();
    // At one piece every 100 ms the 300 characters are there after about 0.3 s, well before the
    // limit of 1.5 s ends the read. The message must then be the refusal with its text, not a
    // timeout.
    quick.total_timeout = std::chrono::milliseconds(1500);
    auto client = http::Client::make(quick);
    ASSERT_TRUE(client);
    ai::replace_http(*client);
    testing_support::FloodPeer drip("", piece, "text/plain");
    drip.answering(500).dripping(std::chrono::milliseconds(100));
    auto got = ai::send_chat(drip.url(), kKey, "m", body(), {}, std::nullopt);
    ai::replace_http(nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), message);
  }
  {
    FakeGateway gw;
    gw.script({{200, {sse_error(std::string(4000, 'e'))}}});
    auto got = send(gw);
    ASSERT_FALSE(got);
    // An error event's message is cut to 299 characters and an ellipsis, whereas the raw bodies
    // above are cut at 300 without one.
    EXPECT_EQ(got.error().display(), "AI 出错：" + std::string(299, 'e') + "…");
  }
}

// A gateway that never stops must not take the process's memory with it:
// a block without its blank line is given up at 1 MiB, a reply text at
// 8 MiB, each with its sentence, and the process stays small.
TEST(AiGatewayStream, AFloodingGatewayIsCutOffWithASentenceAndTheProcessStaysSmall) {
  // 64 KiB of text per event: 128 such events reach the 8 MiB text cap, while each one stays far
  // below the 1 MiB limit for a single event. So the third case can only be stopped by the text
  // cap.
  const std::string text_piece(64 * 1024, 'x');
  // In the second case a complete event comes first and the endless lines each end in a single
  // line break, which does not close a block. The limit therefore has to apply to the block being
  // read, not just to a stream that never had an event.
  struct Case {
    const char* what;
    std::string first;
    std::string piece;
    std::string message;
  } cases[] = {
      {"no blank line ever", "event: delta\ndata: ", std::string(64 * 1024, 'y'),
       "AI 回答中途断开：一个事件超过 1 MiB 还没有结束，已停止读取"},
      {"single line breaks after an event", testing_support::sse_delta("前言"), "data: " + std::string(64 * 1024, 'z') + "\n",
       "AI 回答中途断开：一个事件超过 1 MiB 还没有结束，已停止读取"},
      {"events without end", "", testing_support::sse_delta(text_piece),
       "AI 回答中途断开：回答超过 8 MiB，已停止读取"},
  };
  for (const auto& c : cases) {
    testing_support::FloodPeer gw(c.first, c.piece, "text/event-stream");
    // A peak only ever rises within a process, so it is taken anew for each case and the check
    // below is on the growth.
    const long before = testing_support::peak_rss_mib();
    Recorded progress;
    auto got = ai::send_chat(gw.url(), kKey, "m", body(), progress.emit(), std::string("req-flood"));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().display(), c.message) << c.what;
    // The peer would have sent 512 MiB to a reader without caps.
    EXPECT_LT(gw.sent(), std::size_t{64} << 20) << c.what;
    // The sanitized build keeps what was freed (testing_support::kSanitizedMemory).
    if (!testing_support::kSanitized) EXPECT_LT(testing_support::peak_rss_mib(), before + 128) << c.what;
  }
}

// A reply just under the text cap is a reply.
TEST(AiGatewayStream, ALongReplyBelowTheCapIsReadWhole) {
  FakeGateway gw;
  const std::string piece(512 * 1024, 'x');
  // 15 pieces of 512 KiB make 7.5 MiB; a sixteenth would reach the 8 MiB cap. Together they are
  // far over 1 MiB, which shows that the event limit starts again with every event.
  gw.script({streamed_pieces(std::vector<std::string>(15, piece))});
  auto got = send(gw);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->text.size(), 15 * piece.size());
}

TEST(AiCurrentUrl, TrailingSlashesGoAndTheEarlierAddressesMoveToTheCurrentOnes) {
  const std::string staging(ai::staging_url());
  const std::string prod(ai::prod_url());
  const std::string earlier_staging(ai::earlier_staging_url());
  const std::string earlier_prod(ai::earlier_prod_url());
  // If an earlier address equalled its current one, the rows that expect a move would pass without
  // any move happening.
  ASSERT_NE(earlier_staging, staging);
  ASSERT_NE(earlier_prod, prod);
  // Slashes go first, then the whole address is compared: the earlier staging address with "//"
  // loses both and becomes the current one, but with "/v1/" it loses only the last slash and
  // stays. The "HTTPS" row swaps the first five characters, so it counts on the earlier production
  // address starting with "https".
  struct Case {
    std::string url;
    std::string used;
  } cases[] = {
      {"https://gw.example.com///", "https://gw.example.com"},
      {"https://gw.example.com/v1/", "https://gw.example.com/v1"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"https://gw.example.com/ ", "https://gw.example.com/ "},  // only "/" goes, white space stays
      {earlier_staging, staging},
      {earlier_staging + "/", staging},
      {earlier_staging + "//", staging},
      {earlier_prod, prod},
      {earlier_prod + "/", prod},
      {staging + "/", staging},
      {prod, prod},
      // Exact and case-sensitive, after the slashes are gone.
      {earlier_staging + "x", earlier_staging + "x"},
      {earlier_staging + "/v1/", earlier_staging + "/v1"},
      {earlier_prod.substr(0, earlier_prod.size() - 1), earlier_prod.substr(0, earlier_prod.size() - 1)},
      {" " + earlier_prod, " " + earlier_prod},
      {"HTTPS" + earlier_prod.substr(5), "HTTPS" + earlier_prod.substr(5)},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::current_url(c.url), c.used) << "'" << c.url << "'";
}

}  // namespace
}  // namespace zuvod
