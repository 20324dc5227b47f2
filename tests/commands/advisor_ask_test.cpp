// test-label: advisor
// Free questions through the dispatcher against a loopback gateway, on a
// real SQLite file: the AI's query runs in the read-only sandbox, hostile
// queries are refused and sent back to the AI, the answer is kept in the
// question history, and the history is read again before it is written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/store/beans.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::streamed;

constexpr const char* kTooLong = "问题要在 1 到 500 个字之间";

// Counts pieces, not bytes: repeat("字", 500) has 500 characters but 1500 bytes in UTF-8.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Stored answers q0 (newest) … q{n-1}; the odd ones were answered directly.
json history(int n) {
  // Entries carry only three fields, so tests using them also rely on the history accepting
  // entries without note, table, model or times.
  json out = json::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"question", fmt::format("q{}", i)},
                   {"answer", "a"},
                   {"sql", i % 2 ? json(nullptr) : json(fmt::format("SELECT {}", i))}});
  return out;
}

// A query that yields the numbers 1 … n and reads no table.
std::string numbers(int n) {
  // The recursion stops once i reaches n: for n = 3 it yields 1, 2 and 3. Row k therefore holds
  // the number k, which lets a test see which rows were kept.
  return fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) SELECT i FROM n", n);
}

class AdvisorAskTest : public ::testing::Test {
 protected:
  AdvisorAskTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-ask-1", 1);
    commands::bind_advisor(d);
    // The gateway's address is known only once it runs, so the AI settings are written here and
    // not fixed in advance.
    put("ai", json{{"base_url", gw.base_url()}, {"model", "alias-x"}}.dump());
    // Saved out of alphabetical order, so a query with ORDER BY name visibly sorts. Several tests
    // count on exactly these two beans.
    for (const char* name : {"Yirga", "Kenya"})
      EXPECT_TRUE(beans::save_bean(*state.db.lock(), std::nullopt, BeanInfo{name, "", "", "", "", {}, {}, ""}));
  }

  void put(std::string_view key, const std::string& text) { ASSERT_TRUE(state.db.lock()->put_setting(key, text)); }
  shell::Answer ask(const std::string& question, const std::string& request_id = "q") {
    return deliver(d, "advisor_ask", json{{"requestId", request_id}, {"question", question}}.dump()).answer;
  }
  // On a failure it returns null JSON, so the test records the failed expectation without parsing
  // an error as an answer.
  json answered(const std::string& question, const std::string& request_id = "q") {
    auto a = ask(question, request_id);
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  std::string refused(const std::string& question) {
    auto a = ask(question);
    EXPECT_FALSE(a.ok) << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  // Reads the history through the command the app uses, not from the settings table, so reading is
  // tested along with writing.
  json asks() { return json::parse(deliver(d, "advisor_state", "{}").answer.json)["asks"]; }
  std::vector<std::string> stages(const std::string& request_id) { return h.sink.progress_stages(request_id); }
  std::string user_message(std::size_t chat) { return gw.chats().at(chat).json()["messages"][1]["content"]; }
  // The repair text is the fourth message, so `chat` must be the index of a request sent after a
  // refused reply.
  std::string repair_message(std::size_t chat) { return gw.chats().at(chat).json()["messages"][3]["content"]; }

  // Members are built in this order: h has to exist before state, which refers to what it
  // publishes, and before d, which is built on h.app.
  FakeGateway gw;
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

TEST_F(AdvisorAskTest, AQueryRunsAndItsAnswerIsKept) {
  // The first reply holds both sql and answer; the sql wins, and the answer comes from a second
  // request made with the rows. The second reply has words before its JSON object and must still
  // be read.
  gw.script({streamed(R"({"sql":"  SELECT name AS bean FROM v_beans ORDER BY name  ","note":"按名字列出",)"
                      R"("answer":"这段被忽略"})"),
             streamed(R"(好的：{"answer":"有两种豆子。","caveats":["a","","b","c","d"]})")});
  // Both the plain blanks and the ideographic space U+3000 are trimmed before the question is sent
  // or stored.
  const auto reply = ask("  有哪些豆子？\u3000", "q1");
  ASSERT_TRUE(reply.ok) << reply.json;
  const json got = json::parse(reply.json);

  std::vector<std::string> keys;
  // nlohmann::json sorts keys, so only ordered_json can show the order in which the reply was
  // written.
  const auto in_order = nlohmann::ordered_json::parse(reply.json);
  for (const auto& [k, v] : in_order.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"question", "answer", "caveats", "sql", "note", "table", "created_at",
                                            "model", "ms"}));
  EXPECT_EQ(got["question"], "有哪些豆子？");
  EXPECT_EQ(got["answer"], "有两种豆子。");
  // Blank caveats are dropped first and then three are kept: of "a", "", "b", "c", "d" the result
  // is a, b, c.
  EXPECT_EQ(got["caveats"], json::parse(R"(["a","b","c"])"));
  EXPECT_EQ(got["sql"], "SELECT name AS bean FROM v_beans ORDER BY name");
  EXPECT_EQ(got["note"], "按名字列出");
  EXPECT_EQ(got["table"].dump(), R"({"columns":["bean"],"rows":[["Kenya"],["Yirga"]],"truncated":false})");
  EXPECT_EQ(got["model"], "alias-x");
  EXPECT_EQ(got["created_at"].get<std::string>().size(), 20u);
  // Each of the two requests passes through the three stages, and done comes once, after the last.
  EXPECT_EQ(stages("q1"), (std::vector<std::string>{"sending", "streaming", "validating", "sending", "streaming",
                                                    "validating", "done"}));

  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json()["metadata"]["task"], "ask_sql");
  EXPECT_EQ(sent[0].json()["max_tokens"], 4000);
  EXPECT_TRUE(sent[0].json()["messages"][0]["content"].get<std::string>().find("## 只能查这些视图") !=
              std::string::npos);
  const std::string first = user_message(0);
  // The date changes from day to day, so only the text before and after it is compared.
  EXPECT_TRUE(first.starts_with(R"({"currency":"¥","earlier_questions":[],"today":")")) << first;
  EXPECT_TRUE(first.ends_with("\"}\n\n问题：有哪些豆子？")) << first;
  EXPECT_EQ(sent[1].json()["metadata"]["task"], "ask_answer");
  EXPECT_EQ(sent[1].json()["max_tokens"], 2000);
  EXPECT_EQ(json::parse(user_message(1)),
            json::parse(R"({"columns":["bean"],"currency":"¥","note":"按名字列出","question":"有哪些豆子？",)"
                        R"("rows":[["Kenya"],["Yirga"]],"rows_total":2,)"
                        R"("sql":"SELECT name AS bean FROM v_beans ORDER BY name","truncated":false})"));
  // With so few rows the history keeps the reply exactly as it was returned.
  EXPECT_EQ(asks(), json::array({got}));

  // A direct answer needs one request; the earlier question goes with it.
  gw.script({streamed(R"({"sql":"   ","answer":"  去年的数据没有记录。 "})")});
  const json direct = answered("去年呢？", "q2");
  EXPECT_EQ(direct["answer"], "去年的数据没有记录。");
  EXPECT_TRUE(direct["sql"].is_null());
  EXPECT_EQ(direct["note"], "");
  EXPECT_EQ(direct["caveats"], json::array());
  EXPECT_EQ(direct["table"].dump(), R"({"columns":[],"rows":[],"truncated":false})");
  EXPECT_EQ(gw.chats().size(), 3u);
  // An earlier question goes along with its query only; its answer and rows are not in the entry.
  EXPECT_NE(user_message(2).find(R"("earlier_questions":[{"question":"有哪些豆子？",)"
                                 R"("sql":"SELECT name AS bean FROM v_beans ORDER BY name"}])"),
            std::string::npos);
  EXPECT_EQ(asks().size(), 2u);
  EXPECT_EQ(asks()[0]["question"], "去年呢？");
}

TEST_F(AdvisorAskTest, HostileQueriesAreRefusedAndSentBackToTheAi) {
  const std::string views_only = "只能读 v_ 开头的视图";
  const std::string one_select = "只能是一条 SELECT 语句";
  // The check looks at what is really read, not at names in the text: a WITH clause that calls
  // itself v_beans still reads beans and is refused. Anything but a single SELECT gets the other
  // message.
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"SELECT * FROM beans", views_only},
      {"SELECT name FROM sqlite_master", views_only},
      {"WITH v_beans AS (SELECT * FROM beans) SELECT * FROM v_beans", views_only},
      {"WITH x AS (SELECT * FROM settings) SELECT * FROM x", views_only},
      {"DELETE FROM beans", one_select},
      {"SELECT name FROM v_beans; DELETE FROM beans", one_select},
      {"SELECT load_extension('x')", views_only},
      {"SELECT * FROM pragma_table_info('beans')", views_only},
  };
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const auto& [sql, why] = hostile[i];
    SCOPED_TRACE(sql);
    const std::string reply = json{{"sql", sql}, {"note", "n"}}.dump();
    // The same bad reply comes twice: the first is sent back for repair, the second ends the
    // question with an error.
    gw.script({streamed(reply), streamed(reply)});
    EXPECT_EQ(refused("哪个豆子最多？"), "AI 的回答两次都没通过检查：SQL 运行出错：" + why);
    // Each case uses two requests, so case i has chats 2i and 2i+1, and the second carries the
    // repair text. For i = 3 that is chat 7.
    EXPECT_TRUE(repair_message(2 * i + 1).starts_with("上面的方案有这些问题：\n- SQL 运行出错：" + why))
        << repair_message(2 * i + 1);
  }
  // Both beans are still there, so neither DELETE took effect.
  EXPECT_EQ(store_testing::cell(*state.db.lock(), "SELECT count(*) FROM beans"), "2");
  EXPECT_EQ(asks(), json::array());
  EXPECT_EQ(stages("q").back(), "validating") << "no done after a failure";

  // Repaired in the second round, the answer is stored.
  gw.script({streamed(R"({"sql":"SELECT * FROM beans"})"), streamed(R"({"sql":"SELECT count(*) AS n FROM v_beans"})"),
             streamed(R"({"answer":"两种。"})")});
  const json got = answered("有几种豆子？", "fixed");
  EXPECT_EQ(got["table"]["rows"], json::parse("[[2]]"));
  // The question took three requests: the bad query, its repair and the answer. The repair is
  // therefore the last but one.
  EXPECT_EQ(repair_message(gw.chats().size() - 2),
            "上面的方案有这些问题：\n- SQL 运行出错：只能读 v_ 开头的视图\n请修正后重新输出完整的 JSON 对象，只输出 JSON。");
  EXPECT_EQ(asks().size(), 1u);
}

TEST_F(AdvisorAskTest, RepliesThatAnswerNothingAreRepaired) {
  // Each step has its own second try: a reply with neither sql nor answer is repaired, and later
  // so is a blank answer. One question can thus take four requests.
  gw.script({streamed(R"({"note":"只有说明"})"), streamed(R"({"sql":"SELECT count(*) AS n FROM v_beans"})"),
             streamed(R"({"answer":"  ","caveats":["a"]})"), streamed(R"({"answer":"两种"})")});
  const json got = answered("有几种豆子？");
  EXPECT_EQ(got["answer"], "两种");
  // The caveat "a" belonged to the refused reply and must not leak into the repaired one.
  EXPECT_EQ(got["caveats"], json::array());
  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(repair_message(1).find("- 要给出 sql 或 answer\n"), std::string::npos);
  EXPECT_NE(repair_message(3).find("- answer 不能为空\n"), std::string::npos);
}

TEST_F(AdvisorAskTest, QuestionsOutsideTheLengthAreRefusedBeforeAnything) {
  // Length is measured after trimming, so blanks alone, including the ideographic space, count as
  // empty.
  for (const std::string& q : {std::string("   "), std::string("\u3000 \t"), repeat("字", 501)}) {
    SCOPED_TRACE(q.size());
    EXPECT_EQ(refused(q), kTooLong);
  }
  EXPECT_TRUE(gw.chats().empty());
  EXPECT_TRUE(h.sink.named("ai://progress").empty());
  gw.script({streamed(R"({"answer":"好"})")});
  // The limit itself is allowed and counts characters; a limit in bytes would refuse these 1500
  // bytes.
  EXPECT_EQ(answered(repeat("字", 500))["question"], repeat("字", 500));
}

TEST_F(AdvisorAskTest, RowsAreCappedForTheAiTheReplyAndTheHistory) {
  struct Case {
    int rows;
    std::size_t replied;
    bool truncated;
  };
  // The reply holds at most 200 rows, while the AI and the history get at most 50. A result of 120
  // rows is returned whole; one of 250 is cut to 200 and marked truncated.
  for (const Case c : {Case{120, 120, false}, Case{250, 200, true}}) {
    SCOPED_TRACE(c.rows);
    // The gateway's list grows over both rounds, so the request for the answer is found at before
    // + 1.
    const std::size_t before = gw.chats().size();
    gw.script({streamed(json{{"sql", numbers(c.rows)}, {"note", "n"}}.dump()), streamed(R"({"answer":"很多"})")});
    const json got = answered("数一数");
    EXPECT_EQ(got["table"]["rows"].size(), c.replied);
    EXPECT_EQ(got["table"]["truncated"], c.truncated);
    const json second = json::parse(user_message(before + 1));
    EXPECT_EQ(second["rows"].size(), 50u);
    // The AI gets the first 50 rows in order, not a sample.
    EXPECT_EQ(second["rows"][49], json::parse("[50]"));
    // The total is that of the rows in the reply: for 250 rows the AI is told 200, together with
    // truncated = true.
    EXPECT_EQ(second["rows_total"], c.replied);
    EXPECT_EQ(second["truncated"], c.truncated);
    const json kept = asks()[0]["table"];
    EXPECT_EQ(kept["rows"].size(), 50u);
    // True even for the 120 rows that the reply had in full, because the history's own cut to 50
    // counts.
    EXPECT_EQ(kept["truncated"], true);
  }
}

TEST_F(AdvisorAskTest, TheHistoryKeepsTenAndShowsTheAiTheNewestThree) {
  put("advisor:asks", history(10).dump());
  gw.script({streamed(R"({"answer":"好"})")});
  answered("新问题");
  // The three newest are sent oldest first, so the list runs q2, q1, q0, the reverse of the stored
  // order.
  EXPECT_NE(user_message(0).find(R"("earlier_questions":[{"question":"q2","sql":"SELECT 2"},)"
                                 R"({"question":"q1","sql":null},{"question":"q0","sql":"SELECT 0"}])"),
            std::string::npos)
      << user_message(0);
  const json kept = asks();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept[0]["question"], "新问题");
  EXPECT_EQ(kept[1]["question"], "q0");
  // The new question goes in front of ten stored ones, and q9 drops off the end.
  EXPECT_EQ(kept[9]["question"], "q8") << "the oldest went";

  put("advisor:asks", "not json");
  gw.script({streamed(R"({"answer":"好"})")});
  answered("再问");
  EXPECT_EQ(asks().size(), 1u) << "an unreadable history counts as empty";
}

TEST_F(AdvisorAskTest, ALateAnswerKeepsWhatHappenedToTheHistoryMeanwhile) {
  put("advisor:asks", history(2).dump());
  // The history is cleared while the question waits for the AI. Writing back a list read before
  // the request would bring q0 and q1 back.
  gw.on_next_request([this] { EXPECT_TRUE(deliver(d, "advisor_clear_asks", "{}").answer.ok); });
  gw.script({streamed(R"({"answer":"第一条"})")});
  answered("清空之后");
  const json after_clear = asks();
  ASSERT_EQ(after_clear.size(), 1u) << after_clear.dump();
  EXPECT_EQ(after_clear[0]["question"], "清空之后");

  // This stands for another question answered in the meantime. The callback takes the database
  // lock, so the waiting command must not hold it during the request.
  gw.on_next_request([this] {
    json list = history(1);
    list[0]["question"] = "同时问的";
    // Newest first: the entry added meanwhile stands before the one already stored.
    list.push_back(asks()[0]);
    put("advisor:asks", list.dump());
  });
  gw.script({streamed(R"({"answer":"第二条"})")});
  answered("最后");
  const json kept = asks();
  // The late answer goes in front of the list as it is now, so both earlier entries survive in
  // their order.
  ASSERT_EQ(kept.size(), 3u) << kept.dump();
  EXPECT_EQ(kept[0]["question"], "最后");
  EXPECT_EQ(kept[1]["question"], "同时问的");
  EXPECT_EQ(kept[2]["question"], "清空之后");
}

}  // namespace
}  // namespace zuvod
