// test-label: advisor
// How a plan's green lot has drifted: the comparison on known values, the
// revision note, the command on a real SQLite file, and a revised AI plan
// whose request carries the revise block and whose note names the changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/advisor/drift.h"
#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/advisor/plan_drift.h"
#include "app/dispatch.h"
#include "app/store/local_date.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/stock.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using app_testing::Harness;
using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::streamed;

// The parse result is dereferenced without a check, so callers must pass a readable year-month-day
// text; the literals in the cases below all are.
date::year_month_day day(const std::string& text) { return *local_date::parse(text); }

// Readings left out stay unset. The age cases rely on this: with no moisture or density on either
// side, age is the one thing left that can differ.
PlanLot lot(std::optional<std::string> id, std::string label, std::optional<std::string> received,
            std::optional<double> moisture = std::nullopt, std::optional<double> density = std::nullopt) {
  return PlanLot{std::move(id), std::move(label), std::move(received), moisture, density};
}

// Takes the raw timestamp so that a case can pass an unreadable one such as "soon"; plan_made
// covers the ordinary case by adding the noon time to a plain day.
PlanRecord plan_at(const std::string& created_at, std::optional<PlanLot> then) {
  PlanRecord p;
  p.id = "plan-1";
  p.created_at = created_at;
  p.lot = std::move(then);
  return p;
}

// A plan made at noon UTC, so its local day is the same in most zones.
PlanRecord plan_made(const std::string& on, std::optional<PlanLot> then) {
  return plan_at(on + "T12:00:00Z", std::move(then));
}

TEST(PlanDriftTest, ChangesSinceThePlanWasMade) {
  struct Case {
    const char* name;
    PlanRecord plan;
    PlanLot now;
    std::string today;
    // Parsed before comparing, so spacing and key order inside an object don't matter, but the
    // order of the changes in the array does.
    std::string changes;  // as JSON
  };
  // The baseline most cases start from: a case changes one reading of this lot, so its expected
  // list shows which reading crossed its limit.
  const PlanLot a = lot("A", "A12", "2026-03-01", 10.6, 700);
  // The pairs sit on both sides of each limit: moisture reports at 0.8 and not at 0.7, density at
  // 25 and not at 24.9, age at 120 more days or on reaching 180. A lot with an empty label is
  // named by its arrival date. Both ages count from the arrival of the present lot: in "several"
  // it came on 2025-10-01, so the plan of 2025-10-11 gives 10 and 2026-02-08 gives 130, although
  // the plan's own lot arrived in 2026.
  const std::vector<Case> cases = {
      {"another lot", plan_made("2026-03-10", a), lot("B", "", "2026-03-02", 10.6, 700), "2026-03-12",
       R"([{"kind":"lot","from":"A12","to":"2026-03-02"}])"},
      {"same lot, nothing moved", plan_made("2026-03-10", a), a, "2026-03-12", "[]"},
      {"moisture 0.8 up", plan_made("2026-03-10", a), lot("A", "A12", "2026-03-01", 11.4, 700), "2026-03-12",
       R"([{"kind":"moisture","from":10.6,"to":11.4}])"},
      {"moisture 0.7 up", plan_made("2026-03-10", a), lot("A", "A12", "2026-03-01", 11.3, 700), "2026-03-12", "[]"},
      {"density 25 up", plan_made("2026-03-10", a), lot("A", "A12", "2026-03-01", 10.6, 725), "2026-03-12",
       R"([{"kind":"density","from":700.0,"to":725.0}])"},
      {"density 24.9 up", plan_made("2026-03-10", a), lot("A", "A12", "2026-03-01", 10.6, 724.9), "2026-03-12", "[]"},
      {"no lot then, arrived after the plan", plan_made("2026-03-01", std::nullopt),
       lot("B", "B7", "2026-03-05", 12, 650), "2026-03-10", R"([{"kind":"lot","from":null,"to":"B7"}])"},
      {"no lot then, arrived before the plan", plan_made("2026-03-06", std::nullopt),
       lot("B", "B7", "2026-03-05", 12, 650), "2026-03-10", "[]"},
      {"a lot without id then", plan_made("2026-03-10", lot(std::nullopt, "", std::nullopt, 10.6, 700)),
       lot("B", "", "2026-03-02", 10.6, 700), "2026-03-12", R"([{"kind":"lot","from":null,"to":"2026-03-02"}])"},
      {"no lot now", plan_made("2026-03-10", a), lot(std::nullopt, "", std::nullopt, 11.6, 700), "2026-03-12",
       R"([{"kind":"moisture","from":10.6,"to":11.6}])"},
      {"crossed 180 days", plan_made("2026-03-20", lot("A", "A", "2025-10-01")), lot("A", "A", "2025-10-01"),
       "2026-03-30", R"([{"kind":"age","from":170,"to":180}])"},
      {"179 days", plan_made("2026-03-20", lot("A", "A", "2025-10-01")), lot("A", "A", "2025-10-01"), "2026-03-29",
       "[]"},
      {"120 more days", plan_made("2025-10-11", lot("A", "A", "2025-10-01")), lot("A", "A", "2025-10-01"),
       "2026-02-08", R"([{"kind":"age","from":10,"to":130}])"},
      {"119 more days", plan_made("2025-10-11", lot("A", "A", "2025-10-01")), lot("A", "A", "2025-10-01"),
       "2026-02-07", "[]"},
      {"an unreadable plan time counts as today", plan_at("soon", lot("A", "A", "2025-01-01")),
       lot("A", "A", "2025-01-01"), "2026-03-30", "[]"},
      {"an unreadable arrival adds nothing", plan_made("2026-03-01", std::nullopt), lot("B", "B", "3 March"),
       "2026-03-30", "[]"},
      {"several", plan_made("2025-10-11", a), lot("B", "B2", "2025-10-01", 11.4, 730), "2026-02-08",
       R"([{"kind":"lot","from":"A12","to":"B2"},{"kind":"moisture","from":10.6,"to":11.4},)"
       R"({"kind":"density","from":700.0,"to":730.0},{"kind":"age","from":10,"to":130}])"},
  };
  for (const auto& c : cases) {
    // The present day is passed in rather than read from the clock, which keeps the day counts
    // fixed whenever the test runs.
    const auto changes = advisor::drift(c.plan, c.now, day(c.today));
    EXPECT_EQ(advisor::changes_value(changes), zuvod::json::Value::parse(c.changes)) << c.name;
  }
}

TEST(PlanDriftTest, TheRevisionNoteNamesEachChange) {
  using advisor::Change;
  // A lot change names just the new lot; the old label "A12" doesn't appear in the note.
  EXPECT_EQ(advisor::revise_note({Change{"lot", "A12", "2026-03-02"}}), "按当前批次修正：换了批次（2026-03-02）");
  // Readings show both values with one decimal, so 700 is written as 700.0, and several changes
  // are joined by a full-width semicolon in the order given.
  EXPECT_EQ(advisor::revise_note({Change{"moisture", 10.6, 11.4}, Change{"density", 700.0, 730.0}}),
            "按当前批次修正：含水率 10.6% → 11.4%；密度 700.0 → 730.0 g/L");
  // Age gives the present count alone; the 170 days at planning time are left out.
  EXPECT_EQ(advisor::revise_note({Change{"age", 170, 180}}), "按当前批次修正：已到货 180 天");
  // An empty list still yields the bare prefix. The command test below expects an empty note when
  // nothing changed, so that decision is not made in this function.
  EXPECT_EQ(advisor::revise_note({}), "按当前批次修正：");
}

TEST(PlanDriftTest, TheReviseBlockHoldsTheEarlierPlan) {
  PlanRecord p = plan_made("2026-03-10", lot("A", "A12", "2026-03-01", 10.6, std::nullopt));
  // The two plans get different drop times so that the check on previous_plan can tell which one
  // was copied: 570 comes from base_plan, 600 would come from plan.
  p.base_plan.drop = {570, 206};
  p.plan.drop = {600, 210};
  // The changes are handed in, not worked out from the plan, so the block repeats whatever list
  // the caller computed.
  const auto block = advisor::revise_context(p, {advisor::Change{"moisture", 10.6, 11.4}});
  EXPECT_EQ(block["made_on"], "2026-03-10");
  // Comparing the dumped text pins the key order as well as the values, and shows that an unset
  // density is written as null instead of being left out.
  EXPECT_EQ(block["bean_then"].dump(),
            R"({"density":null,"label":"A12","lot_id":"A","moisture":10.6,"received_on":"2026-03-01"})");
  EXPECT_EQ(block["changes"].dump(), R"([{"from":10.6,"kind":"moisture","to":11.4}])");
  EXPECT_EQ(block["previous_plan"]["drop"]["t"], 570) << "the plan before calibration";
  // Too short to hold a full day, so made_on has to become null rather than a partial date.
  p.created_at = "2026-03";
  p.lot.reset();
  const auto bare = advisor::revise_context(p, {});
  EXPECT_TRUE(bare["made_on"].is_null());
  EXPECT_TRUE(bare["bean_then"].is_null());
  // With nothing changed the key stays in the block as an empty array, unlike made_on and
  // bean_then, which turn to null.
  EXPECT_EQ(bare["changes"], zuvod::json::Value::array());
}

// Both revisions below get this same reply, so a difference between their notes must come from the
// drift. Its rationale mentions a changed lot even in the first run, where the note is still
// expected to be empty.
const std::string kPlanReply =
    R"({"charge_temp":200,"tp":{"t":90,"bt":95},"yellow":{"t":240,"bt":155},"first_crack":{"t":480,"bt":196},)"
    R"("drop":{"t":570,"bt":206},"ops":[{"t":0,"power":80,"airflow":30},{"t":240,"power":70,"airflow":40},)"
    R"({"t":480,"power":95,"airflow":50}],"rationale":["换了批次"],"watch":["一爆"]})";

class PlanDriftCommandTest : public ::testing::Test {
 protected:
  PlanDriftCommandTest() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-drift-1", 1);
    commands::bind_plans(d);
    // Points the AI settings at the fake gateway, so the requests of generate_plan end up in
    // gw.chats(), where the test reads them back.
    EXPECT_TRUE(state.db.lock()->put_setting("ai", json{{"base_url", gw.base_url()}, {"model", "alias-x"}}.dump()));
    auto db = state.db.lock();
    // The bean's own density 800 and moisture 10 differ from the lot's 700 and 10.6. The expected
    // "from" of 10.6 therefore shows that the lot's reading is compared.
    bean = beans::save_bean(*db, std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "", 800, 10, ""})->id;
    lot_a = stock::add_lot(*db, bean, LotInput{"A12", "", today, std::nullopt, std::nullopt, 10.6, 700, ""}, 5000)->id;
    // Has to follow add_lot: no lot is passed in here, yet the tests expect the plan to remember
    // A12 as its lot.
    plan = plans::insert_plan(*db, bean, FlavorTarget{}, 500, Plan{}, Plan{}, "")->id;
  }

  // Gives the parsed answer on success and the error text with " (refused)" on failure, so one
  // comparison checks both the text and whether the command succeeded.
  json drift(const std::string& id) {
    auto a = deliver(d, "plan_drift", json{{"planId", id}}.dump()).answer;
    return a.ok ? json::parse(a.json) : json(json::parse(a.json).get<std::string>() + " (refused)");
  }
  // Swaps A12 for a lot without a label, to be named by today's date. Moisture rises by 0.8 and
  // density stays at 700, so exactly two changes are expected. The function returns void because
  // the ASSERT macros need that.
  void change_lot() {
    auto db = state.db.lock();
    ASSERT_TRUE(stock::add_lot(*db, bean, LotInput{"", "", today, std::nullopt, std::nullopt, 11.4, 700, ""}, 5000));
    ASSERT_TRUE(stock::close_lot(*db, lot_a));
  }

  FakeGateway gw;
  // Members are initialised in the order declared: h must come before state and d, which are built
  // from it, and today before the constructor body that uses it for the lot.
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
  const std::string today = local_date::format(local_date::today());
  std::string bean, lot_a, plan;
};

TEST_F(PlanDriftCommandTest, TheCommandTellsWhatChangedSinceThePlan) {
  // Without drift the command answers null, not an object with an empty list.
  EXPECT_TRUE(drift(plan).is_null()) << "the lot is the one the plan was made for";
  change_lot();
  EXPECT_EQ(drift(plan), json::parse(fmt::format(R"({{"plan_id":"{}","changes":[{{"kind":"lot","from":"A12","to":"{}"}},)"
                                                 R"({{"kind":"moisture","from":10.6,"to":11.4}}]}})",
                                                 plan, today)));
  EXPECT_EQ(drift("nobody"), "找不到方案 (refused)");
  // Archiving the bean leaves the plan id as it was, but the refusal now names the bean instead of
  // the plan.
  ASSERT_TRUE(beans::archive_bean(*state.db.lock(), bean));
  EXPECT_EQ(drift(plan), "找不到豆子 (refused)");
}

TEST_F(PlanDriftCommandTest, ARevisedPlanCarriesTheChangesToTheAiAndIntoItsNote) {
  // Runs one AI revision and returns the new plan's note with the JSON sent to the AI. Each call
  // revises the plan from the fixture, so the second run compares with that one and not with the
  // result of the first.
  auto revise = [&](const std::string& request_id) {
    gw.script({streamed(kPlanReply)});
    auto a = deliver(d, "generate_plan",
                     json{{"req",
                           {{"bean_id", bean}, {"flavor", {{"style", "balanced"}, {"notes", ""}}}, {"batch_g", 500},
                            {"mode", "ai"}, {"request_id", request_id}, {"revise", plan}}}}
                         .dump())
                 .answer;
    EXPECT_TRUE(a.ok) << a.json;
    // Index 1 is the user message. It opens with a fixed sentence that isn't JSON, so that head is
    // checked and cut off before parsing.
    const std::string user = gw.chats().back().json()["messages"][1]["content"];
    const std::string head = "请为下面这一锅生成烘焙方案。\n\n";
    EXPECT_TRUE(user.starts_with(head));
    return std::make_pair(json::parse(a.json)["note"].get<std::string>(), json::parse(user.substr(head.size())));
  };

  const auto [unchanged_note, unchanged] = revise("r1");
  EXPECT_EQ(unchanged_note, "") << "no change, no note";
  EXPECT_EQ(unchanged["revise"]["changes"], json::array()) << "the block goes to the AI all the same";

  change_lot();
  const auto [note, sent] = revise("r2");
  EXPECT_EQ(note, fmt::format("按当前批次修正：换了批次（{}）；含水率 10.6% → 11.4%", today));
  const json& block = sent["revise"];
  EXPECT_EQ(block["changes"], json::parse(fmt::format(R"([{{"from":"A12","kind":"lot","to":"{}"}},)"
                                                      R"({{"from":10.6,"kind":"moisture","to":11.4}}])",
                                                      today)));
  EXPECT_EQ(block["bean_then"]["label"], "A12");
  // The day depends on when the test runs, so just the length of a full date is checked.
  EXPECT_EQ(block["made_on"].get<std::string>().size(), 10u);
  EXPECT_TRUE(block["previous_plan"].contains("first_crack"));
}

}  // namespace
}  // namespace zuvod
