// test-label: ai
// The checked request against a loopback gateway: progress stages in
// order, one call-log row per request sent, the repair round that carries
// the first reply and the problems back, and the reply's JSON object taken
// out of surrounding prose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ai_tasks/request.h"
#include "app/app_fixture.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using app_testing::Harness;
using testing_support::FakeGateway;
using testing_support::refusal;
using testing_support::streamed;
using testing_support::streamed_pieces;

// The constructor puts this value in the environment, and the first test expects it back as the
// bearer token, so both read the one constant.
const char* const kKey = "sk-env-key-0001";

class RequestTest : public ::testing::Test {
 protected:
  // The bus address leads nowhere, so no key stored on the machine running the tests can take the
  // place of the one set in the environment here.
  RequestTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", kKey, 1);
  }

  ai::Setup setup(const std::string& language = "zh") { return ai::Setup{{gw.base_url(), "alias-a", ""}, language}; }
  ai::Task task() {
    return ai::Task{"plan", "req-7", {{"system", "系统"}, {"user", "请求"}}, 16000};
  }
  // Passes when the reply holds {"ok": true}; otherwise the problems A and B.
  static ai::Problems check(const std::string& reply) {
    // A reply with no extractable object and an object without "ok" end the same way, with both
    // problems. A non-boolean "ok" would make value() throw, so scripted replies must keep it a
    // boolean.
    auto value = ai::extract_json(reply);
    if (value && value->value("ok", false)) return {};
    return {"问题A", "问题B"};
  }
  // Rows come back in insertion order, first request first. SQL NULL becomes "-", so a column left
  // unset can be told from an empty string. Tests index by position: 2 is ok, 3 is ms, 6 is error.
  std::vector<std::vector<std::string>> calls() {
    return store_testing::rows(*state.db.lock(),
                               "SELECT task, model, ok, ms, ifnull(input_tokens,'-'), ifnull(trace_id,'-'), "
                               "ifnull(error,'-'), ifnull(first_ms,'-') FROM ai_calls ORDER BY rowid");
  }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : h.sink.named("ai://progress")) {
      const auto payload = nlohmann::json::parse(e.payload);
      EXPECT_EQ(payload["request_id"], "req-7");
      const std::string stage = payload["stage"];
      // Only neighbouring repeats are folded. Sending, streaming, streaming, validating gives
      // three stages, while the second streaming of a repair round stays visible because
      // validating and repairing lie between.
      if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
  }

  // Declaration order matters: state is bound to what h publishes, so h must be constructed before
  // it. The gateway comes first and so outlives the harness, whose destructor stops the task pool.
  FakeGateway gw;
  Harness h;
  commands::AppState& state;
};

TEST_F(RequestTest, APassingReplyIsOneRowAndTheStagesUpToValidating) {
  // The prose and the object arrive as separate pieces, so the check can pass only on the joined
  // reply.
  gw.script({streamed_pieces({"好的：", R"({"ok": true})"}, "trace-a")});
  auto run = ai::request_json(h.app, state, setup(), task(), check);
  ASSERT_TRUE(run) << run.error().debug();
  EXPECT_EQ(run->model, "alias-a");
  EXPECT_EQ(stages(), (std::vector<std::string>{"sending", "streaming", "validating"}));
  const auto rows = calls();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "plan");
  EXPECT_EQ(rows[0][1], "alias-a");
  EXPECT_EQ(rows[0][2], "1");
  EXPECT_EQ(rows[0][3], std::to_string(run->ms)) << "the result's ms is the stream's";
  EXPECT_EQ(rows[0][4], "11");
  EXPECT_EQ(rows[0][5], "trace-a");
  EXPECT_EQ(rows[0][6], "-");
  EXPECT_EQ(rows[0][7], "-") << "first_ms is note completion's only";
  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["metadata"]["task"], "plan");
  EXPECT_EQ(sent[0].json()["model"], "alias-a");
  EXPECT_EQ(sent[0].json()["max_tokens"], 16000);
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + kKey);
}

TEST_F(RequestTest, AFailedCheckIsRepairedOnceWithTheFirstReplyAndTheProblems) {
  gw.script({streamed("不是 JSON"), streamed(R"({"ok": true})")});
  auto run = ai::request_json(h.app, state, setup("en"), task(), check);
  ASSERT_TRUE(run) << run.error().debug();
  EXPECT_EQ(stages(), (std::vector<std::string>{"sending", "streaming", "validating", "repairing", "streaming",
                                                "validating"}));
  const auto rows = calls();
  ASSERT_EQ(rows.size(), 2u);
  // The stream itself succeeded, yet its row counts as failed because the check rejected the
  // reply. The log joins the problems with "; ", while the repair message lists them as bullets.
  EXPECT_EQ(rows[0][2], "0");
  EXPECT_EQ(rows[0][6], "问题A; 问题B");
  EXPECT_EQ(rows[1][2], "1");
  EXPECT_EQ(run->ms, std::stoull(rows[0][3]) + std::stoull(rows[1][3])) << "both streams counted";

  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 2u);
  const auto first = sent[0].json()["messages"];
  const auto second = sent[1].json()["messages"];
  // The two original messages, then the rejected reply as the assistant's turn, then the problems
  // as a new user turn.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], (nlohmann::json{{"content", "不是 JSON"}, {"role", "assistant"}}));
  EXPECT_EQ(second[3]["content"],
            "上面的方案有这些问题：\n- 问题A\n- 问题B\n请修正后重新输出完整的 JSON 对象，只输出 JSON。");
  const std::string system = second[0]["content"];
  // This must come before the comparison below: with no section at all, find and rfind would both
  // return npos and count as equal.
  EXPECT_NE(system.find("## 输出语言"), std::string::npos);
  EXPECT_EQ(system.find("## 输出语言"), system.rfind("## 输出语言")) << "the language section is added once";
}

TEST_F(RequestTest, TwoFailedChecksFailWithTheSecondProblemsAndLogBoth) {
  gw.script({streamed("一"), streamed("二")});
  auto run = ai::request_json(h.app, state, setup(), task(), check);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "AI 的回答两次都没通过检查：问题A；问题B");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(gw.chats().size(), 2u) << "never a third request";
}

TEST_F(RequestTest, ATransportFailureOfTheRepairEndsTheCallWithItsOwnRow) {
  // The refused repair replaces the first reply's problems as the final error. Its row carries the
  // same text with 0 ms, and the stages stop at repairing because nothing was streamed.
  gw.script({streamed("一"), refusal(500, R"({"detail":"down"})")});
  auto run = ai::request_json(h.app, state, setup(), task(), check);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "AI 网关返回 500 Internal Server Error：down");
  const auto rows = calls();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][2], "0");
  EXPECT_EQ(rows[1][3], "0");
  EXPECT_EQ(rows[1][6], "AI 网关返回 500 Internal Server Error：down");
  EXPECT_EQ(stages().back(), "repairing");
}

TEST(ExtractJson, TakesTheObjectFromItsFirstOpeningToItsLastClosingBrace) {
  // A successful value is compared as dump() output, which is compact, so the spaces of the input
  // are gone. In the third case both braces exist, but the last closing one stands before the
  // first opening one.
  struct Case {
    std::string text;
    std::string value;  // or the error's text
    bool ok;
  } cases[] = {
      {"好的，方案如下：\n```json\n{\"a\": {\"b\": 1}}\n```\n祝烘焙顺利", R"({"a":{"b":1}})", true},
      {"没有对象", "AI 没有返回 JSON", false},
      {"} 然后 {", "AI 返回的 JSON 不完整", false},
      {"{\"a\": 1", "AI 返回的 JSON 不完整", false},
  };
  for (const auto& c : cases) {
    auto got = ai::extract_json(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? got->dump() : got.error().display(), c.value) << c.text;
  }
  // The cut runs from the first "{" to the last "}", so both groups are taken as one text, which
  // is not valid JSON. Only the prefix is compared, as the parser's own detail follows it.
  auto broken = ai::extract_json("{a} {b}");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("AI 返回的 JSON 解析失败：")) << broken.error().display();
}

TEST(InLanguage, OnlyExactlyEnglishExtendsTheFirstSystemMessage) {
  // The user message in front shows that the system message is found by role, not by position, and
  // the second system message shows that the extension stops after one.
  const std::vector<ai::ChatMessage> mixed = {{"user", "u"}, {"system", "s1"}, {"system", "s2"}};
  auto english = ai::in_language(mixed, "en");
  EXPECT_EQ(english[0].content, "u");
  EXPECT_TRUE(english[1].content.starts_with("s1\n\n## 输出语言\n"));
  EXPECT_EQ(english[2].content, "s2");
  for (const char* language : {"zh", "", "EN", "en-US", "en_US"})
    EXPECT_EQ(ai::in_language(mixed, language), mixed) << language;
  // Without a system message, English changes nothing: none is created to hold the section.
  const std::vector<ai::ChatMessage> no_system = {{"user", "u"}};
  EXPECT_EQ(ai::in_language(no_system, "en"), no_system);
}

}  // namespace
}  // namespace zuvod
