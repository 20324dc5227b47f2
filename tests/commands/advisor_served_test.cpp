// test-label: advisor
// The real program, headless, against a loopback AI gateway through the
// loopback origin: with one bean in green stock, the week plan, the
// purchase advice and the weekly brief are written, stored, handed back
// by the drawer's state, and announced "done" on the page's event stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store/local_date.h"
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
using program_testing::progress_event;

// Needs the built program. The environment is set before Served starts it, so the child inherits
// the gateway key; one bean and one lot are then enough for all three reports.
TEST(AdvisorServedTest, TheThreeReportsAreStoredThroughTheOrigin) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  ::setenv("AI_GATEWAY_API_KEY", "sk-served-advisor", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  FakeGateway gw;
  store_testing::TempDir home;
  Served app(home.path());
  ASSERT_TRUE(app.ready());
  // Opened before the first command, so that the stages of the reports are already being collected
  // when they are sent.
  shell_testing::Connection events(app.port());
  app.listen(events);

  app.call("save_ai_settings",
           json{{"settings", {{"base_url", gw.base_url()}, {"model", "alias-s"}, {"complete_model", ""}}}}.dump());
  const json bean = app.call("save_bean", R"({"id":null,"info":{"name":"Yirga","origin":"ET","process":"水洗"}})");
  const std::string today = local_date::format(local_date::today());
  app.call("add_lot",
           json{{"beanId", bean["id"]}, {"lot", {{"label", "L1"}, {"received_on", today}}}, {"receivedG", 3000}}.dump());

  const std::string tomorrow = local_date::format(date::sys_days(local_date::today()) + date::days(1));
  // Used up in order, so the calls below must keep the order week, purchase, brief. The replies
  // leave out fields such as skip and warnings and still pass.
  gw.script({
      streamed(fmt::format(R"({{"summary":"明天烘 b1","roasts":[{{"ref":"b1","day":"{}","batches":1,"batch_g":500}}]}})",
                           tomorrow)),
      streamed(fmt::format(R"({{"summary":"b1 还够","items":[{{"ref":"b1","action":"wait","reason":"3 kg"}}]}})")),
      streamed(R"({"headline":"库存平稳","highlights":["进了 3000 g"]})"),
  });
  const json week = app.call("advisor_week", R"({"requestId":"w-1"})");
  const json purchase = app.call("advisor_purchase", R"({"requestId":"p-1"})");
  const json brief = app.call("advisor_brief", R"({"requestId":"b-1"})");
  for (const char* id : {"w-1", "p-1", "b-1"}) EXPECT_TRUE(events.read_until(progress_event(id, "done"))) << id;

  // The reply names the bean by its ref b1; the record carries the store's own id.
  EXPECT_EQ(week["roasts"][0]["bean_id"], bean["id"]);
  EXPECT_EQ(week["roasts"][0]["day"], tomorrow);
  EXPECT_EQ(purchase["items"][0]["action"], "wait");
  EXPECT_EQ(purchase["lead_days"], 14);
  EXPECT_EQ(brief["headline"], "库存平稳");
  // The lot was received today, so its 3000 g fall in this week whatever the weekday.
  EXPECT_EQ(brief["figures"]["this"]["received_g"], 3000.0);

  const json state = app.call("advisor_state");
  // Compared as whole values: the state has to hand back what the commands answered, with nothing
  // added or lost.
  EXPECT_EQ(state["week"], week);
  EXPECT_EQ(state["purchase"], purchase);
  EXPECT_EQ(state["brief"], brief);
  EXPECT_EQ(state["signed_in"], false);
  // One request per report means that no reply needed a repair round.
  EXPECT_EQ(gw.chats().size(), 3u);
}

}  // namespace
}  // namespace zuvod
