// test-label: advisor
// The real program, headless, against a loopback AI gateway through the
// loopback origin: the note field's phrases and completion answer, and a
// free question is answered from a query and kept in the history.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/store_fixture.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::streamed;

using Served = program_testing::ServedProgram;

// One run of the program serves every step, and the steps build on each other: the settings name
// the gateway before the AI is asked, the bean is saved before the question that reads it, and the
// usage table at the end counts what went before.
TEST(NotesServedTest, NotesAndQuestionsAnswerThroughTheOrigin) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  ::setenv("AI_GATEWAY_API_KEY", "sk-served-advisor", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  FakeGateway gw;
  store_testing::TempDir home;
  Served app(home.path());
  ASSERT_TRUE(app.ready());

  // The two model names differ so that the completion's request can be told by its model: it must
  // carry "flash-s", not "alias-s".
  app.call("save_ai_settings",
           {{"settings", {{"base_url", gw.base_url()}, {"model", "alias-s"}, {"complete_model", "flash-s"}}}});
  app.call("save_prefs", {{"prefs", {{"ai_autocomplete", true}}}});
  json info;
  // Asks up to 1500 times, 10 ms apart, so about 15 s plus the calls themselves. The last reply
  // stays in info, and the assertion below stops the test if the key never became ready.
  for (int i = 0; i < 1500 && (info = app.call("app_info"))["key"]["state"] != "ready"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(info["key"]["state"], "ready");

  const json phrases = app.call("note_phrases", {{"field", "roast_note"}, {"roastId", nullptr}, {"onScreen", nullptr}});
  EXPECT_TRUE(phrases.is_object()) << phrases.dump().substr(0, 200);

  // The scripted reply repeats the end of the typed text, "温度偏高"; the answer must hold just what
  // follows it.
  gw.script({streamed("温度偏高，下次降两度")});
  EXPECT_EQ(app.call("ai_complete", {{"req", {{"field", "roast_note"}, {"text", "入豆温度偏高"}}}}),
            json::parse(R"({"text":"，下次降两度"})"));
  EXPECT_EQ(gw.chats().at(0).json()["model"], "flash-s");

  app.call("save_bean", json::parse(R"({"id":null,"info":{"name":"Yirga","origin":"ET","process":"水洗",)"
                                    R"("variety":"","altitude":"","density":800,"moisture":10,"notes":""}})"));
  // A question takes two replies, used in this order: the query, then the answer written from its
  // rows.
  gw.script({streamed(R"({"sql":"SELECT name, origin FROM v_beans","note":"全部豆子"})"),
             streamed(R"({"answer":"只有一种：Yirga。","caveats":[]})")});
  const json answer = app.call("advisor_ask", {{"requestId", "ask-1"}, {"question", "有哪些豆子？"}});
  EXPECT_EQ(answer["answer"], "只有一种：Yirga。");
  EXPECT_EQ(answer["table"].dump(), R"({"columns":["name","origin"],"rows":[["Yirga","ET"]],"truncated":false})");
  const json asks = app.call("advisor_state")["asks"];
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0]["question"], "有哪些豆子？");

  // The question counts once under each of its two tasks, and the phrases leave no entry.
  std::map<std::string, int> calls;
  for (const auto& row : app.call("ai_usage")) calls[row["task"]] = row["calls"];
  EXPECT_EQ(calls, (std::map<std::string, int>{{"ask_answer", 1}, {"ask_sql", 1}, {"autocomplete", 1}}));
}

}  // namespace
}  // namespace zuvod
