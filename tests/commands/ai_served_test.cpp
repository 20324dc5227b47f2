// test-label: ai
// The real program, headless, against a loopback AI gateway through the
// loopback origin: the gateway test answers, an AI plan is stored, a roast
// that followed it gets a calibration proposal, and the page's event
// stream carries every "ai://progress" stage. The gateway key comes from
// the environment; the program sees no Secret Service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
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

// The times rise from 90 through 240 and 480 to 570 s, the order the plan check asks for, so this
// reply is accepted without a repair round.
const std::string kPlanReply =
    R"({"charge_temp":200,"tp":{"t":90,"bt":95},"yellow":{"t":240,"bt":155},"first_crack":{"t":480,"bt":196},)"
    R"("drop":{"t":570,"bt":206},"ops":[{"t":0,"power":80,"airflow":30},{"t":240,"power":70,"airflow":40},)"
    R"({"t":480,"power":95,"airflow":50}],"rationale":["起点"],"watch":["一爆"]})";

using Served = program_testing::ServedProgram;
using program_testing::progress_event;

// The steps build on one another: the roast needs the plan, the cupping needs the roast, and the
// calibration needs both the plan and the cupping. Their order must stay.
TEST(AiServedTest, TheGatewayAnswersPlansAndCalibrationThroughTheOrigin) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  ::setenv("AI_GATEWAY_API_KEY", "sk-served-key-1", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  FakeGateway gw;
  store_testing::TempDir home;
  Served app(home.path());
  ASSERT_TRUE(app.ready());
  // Connected before any AI command, so that no early stage is missed.
  shell_testing::Connection events(app.port());
  app.listen(events);

  EXPECT_TRUE(app.call("save_ai_settings",
                       json{{"settings", {{"base_url", gw.base_url()}, {"model", "alias-s"}, {"complete_model", ""}}}}
                           .dump())
                  .is_null());
  // The key source settles in the background; the environment's key is ready.
  json info;
  // The assignment inside the condition keeps the last answer in info for the checks after the
  // loop. The wait is bounded: 1500 pauses of 10 ms, 15 s plus the time of the calls.
  for (int i = 0; i < 1500 && (info = app.call("app_info"))["key"]["state"] != "ready"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(info["key"].dump(), R"({"note":null,"source":"env","state":"ready"})");
  EXPECT_EQ(info["has_api_key"], true);

  gw.script({streamed("在线")});
  const json ping = app.call("test_ai");
  EXPECT_EQ(ping["reply"], "在线");
  EXPECT_EQ(ping["model"], "alias-s");

  const json bean = app.call(
      "save_bean", R"({"id":null,"info":{"name":"Yirga","origin":"ET","process":"水洗","variety":"","altitude":"",)"
                   R"("density":800,"moisture":10,"notes":""}})");
  gw.script({streamed(kPlanReply)});
  const json plan = app.call(
      "generate_plan", json{{"req", {{"bean_id", bean["id"]}, {"flavor", {{"style", "balanced"}, {"notes", ""}}},
                                     {"batch_g", 500}, {"mode", "ai"}, {"request_id", "plan-1"}}}}
                           .dump());
  EXPECT_EQ(plan["base_plan"]["source"], "ai");
  EXPECT_EQ(plan["base_plan"]["model"], "alias-s");
  // Once done has been read, the earlier stages are in the buffer as well, so their order can be
  // compared by position.
  ASSERT_TRUE(events.read_until(progress_event("plan-1", "done")));
  const std::string& seen = events.received();
  EXPECT_LT(seen.find(progress_event("plan-1", "sending")), seen.find(progress_event("plan-1", "streaming")));
  EXPECT_LT(seen.find(progress_event("plan-1", "streaming")), seen.find(progress_event("plan-1", "validating")));

  // A short roast that followed the plan, then cupped.
  app.call("roast_preheat", json{{"planId", plan["id"]}, {"beanId", bean["id"]}, {"batchG", 500}}.dump());
  app.call("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
  // Waits for a first reading, since the charge comes next.
  app.snapshot_when([](const json& s) { return !s["reading"].is_null(); });
  EXPECT_EQ(app.call("roast_charge")["phase"], "roasting");
  // t is tested first because get<double> throws on null.
  app.snapshot_when([](const json& s) { return s["t"].is_number() && s["t"].get<double>() >= 30; });
  // Dropping ends the roast and answers with the id it was stored under, which the cupping and the
  // calibration need.
  const json roast_id = app.call("roast_drop");
  ASSERT_TRUE(roast_id.is_string());
  // A roast without any feedback is refused for calibration, so this comes first.
  app.call("save_cupping", json{{"id", roast_id}, {"cupping", {{"notes", "尖酸"}}}}.dump());

  gw.script({streamed(R"({"diagnosis":"发展偏短","effects":[],"changes":[{"kind":"dev_time","delta":10}],)"
                      R"("deferred":[],"notes":[]})")});
  const json proposal = app.call("calibrate", json{{"roastId", roast_id}, {"requestId", "cal-1"}}.dump());
  EXPECT_EQ(proposal["state"], "proposed");
  EXPECT_EQ(proposal["changes"][0]["kind"], "dev_time");
  ASSERT_TRUE(events.read_until(progress_event("cal-1", "done")));
  // Read back through another command to show that the proposal is stored with the roast, beyond
  // being returned.
  EXPECT_EQ(app.call("get_roast", json{{"id", roast_id}}.dump())["calibration"]["diagnosis"], "发展偏短");

  const auto chats = gw.chats();
  // Ping, plan and calibration: one request each, with no repair round.
  ASSERT_EQ(chats.size(), 3u);
  for (const auto& chat : chats) EXPECT_EQ(chat.header("authorization"), "Bearer sk-served-key-1");
  // The key is nowhere in the data folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    // The raw bytes are searched, so the key would be found inside the SQLite file as well. The
    // program is still running, so its open files are covered too.
    EXPECT_EQ(store_testing::file_bytes(entry.path()).find("sk-served-key-1"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace zuvod
