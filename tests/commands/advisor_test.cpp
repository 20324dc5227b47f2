// test-label: advisor
// The advisor drawer's stored state and preferences on a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/advisor.h"
#include "records_fixture.h"

namespace zuvod {
namespace {

using commands_testing::RecordsTest;

class AdvisorStateTest : public RecordsTest {
 protected:
  // No gateway is needed: these tests call commands that read and write the store.
  AdvisorStateTest() { commands::bind_advisor(d); }
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(state.db.lock()->put_setting(key, value));
  }
  // Returns the text itself, so that FreshStore can check the order of the keys too, which a
  // comparison of parsed values might not see.
  std::string raw_state() {
    auto a = call("advisor_state", "{}");
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  }
  json::Value set_prefs(std::int64_t lead_days, bool auto_brief) {
    return ok("advisor_set_prefs", json::Value{{"leadDays", lead_days}, {"autoBrief", auto_brief}}.dump());
  }
};

TEST_F(AdvisorStateTest, FreshStore) {
  EXPECT_EQ(raw_state(),
            R"({"purchase":null,"week":null,"brief":null,"asks":[],)"
            R"("prefs":{"lead_days":14,"auto_brief":false,"auto_tried_at":null},"signed_in":false})");
  // Clearing a history that was never stored succeeds.
  EXPECT_EQ(ok("advisor_clear_asks", "{}"), json::Value(nullptr));
}

TEST_F(AdvisorStateTest, UnreadableReportsReadAsMissing) {
  const std::string brief = R"({"created_at":"2026-12-14T08:00:00Z","model":"gemini_pro","ms":5120,"headline":"ok"})";
  put("advisor:brief", brief);
  put("advisor:asks", R"([{"question":"q","answer":"a"}])");
  // Five ways to break a record, the last being a list where an object is due. An ms of 1.5 and a
  // repeated key get past many parsers, so the check has to be stricter than parsing.
  const std::vector<std::string> broken = {
      R"({"created_at":"2026-12-14T08:00:00Z","model":"m")",          // cut short
      R"({"created_at":"2026-12-14T08:00:00Z","model":"m","ms":1.5})",  // ms not whole
      R"({"created_at":1,"model":"m","ms":1})",                        // created_at not text
      R"({"created_at":"x","model":"m","ms":1,"ms":2})",               // a key twice
      R"([1,2])",
  };
  // A bad week must stay a local matter: it reads as null while the good brief and the asks beside
  // it come through unchanged.
  for (const auto& week : broken) {
    put("advisor:week", week);
    const auto s = ok("advisor_state", "{}");
    EXPECT_TRUE(s["week"].is_null()) << week;
    EXPECT_EQ(s["brief"], json::Value::parse(brief)) << week;
    EXPECT_EQ(s["asks"].size(), 1u) << week;
  }
  // An object where a list is due reads as an empty history.
  put("advisor:asks", R"({"not":"a list"})");
  EXPECT_TRUE(ok("advisor_state", "{}")["asks"].empty());

  put("advisor:asks", R"([{"question":"q"}])");
  ok("advisor_clear_asks", "{}");
  EXPECT_TRUE(ok("advisor_state", "{}")["asks"].empty());
  // Clearing removes the setting itself and does not store an empty list.
  EXPECT_FALSE(setting("advisor:asks"));
}

TEST_F(AdvisorStateTest, LeadDaysAreHeldInRangeAndTheWeeklyStampKept) {
  // Just the stamp is stored; the other two preferences take their defaults until the first
  // saving.
  put("advisor:prefs", R"({"auto_tried_at":"2026-12-14T07:00:00Z"})");
  struct Case {
    std::int64_t given, stored;
  };
  // Values outside 1 to 365 are moved to the nearer end and not refused: 0 and -5 become 1, 400
  // becomes 365. The ends themselves stay.
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{400, 365}, Case{30, 30}, Case{1, 1}, Case{365, 365}}) {
    const auto reply = set_prefs(c.given, true);
    EXPECT_EQ(reply["lead_days"], c.stored) << c.given;
    EXPECT_EQ(reply["auto_brief"], true);
    EXPECT_EQ(reply["auto_tried_at"], "2026-12-14T07:00:00Z");
    EXPECT_EQ(ok("advisor_state", "{}")["prefs"], reply);
  }
  put("advisor:prefs", R"({"auto_brief":true})");
  EXPECT_EQ(ok("advisor_state", "{}")["prefs"],
            json::Value::parse(R"({"lead_days":14,"auto_brief":true,"auto_tried_at":null})"));
}

TEST_F(AdvisorStateTest, UnreadablePreferencesFailTheStateAndAreRepairedBySaving) {
  // Unlike a bad report, which reads as null, bad preferences make the whole state fail.
  put("advisor:prefs", R"({"lead_days":"soon"})");
  EXPECT_EQ(refused("advisor_state", "{}").rfind("数据格式错误：", 0), 0u);
  testing::internal::CaptureStderr();
  // Saving does not build on the unreadable text: it starts from the defaults, so the stamp comes
  // back as null. One line on stderr reports it.
  const auto reply = set_prefs(21, false);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply, json::Value::parse(R"({"lead_days":21,"auto_brief":false,"auto_tried_at":null})"));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(ok("advisor_state", "{}")["prefs"], reply);
}

}  // namespace
}  // namespace zuvod
