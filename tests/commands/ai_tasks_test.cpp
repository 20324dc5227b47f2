// test-label: ai
// The AI commands through the dispatcher against a loopback gateway, on a
// real SQLite file: the gateway test, the warm-up probe, the calibration
// proposal, the AI plan with its repair round, and the gateway key set,
// cleared and looked up again. Each test runs in its own process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/store/calibration.h"
#include "app/commands/prefs.h"
#include "app/dispatch.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/roasts.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/keyring.h"
#include "plan_fixture.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using commands_testing::base_plan;
using app_testing::Harness;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::GatewayReply;
using testing_support::refusal;
using testing_support::streamed;
using testing_support::streamed_pieces;

constexpr const char* kKey = "sk-env-key-0042";

// Carries an unknown key, extra, and a note on one op; neither may make the check fail.
const std::string kPlanReply =
    R"({"charge_temp":200,"tp":{"t":90,"bt":95},"yellow":{"t":240,"bt":155},"first_crack":{"t":480,"bt":196},)"
    R"("drop":{"t":570,"bt":206},"ops":[{"t":0,"power":80,"airflow":30,"note":"稳住"},{"t":240,"power":70,"airflow":40},)"
    R"({"t":480,"power":95,"airflow":50}],"rationale":["高密度"],"watch":["一爆"],"extra":1})";

class AiTasksTest : public ::testing::Test {
 protected:
  AiTasksTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", kKey, 1);
    // Three groups are bound because the tests also make plans and read app_info.
    commands::bind_ai(d);
    commands::bind_plans(d);
    commands::bind_prefs(d);
    put("ai", fmt::format(R"({{"base_url":"{}","model":"alias-x"}})", gw.base_url()));
  }

  void put(std::string_view key, const std::string& text) { ASSERT_TRUE(state.db.lock()->put_setting(key, text)); }
  shell::Answer call(const std::string& name, const std::string& args = "{}") {
    auto got = deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    return got.answer;
  }
  // A failure is reported with the error text and gives null, so the test runs on to its next
  // check.
  json ok(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  std::string refused(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  // Missing tokens and errors come back as a dash, so a row can be compared as plain text. Rows
  // are in the order of the calls.
  std::vector<std::vector<std::string>> calls() {
    return store_testing::rows(*state.db.lock(),
                               "SELECT task, model, ok, ms, ifnull(input_tokens,'-'), ifnull(error,'-') "
                               "FROM ai_calls ORDER BY rowid");
  }
  std::vector<std::string> stages(const std::string& request_id) { return h.sink.progress_stages(request_id); }

  std::string new_bean() {
    auto bean = beans::save_bean(*state.db.lock(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "", 800, 10, ""});
    EXPECT_TRUE(bean);
    return bean->id;
  }
  // A finished roast of the bean that followed the base plan, cupped.
  RoastRecord roast(std::int64_t number, std::optional<std::string> bean) {
    // A plan needs a bean even when the roast has none. The argument of value_or is evaluated
    // either way, so each call saves one more bean; tests must not count beans.
    auto version = plans::insert_plan(*state.db.lock(), bean.value_or(new_bean()), FlavorTarget{}, 500, base_plan(),
                                      base_plan(), "规则方案");
    EXPECT_TRUE(version);
    // The record is returned without being stored, so a test can first take away the plan or the
    // cupping and then call insert. The plan version itself is stored, since the record refers to
    // it by id.
    RoastRecord r;
    r.id = fmt::format("roast-{}", number);
    r.number = number;
    r.bean_id = std::move(bean);
    r.created_at = fmt::format("2024-05-{:02}T08:00:00Z", number);
    r.batch_g = 500;
    r.flavor = FlavorTarget{};
    r.plan_id = version->id;
    r.plan = version->plan;
    r.cupping = zuvod::json::Value{{"notes", "尖酸"}};
    return r;
  }
  void insert(const RoastRecord& r) { ASSERT_TRUE(roasts::insert_roast(*state.db.lock(), r)); }
  std::optional<zuvod::json::Value> stored_calibration(const std::string& id) {
    return roasts::get_roast(*state.db.lock(), id)->calibration;
  }

  FakeGateway gw;
  // Has to be declared before state, which refers to what h publishes, and before d, which is
  // built on h.app: members are initialized in the order of declaration.
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

TEST_F(AiTasksTest, TestAiAnswersWithTheTrimmedReplyAndLogsOnePing) {
  // Two newlines, then 100 characters of 3 bytes each. The reply must come back trimmed and cut to
  // 80 characters, not bytes: substr skips the 2 newlines and takes 80 * 3 = 240 bytes.
  std::string long_reply = "\n\n";
  for (int i = 0; i < 100; ++i) long_reply += "线";
  gw.script({streamed_pieces({"\n 在", "线 "}), streamed(long_reply), refusal(401, "no")});

  const json first = ok("test_ai");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["reply"], "在线");
  EXPECT_EQ(first["model"], "alias-x");
  EXPECT_EQ(ok("test_ai")["reply"], long_reply.substr(2, 80 * 3));
  EXPECT_EQ(refused("test_ai"), "AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。");

  const auto rows = calls();
  ASSERT_EQ(rows.size(), 3u);
  // The log and the answer must agree on ms, so it is taken from the answer. A success has its
  // input tokens, here 11.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"ping", "alias-x", "1", std::to_string(first["ms"].get<int>()), "11", "-"}));
  // A refused call is logged too, with 0 ms, no tokens and the same message the caller gets.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"ping", "alias-x", "0", "0", "-",
                                               "AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。"}));
  const auto sent = gw.chats()[0].json();
  EXPECT_EQ(sent["messages"], json::parse(R"([{"content":"只回复两个字：在线","role":"user"}])"));
  EXPECT_EQ(sent["max_tokens"], 2000);
  EXPECT_TRUE(h.sink.named("ai://progress").empty());
}

TEST_F(AiTasksTest, AiWarmProbesHealthWithoutTheKeyOnlyWithCompletionOnAndOncePer20Seconds) {
  // Fresh preferences leave completion off; the command then succeeds without a probe.
  EXPECT_TRUE(ok("ai_warm").is_null());
  EXPECT_TRUE(gw.probes().empty()) << "completion is off";
  Prefs on;
  on.ai_autocomplete = true;
  put("prefs", zuvod::json::to_text(on));
  // The slash at the end is there to be dropped: the probe must ask for /health, not //health.
  put("ai", fmt::format(R"({{"base_url":"{}/","model":"alias-x"}})", gw.base_url()));
  EXPECT_TRUE(ok("ai_warm").is_null());
  EXPECT_TRUE(ok("ai_warm").is_null());
  const auto probes = gw.probes();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].path, "/health");
  // The probe goes out without the key; a missing header reads as empty.
  EXPECT_EQ(probes[0].header("authorization"), "");
  // Settings without base_url cannot be read. The command reports that even inside the 20 seconds,
  // so the settings are read before the pause is considered.
  put("ai", R"({"model":"m"})");
  EXPECT_EQ(refused("ai_warm").rfind("数据格式错误：", 0), 0u);
}

TEST_F(AiTasksTest, CalibrateStoresTheCheckedProposalAndReportsItsStages) {
  const std::string bean = new_bean();
  insert(roast(1, bean));
  // The object starts after some prose and in a second piece. A delta of 60 is more than one step
  // allows and is cut to 45; of three changes the first two stay and airflow_dev is deferred; the
  // note 3 is no text and is dropped.
  gw.script({streamed_pieces({"建议如下：", R"({"diagnosis":"发展偏短","effects":[{"kind":"dev_time"}],)",
                       R"("changes":[{"kind":"dev_time","delta":60,"reason":"尖酸"},{"kind":"power_dev","delta":5},)"
                       R"({"kind":"airflow_dev","delta":3}],"deferred":[],"notes":["a",3]})"})});
  const json reply = ok("calibrate", R"({"roastId":"roast-1","requestId":"cal-1"})");
  EXPECT_EQ(reply["state"], "proposed");
  EXPECT_EQ(reply["model"], "alias-x");
  EXPECT_TRUE(reply["adopted_at"].is_null());
  ASSERT_EQ(reply["changes"].size(), 2u);
  EXPECT_EQ(reply["changes"][0]["delta"], 45) << "clamped to one step";
  EXPECT_EQ(reply["deferred"][0]["kind"], "airflow_dev");
  EXPECT_EQ(reply["effects"][0]["label"], "发展时间");
  EXPECT_EQ(reply["notes"], json::parse(R"(["a"])"));
  auto stored = stored_calibration("roast-1");
  ASSERT_TRUE(stored);
  // Both sides go through CalProposal, so differences in how the JSON is written do not matter.
  EXPECT_EQ(zuvod::json::from_value<CalProposal>(*stored).value(),
            zuvod::json::from_value<CalProposal>(zuvod::json::Value::parse(reply.dump())).value());
  EXPECT_EQ(stages("cal-1"), (std::vector<std::string>{"sending", "streaming", "validating", "done"}));
  const auto rows = calls();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "calibration");
  EXPECT_EQ(rows[0][2], "1");
  const auto sent = gw.chats()[0].json();
  EXPECT_EQ(sent["max_tokens"], 16000);
  const std::string user = sent["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("这一锅的数据和杯测反馈如下，请给出校准建议。\n\n{\n  \"after_roast\": null,\n  \"batch_g\": 500"))
      << user;
}

TEST_F(AiTasksTest, CalibrateRefusesBeforeAnyNetworkUse) {
  const std::string bean = new_bean();
  // Some of these roasts fail more than one rule, which fixes the order of the checks. This one is
  // interrupted and has no plan, and the interruption is named. The next has neither plan nor
  // cupping, and the plan is named.
  RoastRecord interrupted = roast(1, bean);
  interrupted.summary = zuvod::json::Value{{"interrupted", true}};
  interrupted.plan.reset();
  RoastRecord no_plan = roast(2, bean);
  no_plan.plan.reset();
  no_plan.cupping.reset();
  RoastRecord uncupped = roast(3, bean);
  uncupped.cupping.reset();
  uncupped.outcome = Outcome{};
  // The notes hold blanks and an ideographic space, U+3000. Such notes count as empty, so the
  // trimming has to know more than ASCII blanks.
  uncupped.outcome->notes = " \u3000 ";
  RoastRecord no_bean = roast(4, std::nullopt);
  RoastRecord adopted = roast(5, bean);
  // Has the plan, the bean and the cupping a calibration needs; its adopted state alone refuses
  // it.
  adopted.calibration = zuvod::json::Value{{"state", "adopted"}, {"diagnosis", ""}, {"effects", zuvod::json::Value::array()},
                                           {"changes", zuvod::json::Value::array()}, {"deferred", zuvod::json::Value::array()},
                                           {"notes", zuvod::json::Value::array()}};
  struct Case {
    RoastRecord roast;
    std::string message;
  } cases[] = {
      {interrupted, "这一锅没有烘完（App 中途退出），不能用来校准。"},
      {no_plan, "这一锅没有方案，AI 无法对照校准。可以手动添加校准项。"},
      {uncupped, "先填杯测反馈，或者在「出豆后」写下这一锅的感受，再校准"},
      {no_bean, "这一锅没有关联豆子"},
      {adopted, "这一锅的校准已经采纳过了"},
  };
  for (const auto& c : cases) {
    insert(c.roast);
    EXPECT_EQ(refused("calibrate", fmt::format(R"({{"roastId":"{}","requestId":"r"}})", c.roast.id)), c.message);
  }
  EXPECT_EQ(refused("calibrate", R"({"roastId":"nope","requestId":"r"})"), "找不到炉次");
  EXPECT_TRUE(gw.requests().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(h.sink.named("ai://progress").empty());
  EXPECT_EQ(stored_calibration("roast-5").value()["state"], "adopted") << "an adopted proposal stays";
}

TEST_F(AiTasksTest, ACalibrationReplyWithoutJsonIsLoggedAndStoresNothing) {
  RoastRecord r = roast(1, new_bean());
  // An earlier proposal that was not adopted does not block a new request, so what keeps it here
  // is the failure of the reply.
  r.calibration = zuvod::json::Value{{"state", "proposed"}, {"diagnosis", "旧"}, {"effects", zuvod::json::Value::array()},
                                     {"changes", zuvod::json::Value::array()}, {"deferred", zuvod::json::Value::array()},
                                     {"notes", zuvod::json::Value::array()}};
  insert(r);
  gw.script({streamed("我不知道")});
  EXPECT_EQ(refused("calibrate", R"({"roastId":"roast-1","requestId":"cal-2"})"), "AI 没有返回 JSON");
  EXPECT_EQ(stored_calibration("roast-1").value()["diagnosis"], "旧");
  const auto rows = calls();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "0");
  EXPECT_EQ(rows[0][5], "AI 没有返回 JSON");
  EXPECT_EQ(stages("cal-2"), (std::vector<std::string>{"sending", "streaming", "validating"}));
  EXPECT_EQ(gw.chats().size(), 1u) << "no repair round for calibration";
}

TEST_F(AiTasksTest, EveryModeButRulesAsksTheAiAndARepairedPlanIsStored) {
  const std::string bean = new_bean();
  // tp at 250 s lies after yellow at 240 s, which breaks the order 回温点 < 转黄 named in the repair
  // message.
  const std::string wrong_order =
      R"({"charge_temp":200,"tp":{"t":250,"bt":95},"yellow":{"t":240,"bt":155},"first_crack":{"t":480,"bt":196},)"
      R"("drop":{"t":570,"bt":206},"ops":[{"t":0,"power":80,"airflow":30}]})";
  // The three modes must behave alike: upper case and an empty mode also ask the AI.
  for (const std::string mode : {"ai", "AI", ""}) {
    gw.script({streamed(wrong_order), streamed("```json\n" + kPlanReply + "\n```")});
    // A separate id per mode keeps the stages of the runs apart; for the empty mode it is plan-
    // alone.
    const std::string id = "plan-" + mode;
    const json rec = ok("generate_plan", fmt::format(R"({{"req":{{"bean_id":"{}","flavor":{{"style":"balanced","notes":""}},)"
                                                     R"("batch_g":600,"mode":"{}","request_id":"{}"}}}})",
                                                     bean, mode, id));
    EXPECT_EQ(rec["base_plan"]["source"], "ai") << mode;
    EXPECT_EQ(rec["base_plan"]["model"], "alias-x") << mode;
    EXPECT_EQ(rec["base_plan"]["rationale"], json::parse(R"(["高密度"])")) << mode;
    EXPECT_EQ(stages(id), (std::vector<std::string>{"sending", "streaming", "validating", "repairing", "streaming",
                                                    "validating", "done"}))
        << mode;
  }
  const auto sent = gw.chats();
  ASSERT_EQ(sent.size(), 6u);
  const auto first = sent[0].json();
  EXPECT_EQ(first["metadata"]["task"], "plan");
  EXPECT_EQ(first["max_tokens"], 16000);
  const std::string user = first["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("请为下面这一锅生成烘焙方案。\n\n{\n  \"machine\": {\n    \"capacity_g\"")) << user;
  // The batch was given as 600 and is sent as a decimal number.
  EXPECT_NE(user.find("\"batch_g\": 600.0"), std::string::npos);
  EXPECT_EQ(user.find("\"lot\""), std::string::npos) << "a bean without a lot gives no lot key";
  const std::string repair = sent[1].json()["messages"][3]["content"];
  EXPECT_TRUE(repair.starts_with("上面的方案有这些问题：\n- ")) << repair;
  EXPECT_NE(repair.find("\n- 时间顺序必须是 回温点 < 转黄 < 一爆 < 出豆"), std::string::npos) << repair;
  // The failed first rounds are logged as well, so there are two rows per plan.
  EXPECT_EQ(calls().size(), 6u);
}

TEST_F(AiTasksTest, APlanThatFailsTwiceStoresNothing) {
  const std::string bean = new_bean();
  // The two replies fail for different reasons, and the message names the second: no JSON.
  gw.script({streamed(R"({"tp":1})"), streamed("没有")});
  const std::string message = refused(
      "generate_plan", fmt::format(R"({{"req":{{"bean_id":"{}","flavor":{{"style":"sweet","notes":""}},)"
                                   R"("batch_g":600,"mode":"ai","request_id":"p"}}}})",
                                   bean));
  EXPECT_EQ(message, "AI 的回答两次都没通过检查：AI 没有返回 JSON");
  // A plan is inserted after a reply has passed, so two failures leave the table empty.
  EXPECT_EQ(store_testing::cell(*state.db.lock(), "SELECT count(*) FROM plans"), "0");
  EXPECT_EQ(stages("p").back(), "validating");
}

TEST_F(AiTasksTest, TheKeyIsSetClearedAndLookedUpAgainWithItsStatusInAppInfo) {
  // Comes after the fixture's constructor, which pointed the bus at a missing path; from here on
  // there is a Secret Service.
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service (dbus-daemon, gnome-keyring-daemon)";
  EXPECT_EQ(refused("set_api_key", R"({"key":"   "})"), "API key 不能为空");
  // The spaces around the key are trimmed; the request further down carries the bare key.
  EXPECT_TRUE(ok("set_api_key", R"({"key":"  sk-typed-001 "})").is_null());
  json info = ok("app_info");
  EXPECT_EQ(info["has_api_key"], true);
  // The environment variable is still set, so this shows which source wins.
  EXPECT_EQ(info["key"].dump(), R"({"note":null,"source":"keychain","state":"ready"})");

  gw.script({streamed("在线")});
  ok("test_ai");
  EXPECT_EQ(gw.chats().at(0).header("authorization"), "Bearer sk-typed-001") << "the keychain key comes first";

  EXPECT_TRUE(ok("clear_api_key").is_null());
  EXPECT_TRUE(ok("clear_api_key").is_null()) << "clearing twice is fine";
  // The keychain key served everything, so clearing starts the lookup.
  EXPECT_TRUE(testing_support::eventually([&] { return ok("app_info")["key"]["source"] == "env"; }));
  EXPECT_EQ(ok("refresh_api_key").dump(), R"({"note":null,"source":"env","state":"ready"})");
}

}  // namespace
}  // namespace zuvod
