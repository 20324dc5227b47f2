// test-label: advisor
// The advisor's three stored reports through the dispatcher, on a real
// SQLite file, against a loopback AI gateway: a good reply stored and
// returned, a reply repaired once, a failing gateway that leaves the stored
// report alone; and the brief's e-mail against the stand-in account
// service, with the automatic brief's schedule stamp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/advisor/prefs.h"
#include "app/cloud/cloud.h"
#include "app/commands/advisor_reports.h"
#include "app/store/local_date.h"
#include "fixtures/fake_account.h"
#include "fixtures/fake_gateway.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::refusal;
using testing_support::streamed;

// Goes through sys_days so that the sum rolls over month and year ends. A negative count gives a
// past day, as the -10 used for a lot's arrival.
std::string day_from_today(int days) {
  return local_date::format(date::sys_days(local_date::today()) + date::days(days));
}

// Text stands before the JSON on purpose: the reply must still pass, so the program has to find
// the object inside prose. The numbers feed later checks: 2 batches of 500 g must come back as a
// green_g of 1000.
std::string week_reply() {
  return fmt::format(R"(计划如下 {{"summary":"周三烘 b1","roasts":[{{"ref":"b1","day":"{}","batches":2,"batch_g":500,)"
                     R"("reason":"库存 2500 g"}}],"skip":[],"warnings":["记得补货"]}})",
                     day_from_today(1));
}
// 5.25 kg has one decimal more than the stored advice keeps; the first test expects 5.3 back.
std::string purchase_reply() {
  return fmt::format(R"({{"summary":"b1 该补了","items":[{{"ref":"b1","action":"buy","kg":5.25,"by":"{}",)"
                     R"("reason":"两周用完"}}],"notes":[]}})",
                     day_from_today(3));
}
// The 1 g in figures contradicts the 2500 g the tests put in stock, so figures copied from the
// reply would be noticed. This text does not go through fmt, hence the single braces.
const std::string kBriefReply =
    R"({"headline":"这周烘了 0 锅","highlights":["没有烘焙"],"attention":[],"todo":["补货"],"figures":{"green_g":1}})";

// One row per report, so the same test body runs over all three. The task is the name expected
// both in the request's metadata and in the ai_calls log; request_line opens the user message.
struct ReportCase {
  std::string command, key, task, request_line;
  std::string good;  // a reply that passes the check
};

std::vector<ReportCase> reports() {
  return {
      {"advisor_week", "advisor:week", "roast_plan", "请排出这 7 天的烘焙计划。", week_reply()},
      {"advisor_purchase", "advisor:purchase", "purchase", "请给出采购建议。", purchase_reply()},
      {"advisor_brief", "advisor:brief", "brief", "请写这周的库存简报。", kBriefReply},
  };
}

class AdvisorReportsTest : public RecordsTest {
 protected:
  // gw is built before this body runs, so its address can go into the settings. The bus path leads
  // nowhere, which leaves the environment variable as the source of the key.
  AdvisorReportsTest() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-advisor-key", 1);
    commands::bind_advisor(d);
    put("ai", fmt::format(R"({{"base_url":"{}","model":"alias-adv"}})", gw.base_url()));
  }
  // The lock is a temporary and is released at the end of the statement, so a command called next
  // can take it.
  void put(std::string_view key, const std::string& text) { ASSERT_TRUE(state.db.lock()->put_setting(key, text)); }
  void stock_a_bean() { add_lot(add_bean("Yirga"), 2500, day_from_today(-10)); }
  std::string args(const std::string& request_id) { return json{{"requestId", request_id}}.dump(); }
  std::vector<std::string> stages(const std::string& request_id) { return h.sink.progress_stages(request_id); }
  std::vector<std::vector<std::string>> calls() { return rows("SELECT task, ok FROM ai_calls ORDER BY rowid"); }

  FakeGateway gw;
};

TEST_F(AdvisorReportsTest, AGoodReplyIsStampedStoredAndReturned) {
  stock_a_bean();
  for (const auto& r : reports()) {
    SCOPED_TRACE(r.command);
    const std::size_t sent_before = gw.chats().size();
    gw.script({streamed(r.good)});
    const auto a = call(r.command, args("req-" + r.command));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(setting(r.key), a.json) << "the reply is the record as stored";
    const auto reply = json::parse(a.json);
    // The plain json type sorts its keys and would hide the order they were written in;
    // ordered_json keeps it.
    const auto in_order = nlohmann::ordered_json::parse(a.json);
    const std::vector<std::string> head = {in_order.begin().key(), std::next(in_order.begin()).key(),
                                           std::next(in_order.begin(), 2).key()};
    EXPECT_EQ(head, (std::vector<std::string>{"created_at", "model", "ms"}));
    EXPECT_EQ(reply["model"], "alias-adv");
    // A UTC time to the second, such as 2026-12-14T08:00:00Z, is 20 characters long.
    EXPECT_EQ(reply["created_at"].get<std::string>().size(), 20u);
    EXPECT_EQ(stages("req-" + r.command).back(), "done");
    EXPECT_EQ(calls().back(), (std::vector<std::string>{r.task, "1"}));

    const auto chats = gw.chats();
    ASSERT_EQ(chats.size(), sent_before + 1);
    const auto body = chats.back().json();
    EXPECT_EQ(body["metadata"]["task"], r.task);
    const std::string user = body["messages"][1]["content"];
    // rfind with position 0 is a prefix test. The message is the request line, an empty line and
    // the JSON data, so skipping the line's length plus two newlines leaves the JSON alone.
    ASSERT_EQ(user.rfind(r.request_line + "\n\n{", 0), 0u) << user;
    const auto data = json::parse(user.substr(r.request_line.size() + 2));
    EXPECT_EQ(data["beans"][0]["ref"], "b1");
    const std::string system = body["messages"][0]["content"];
    EXPECT_NE(system.find("## 数据说明"), std::string::npos) << "the data notes follow the report's prompt";
    if (r.command == "advisor_purchase") {
      EXPECT_EQ(data["lead_time_days"], 14);
      EXPECT_EQ(reply["lead_days"], 14);
      EXPECT_EQ(reply["items"][0]["kg"], 5.3);
      EXPECT_EQ(reply["items"][0]["name"], "Yirga");
    }
    if (r.command == "advisor_week") {
      EXPECT_EQ(reply["roasts"][0]["green_g"], 1000.0);
      EXPECT_TRUE(reply["roasts"][0]["roasted_g"].is_null());
      // The roast is planned for tomorrow and the beans are ready seven days later: 1 + 7 = 8.
      EXPECT_EQ(reply["roasts"][0]["ready_on"], day_from_today(8));
    }
    if (r.command == "advisor_brief") {
      EXPECT_TRUE(data["week"].contains("this") && data["week"].contains("last"));
      EXPECT_EQ(reply["figures"]["green_g"], 2500.0) << "the program's figures, not the reply's";
      EXPECT_EQ(reply["figures"]["to"], day_from_today(0));
      EXPECT_TRUE(reply["emailed_at"].is_null());
      EXPECT_TRUE(reply["email_error"].is_null());
    }
  }
}

TEST_F(AdvisorReportsTest, AFailedCheckIsRepairedOnceAndThenStored) {
  stock_a_bean();
  for (const auto& r : reports()) {
    SCOPED_TRACE(r.command);
    const std::size_t sent_before = gw.chats().size();
    // One bad reply serves all three reports: the summary and the headline are empty, and b7 is
    // not a bean in stock.
    gw.script({streamed(R"({"summary":"","headline":"","items":[{"ref":"b7","action":"stop"}]})"), streamed(r.good)});
    const auto a = call(r.command, args("rep-" + r.command));
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(setting(r.key), a.json);
    // The second round has repairing where the first has sending, then runs through the same two
    // stages. done comes once, after the reply that passed.
    EXPECT_EQ(stages("rep-" + r.command),
              (std::vector<std::string>{"sending", "streaming", "validating", "repairing", "streaming", "validating",
                                        "done"}));
    const auto chats = gw.chats();
    ASSERT_EQ(chats.size(), sent_before + 2);
    const auto repair = chats.back().json()["messages"];
    ASSERT_EQ(repair.size(), 4u);
    EXPECT_EQ(repair[3]["content"].get<std::string>().rfind("上面的方案有这些问题：\n- ", 0), 0u);
  }
}

TEST_F(AdvisorReportsTest, AFailureLeavesTheStoredReportAndSendsNoDone) {
  stock_a_bean();
  const std::string earlier = R"({"created_at":"2026-01-01T00:00:00Z","model":"old","ms":1,"summary":"旧的"})";
  for (const auto& r : reports()) {
    SCOPED_TRACE(r.command);
    put(r.key, earlier);
    gw.script({refusal(500, R"({"detail":"down"})")});
    const std::string why = refused(r.command, args("bad-" + r.command));
    EXPECT_EQ(why, "AI 网关返回 500 Internal Server Error：down");
    gw.script({streamed("没有 JSON"), streamed("还是没有")});
    EXPECT_EQ(refused(r.command, args("twice-" + r.command)), "AI 的回答两次都没通过检查：AI 没有返回 JSON");
    EXPECT_EQ(setting(r.key), earlier);
    for (const char* id : {"bad-", "twice-"}) {
      const auto seen = stages(id + r.command);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "done"), 0) << id;
    }
  }
}

TEST_F(AdvisorReportsTest, AStoreWithoutStockIsRefusedBeforeAnyRequest) {
  for (const auto& r : reports())
    EXPECT_EQ(refused(r.command, args("empty")), "还没有库存记录：先在生豆页记下进货，AI 才有数字可看。") << r.command;
  EXPECT_TRUE(gw.chats().empty());
}

class AdvisorEmailTest : public AdvisorReportsTest {
 protected:
  AdvisorEmailTest() {
    ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
    // The service's address goes into the environment before this call, so that the account client
    // starts out with the loopback service.
    EXPECT_TRUE(cloud::init(h.app, "device-adv").ok());
  }
  // Places a session directly, without a sign-in request. It carries a refresh token and no access
  // token, so a sending has to refresh first; that is where access-1 comes from in the tests
  // below.
  void sign_in() {
    cloud::ready(h.app)->session.set(
        account::Session{"acc-1", "Lin", "pro", account::Region::global, "2099-01-01T00:00:00Z", "refresh-1"});
  }
  json stored_brief() { return json::parse(setting("advisor:brief").value()); }

  // emailed_at holds an old time, so a test can tell a kept value from a new one. There are no
  // figures, which shows that the sending adds them.
  static constexpr const char* kBrief =
      R"({"created_at":"2026-12-14T08:00:00Z","model":"m","ms":5,"headline":"本周","highlights":["a"],)"
      R"("attention":[],"todo":[],"emailed_at":"2026-12-01T00:00:00Z","email_error":null})";
  testing_support::FakeAccount service;
};

TEST_F(AdvisorEmailTest, NeedsASignedInAccountAndAStoredBrief) {
  // Both the account and the brief are missing; the answer shows that the account is looked at
  // first.
  EXPECT_EQ(refused("advisor_email_brief", "{}"), "登录账号后才能发到邮箱。");
  EXPECT_FALSE(setting("advisor:brief"));
  sign_in();
  EXPECT_EQ(refused("advisor_email_brief", "{}"), "还没有简报，先生成一份。");
  // Without ms the record does not count as a report, and the answer is the same as for no brief
  // at all.
  put("advisor:brief", R"({"created_at":"x","model":"m"})");
  EXPECT_EQ(refused("advisor_email_brief", "{}"), "还没有简报，先生成一份。");
  EXPECT_TRUE(service.requests_to("POST /v1/briefs").empty());
  EXPECT_TRUE(ok("advisor_state", "{}")["signed_in"].get<bool>());
}

TEST_F(AdvisorEmailTest, EachSendingIsRecordedOnTheBrief) {
  sign_in();
  put("advisor:brief", kBrief);
  service.script("POST /v1/briefs", {{404, "", {}}, {200, "{}", {}}});
  EXPECT_EQ(refused("advisor_email_brief", "{}"), "云端还没有发简报的功能，等云端更新后再发。");
  auto brief = stored_brief();
  EXPECT_EQ(brief["email_error"], "云端还没有发简报的功能，等云端更新后再发。");
  EXPECT_EQ(brief["emailed_at"], "2026-12-01T00:00:00Z") << "a failure keeps the last sending's time";

  const auto reply = ok("advisor_email_brief", "{}");
  EXPECT_EQ(reply.dump(), json::parse(*setting("advisor:brief")).dump());
  EXPECT_TRUE(reply["email_error"].is_null());
  EXPECT_NE(reply["emailed_at"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(reply["created_at"], "2026-12-14T08:00:00Z");

  const auto sent = service.requests_to("POST /v1/briefs");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].authorization, "Bearer access-1");
  const auto body = json::parse(sent[1].body);
  EXPECT_EQ(body["lang"], "zh");
  EXPECT_EQ(body["created_at"], "2026-12-14T08:00:00Z");
  EXPECT_FALSE(body["brief"].contains("model"));
  EXPECT_EQ(body["brief"]["headline"], "本周");
  // The body is put together before the outcome is recorded, so the second sending still carries
  // the first one's error, while the stored brief already has null.
  EXPECT_EQ(body["brief"]["email_error"], "云端还没有发简报的功能，等云端更新后再发。") << "as stored before";
  // kBrief has no figures; these are worked out from the store, which holds no roasts.
  EXPECT_EQ(body["brief"]["figures"]["this"]["roasts"], 0);
}

TEST_F(AdvisorEmailTest, ANewerBriefStoredDuringTheSendingIsKept) {
  sign_in();
  put("advisor:brief", kBrief);
  const std::string newer = R"({"created_at":"2026-12-16T09:00:00Z","model":"m","ms":7,"headline":"更新的"})";
  // The callback runs while the command waits for its answer. It takes the store's lock, so the
  // command must not hold that lock during the request, or both would wait forever.
  service.script("POST /v1/briefs", {{200, "{}", [&] { put("advisor:brief", newer); }}});
  (void)ok("advisor_email_brief", "{}");
  // The sent brief is no longer the stored one, so its outcome is dropped and the newer text stays
  // byte for byte.
  EXPECT_EQ(setting("advisor:brief"), newer);
}

TEST_F(AdvisorEmailTest, AnExpiredSignInIsForgottenAndRecorded) {
  sign_in();
  put("advisor:brief", kBrief);
  service.script("POST /v1/session/refresh", 401, R"({"error":"expired","message":"expired"})");
  const std::string why = refused("advisor_email_brief", "{}");
  EXPECT_EQ(why, "登录已过期，请重新登录");
  EXPECT_EQ(stored_brief()["email_error"], why);
  EXPECT_FALSE(cloud::sync_target(h.app)) << "signed out locally";
}

TEST_F(AdvisorEmailTest, ADueLookStampsTheAttemptAndAnotherWaits) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(advisor::weekly_brief_due(state, now)) << "switched off";
  EXPECT_FALSE(setting("advisor:prefs"));
  put("advisor:prefs", R"({"auto_brief":true})");
  // A true answer also writes the time of the try, before any brief is made, so that a failing
  // attempt is not repeated at once.
  EXPECT_TRUE(advisor::weekly_brief_due(state, now));
  const auto prefs = json::parse(setting("advisor:prefs").value());
  EXPECT_EQ(prefs["auto_tried_at"], db::rfc3339(now));
  EXPECT_EQ(prefs["lead_days"], 14);
  EXPECT_FALSE(advisor::weekly_brief_due(state, now + std::chrono::hours(5))) << "within six hours of the try";
  // The limit itself counts as due: 6 hours after the try are enough, 5 are not.
  EXPECT_TRUE(advisor::weekly_brief_due(state, now + std::chrono::hours(6)));
  put("advisor:brief", fmt::format(R"({{"created_at":"{}","model":"m","ms":1}})", db::rfc3339(now)));
  // The last try is at least 18 hours back by then, so the refusal comes from the fresh brief and
  // not from the six-hour wait.
  EXPECT_FALSE(advisor::weekly_brief_due(state, now + std::chrono::hours(24))) << "a brief made a day ago";
}

}  // namespace
}  // namespace zuvod
