// test-label: notes
// AI completion of a note: cleaning the reply, the prompt's layout, and the
// command against a loopback gateway on a real SQLite file, with its call
// log and the usage report built from it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/prefs.h"
#include "app/dispatch.h"
#include "app/notes/complete.h"
#include "app/store/beans.h"
#include "app/store/roasts.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::refusal;
using testing_support::sse_done;
using testing_support::streamed;
using testing_support::streamed_pieces;

// The count is of pieces, not bytes: "甜" takes three bytes in UTF-8, so repeat("甜", 100) is 100
// characters in 300 bytes. That lets the tests check limits that are counted in characters.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CompleteCleanTest, TheReplyBecomesThePieceAfterTheCursor) {
  struct Case {
    std::string reply, typed, want;
  };
  // A reply that opens with the end of the typed text loses that overlap. "温度偏高，下次降两度" after
  // "…入豆温度偏高" shares four characters and keeps "，下次降两度"; "ice" shares three and is cut too, while
  // the two of "偏高" stay. A leading space survives only where it separates words: it goes when the
  // typed text already ends in a space or when Chinese text follows. The cut at 80 is in
  // characters, since 80 of "甜" are 240 bytes.
  const std::vector<Case> cases = {
      {"\n\n\u201c入豆温度偏高，下次降两度\u201d\n第二行", "今天", "入豆温度偏高，下次降两度"},
      {"<<<温度偏高，下次降两度>>>", "这一锅入豆温度偏高", "，下次降两度"},
      {"偏高一点", "入豆温度偏高", "偏高一点"},  // two characters repeated are kept
      {"入豆温度偏高，下次降两度", "入豆温度偏高", "，下次降两度"},
      {" and a sweet finish", "bright acidity", " and a sweet finish"},
      {" and a sweet finish", "bright acidity ", "and a sweet finish"},
      {" 甜感明显", "bright acidity", "甜感明显"},
      {"\"「甜感」\"", "风味不错", "甜感"},
      {"<<<<<<ok>>>>>>", "", "ok"},
      {"\r\n\r\nline one\r\nline two", "typed", "line one"},
      {"", "anything", ""},
      {"   ", "anything", ""},
      {repeat("甜", 100), "x", repeat("甜", 80)},
      {"ice cream", "bright acidity nice", " cream"},  // "ice" repeated from the end
  };
  for (const auto& c : cases) EXPECT_EQ(complete::clean(c.reply, c.typed), c.want) << c.reply << " | " << c.typed;
}

TEST(CompleteCleanTest, NullsAndEmptyContainersVanishFromObjectsButNotFromArrays) {
  // Pruning works from the inside out: "d" holds only a null and an empty object, so it becomes
  // empty itself and goes. Array elements keep their places, so the null and {} in "g" stay, yet
  // an object inside the array is still pruned and {"h":null} turns into {}. Zero and the empty
  // string are values, not absences.
  const zuvod::json::Value in = zuvod::json::Value::parse(
      R"({"a":null,"b":[],"c":{},"d":{"e":null,"f":{}},"g":[null,{},{"h":null}],"i":0,"j":"","k":{"l":1}})");
  EXPECT_EQ(complete::without_nulls(in).dump(), R"({"g":[null,{},{}],"i":0,"j":"","k":{"l":1}})");
}

TEST(CompleteMessagesTest, TheUserMessageQuotesTheContextAndTheTypedText) {
  // The only context key is null, so it is pruned and the prompt shows {} rather than dropping the
  // section.
  const auto empty = complete::messages("roast_note", "abc", zuvod::json::Value{{"on_screen", nullptr}}, "zh");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1].content,
            "正在写：出豆后的备注（操作上的事、豆表、闻到的味道、下次要改什么）\n\n这一锅的情况：\n{}\n\n"
            "已经写的内容（续写从最后一个字后面开始）：\n<<<abc>>>");
  const auto cupping = complete::messages("cupping_note", "x", zuvod::json::Value{{"batch_g", 600.0}}, "en");
  EXPECT_NE(cupping[1].content.find("正在写：杯测后的一句话描述（风味、酸甜、口感、余韵、问题）\n"), std::string::npos);
  EXPECT_NE(cupping[1].content.find("\n{\"batch_g\":600.0}\n"), std::string::npos);
  // The English system prompt is the Chinese one unchanged, then a blank line and more text, so an
  // edit to the shared part reaches both languages.
  EXPECT_TRUE(cupping[0].content.starts_with(empty[0].content + "\n\n")) << "English adds a section";
  EXPECT_NE(empty[0].content.find("最多 25 个字（英文最多 15 个单词）"), std::string::npos);
}

// Each test sends requests through the dispatcher, as JSON text, to a gateway inside the test
// process, then reads back what the gateway received and what the database logged.
class CompleteTest : public ::testing::Test {
 protected:
  CompleteTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-complete-1", 1);
    commands::bind_notes(d);
    // The spaces around the name are deliberate: the tests expect the model to be sent and logged
    // as "flash-x".
    ai_settings(gw.base_url(), " flash-x ");
    switch_on(true);
  }

  // Replaces the whole "ai" setting. The general model is fixed at "alias-x", so a test can tell
  // from the name sent which of the two was used. A failed ASSERT_TRUE here leaves only this
  // helper, not the test that called it.
  void ai_settings(const std::string& base, const std::string& complete_model) {
    ASSERT_TRUE(state.db.lock()->put_setting(
        "ai", json{{"base_url", base}, {"model", "alias-x"}, {"complete_model", complete_model}}.dump()));
  }
  // Starts from default preferences, so a call also resets any other preference stored before.
  void switch_on(bool on) {
    Prefs prefs;
    prefs.ai_autocomplete = on;
    ASSERT_TRUE(state.db.lock()->put_json("prefs", prefs));
  }
  shell::Answer complete(const json& req) { return deliver(d, "ai_complete", json{{"req", req}}.dump()).answer; }
  // A success is an object with "text", while a refusal is a bare JSON string. Both helpers return
  // an empty string after a failed expectation, so that the wrong shape is not parsed.
  std::string completed(const json& req) {
    auto a = complete(req);
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? json::parse(a.json)["text"].get<std::string>() : "";
  }
  std::string refused(const json& req) {
    auto a = complete(req);
    EXPECT_FALSE(a.ok) << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  // One row a call, oldest first; tests index the columns in the order selected, from 0 for task
  // to 7 for error. NULL reads as "-", which keeps it apart from an empty text, and the varying
  // duration is reduced to whether it is at least 0.
  std::vector<std::vector<std::string>> calls() {
    return store_testing::rows(*state.db.lock(),
                               "SELECT task, model, ok, ms>=0, ifnull(first_ms,'-'), ifnull(input_tokens,'-'), "
                               "ifnull(trace_id,'-'), ifnull(error,'-') FROM ai_calls ORDER BY rowid");
  }
  std::string new_roast(std::optional<std::string> bean, std::optional<Outcome> outcome, std::optional<json> cupping) {
    RoastRecord r;
    r.id = fmt::format("roast-{}", ++roasts);
    r.number = roasts;
    r.bean_id = std::move(bean);
    r.created_at = "2026-03-01T08:00:00Z";
    r.batch_g = 600;
    r.summary = zuvod::json::Value{{"dtr", 21.5}};
    r.outcome = std::move(outcome);
    // In this file json is the nlohmann type, while the record holds the program's own
    // zuvod::json::Value, so the value crosses over as text.
    if (cupping) r.cupping = zuvod::json::Value::parse(cupping->dump());
    EXPECT_TRUE(roasts::insert_roast(*state.db.lock(), r));
    return r.id;
  }
  // Cuts the context out of the user message of request i, counted from 0. It ends at the first
  // newline after the heading, which relies on the context being written on a single line.
  json sent_context(std::size_t i) {
    const std::string user = gw.chats().at(i).json()["messages"][1]["content"];
    const std::string head = "这一锅的情况：\n";
    const auto from = user.find(head) + head.size();
    return json::parse(user.substr(from, user.find('\n', from) - from));
  }

  // Members are built in this order whatever the constructor's list says: state refers into h and
  // d is built from h.app, so h must stay above both.
  FakeGateway gw;
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
  int roasts = 0;
};

TEST_F(CompleteTest, ACompletionIsSentLoggedAndCounted) {
  // Joined, the pieces read "<<<温度偏高，下次降两度>>>" and a second line. The marks and the second line
  // are dropped, then "温度偏高" is cut because the typed text ends with it.
  gw.script({streamed_pieces({"", "<<<温度偏高", "，下次降两度>>>\n多余"})});
  const std::string typed = repeat("啊", 1000) + "入豆温度偏高";
  EXPECT_EQ(completed({{"field", "roast_note"}, {"text", typed}, {"roast_id", nullptr}, {"extra", nullptr}}),
            "，下次降两度");

  const auto sent = gw.chats().at(0).json();
  EXPECT_EQ(sent["model"], "flash-x") << "the completion model, trimmed";
  EXPECT_EQ(sent["max_tokens"], 400);
  EXPECT_EQ(sent["metadata"], json::parse(R"({"app":"tavro-mvp","task":"autocomplete"})"));
  const std::string user = sent["messages"][1]["content"];
  const std::string quoted = user.substr(user.find("<<<") + 3);
  // The typed text has 1006 characters. Its last six are "入豆温度偏高", which leaves 600 - 6 = 594 of
  // the filler.
  EXPECT_EQ(quoted, repeat("啊", 594) + "入豆温度偏高>>>") << "only the last 600 characters";
  EXPECT_NE(user.find("\n{}\n"), std::string::npos) << "no roast and no extra";
  EXPECT_TRUE(h.sink.named("ai://progress").empty());

  const auto logged = calls();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0][0], "autocomplete");
  EXPECT_EQ(logged[0][1], "flash-x");
  EXPECT_EQ(logged[0][2], "1");
  EXPECT_NE(logged[0][4], "-") << "the first token's time is kept";
  EXPECT_EQ(logged[0][5], "11");
  EXPECT_EQ(logged[0][6], "trace-1");

  const auto usage = json::parse(deliver(d, "ai_usage", "{}").answer.json);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0]["task"], "autocomplete");
  EXPECT_EQ(usage[0]["calls"], 1);
  EXPECT_EQ(usage[0]["input_tokens"], 11);
  EXPECT_EQ(usage[0]["output_tokens"], 7);
  // The times differ from run to run, so only their type is checked: averages are reported as
  // whole numbers.
  EXPECT_TRUE(usage[0]["avg_ms"].is_number_integer());
  EXPECT_TRUE(usage[0]["avg_first_ms"].is_number_integer());
}

TEST_F(CompleteTest, TheRoastGivesTheContext) {
  const auto bean = beans::save_bean(*state.db.lock(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "", 800, 10, ""});
  ASSERT_TRUE(bean);
  const std::string with_all = new_roast(bean->id, Outcome{510.0, std::nullopt, std::nullopt, "下次降温"},
                                         json{{"overall", 8}, {"text", "甜"}});
  const std::string bare = new_roast(std::nullopt, Outcome{0.0, std::nullopt, std::nullopt, ""}, std::nullopt);
  // One reply for each of the three requests below, used in order; their text does not matter
  // here.
  gw.script({streamed("a"), streamed("b"), streamed("c")});

  completed({{"field", "cupping_note"}, {"text", "酸度明亮"}, {"roast_id", with_all}, {"extra", {{"overall", 9}}}});
  completed({{"field", "roast_note"}, {"text", "酸度明亮"}, {"roast_id", with_all}});
  completed({{"field", "roast_note"}, {"text", "酸度明亮"}, {"roast_id", bare}});

  const json first = sent_context(0);
  EXPECT_EQ(first["bean"], json::parse(R"({"name":"Yirga","origin":"ET","process":"水洗","variety":""})")) << "empty texts stay";
  EXPECT_EQ(first["flavor_target"]["style"], "balanced");
  EXPECT_EQ(first["batch_g"], 600.0);
  // (600 - 510) / 600 = 15 percent, from the batch weight and the roasted weight.
  EXPECT_EQ(first["weight_loss_pct"], 15.0);
  EXPECT_EQ(first["outcome_notes"], "下次降温");
  EXPECT_EQ(first["cupping_saved"]["overall"], 8);
  EXPECT_EQ(first["on_screen"], json::parse(R"({"overall":9})"));
  EXPECT_EQ(first["roast"], json::parse(R"({"dtr_pct":21.5})")) << "the summary's figures, nulls gone";
  EXPECT_FALSE(sent_context(1).contains("outcome_notes")) << "the note being written stays out";
  const json third = sent_context(2);
  EXPECT_FALSE(third.contains("bean"));
  EXPECT_FALSE(third.contains("weight_loss_pct")) << "a roasted weight of 0";
  EXPECT_FALSE(third.contains("on_screen"));
}

TEST_F(CompleteTest, RefusalsBeforeTheGatewayAreNotLogged) {
  // Blanks at the ends do not count: " abc  " is six characters long but has three that matter.
  EXPECT_EQ(completed({{"field", "roast_note"}, {"text", " abc  "}}), "") << "under 4 characters";
  switch_on(false);
  // With the switch off this is still an empty success, not a refusal, so the length is checked
  // before the switch. "四个字了" below has exactly four characters, the fewest that get past that
  // check.
  EXPECT_EQ(completed({{"field", "roast_note"}, {"text", "ab  "}}), "");
  EXPECT_EQ(refused({{"field", "roast_note"}, {"text", "四个字了"}, {"roast_id", "nobody"}}), "找不到炉次")
      << "the context comes before the switch";
  EXPECT_EQ(refused({{"field", "roast_note"}, {"text", "四个字了"}}), "AI 自动补全没有打开，到「设置 → AI」里打开");
  EXPECT_FALSE(complete({{"text", "四个字了"}}).ok) << "a req without field";
  EXPECT_TRUE(gw.chats().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(deliver(d, "ai_usage", "{}").answer.json, "[]");
}

TEST_F(CompleteTest, GatewayFailuresAreLoggedAsFailedCalls) {
  ai_settings(gw.base_url(), "   ");
  // The first request is rate limited; the second gets a proper stream that ends without any text.
  gw.script({refusal(429, R"({"detail":"slow down"})"), {200, {sse_done()}}});
  EXPECT_EQ(refused({{"field", "roast_note"}, {"text", "酸度明亮"}}), "AI 网关限流了，稍等一分钟再试。");
  EXPECT_EQ(gw.chats().at(0).json()["model"], "alias-x") << "a blank completion model sends the stored model";
  EXPECT_EQ(completed({{"field", "roast_note"}, {"text", "酸度明亮"}}), "") << "done without text";

  std::string closed;
  {
    // The gateway lives only for this block, so its address is a real one where nothing listens
    // any more.
    FakeGateway gone;
    closed = gone.base_url();
  }
  ai_settings(closed, "flash-x");
  const std::string message = refused({{"field", "roast_note"}, {"text", "酸度明亮"}});
  EXPECT_TRUE(message.starts_with(fmt::format("连不上 AI 网关（{}）：", closed))) << message;

  const auto logged = calls();
  ASSERT_EQ(logged.size(), 3u);
  // A refused call still leaves a row, with the message the user saw as its error and no first
  // token time, token count or trace.
  EXPECT_EQ(logged[0], (std::vector<std::string>{"autocomplete", "alias-x", "0", "1", "-", "-", "-",
                                                 "AI 网关限流了，稍等一分钟再试。"}));
  // An empty completion counts as a success.
  EXPECT_EQ(logged[1][2], "1");
  EXPECT_EQ(logged[1][4], "-") << "no delta, no first token";
  EXPECT_EQ(logged[2][2], "0");
  EXPECT_EQ(store_testing::cell(*state.db.lock(), "SELECT ms FROM ai_calls WHERE ok=0 LIMIT 1"), "0");

  const auto usage = json::parse(deliver(d, "ai_usage", "{}").answer.json);
  ASSERT_EQ(usage.size(), 1u);
  // Failed calls are counted as well: two failures and one empty success.
  EXPECT_EQ(usage[0]["calls"], 3);
}

}  // namespace
}  // namespace zuvod
