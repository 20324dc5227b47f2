// test-label: roaster
#include "app/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zuvod {
namespace {

// "null" gives a value that is present and holds JSON null, which is a different input from
// std::nullopt; the tables below try both.
std::optional<json::Value> pack(const char* text) { return json::Value::parse(text); }

// One row: the pack's live section, the thresholds it must give, and whether the fallback must be
// logged.
struct LiveCase {
  std::string label;
  std::optional<json::Value> live;
  LiveParams expected;
  bool logged;
};

// Reading is all or nothing. One bad value discards the good ones too: op_lead 12 beside band "3"
// gives the built-in op_lead of 10, not 12.
TEST(LiveParams, ContentPackWithFallback) {
  LiveParams op_lead_12;
  op_lead_12.alerts.op_lead = 12;
  LiveParams op_lead_8;
  op_lead_8.alerts.op_lead = 8;
  // In array form values are matched by position: [4, 2] sets band and ror_gap, the first two
  // hints, and the rest keep their built-in numbers.
  LiveParams hints_array;
  hints_array.hints.band = 4;
  hints_array.hints.ror_gap = 2;
  LiveParams flick_7;
  flick_7.hints.flick_samples = 7;

  // Unknown keys in an object are ignored, but a surplus array element is refused: there are two
  // groups, so a third {} fails. flick_samples must be a whole number that fits; 4294967296 is
  // 2^32, one more than 32 bits can hold.
  const std::vector<LiveCase> cases = {
      {"no content pack", std::nullopt, LiveParams{}, false},
      {"live is null", pack("null"), LiveParams{}, false},
      {"one number changed", pack(R"({"alerts": {"op_lead": 12}})"), op_lead_12, false},
      {"extra keys at both levels", pack(R"({"alerts": {"op_lead": 12, "new": 1}, "more": {}})"), op_lead_12, false},
      {"groups as an array", pack(R"([{"op_lead": 8}])"), op_lead_8, false},
      {"a group as an array that stops early", pack(R"({"hints": [4, 2]})"), hints_array, false},
      {"a whole flick count", pack(R"({"hints": {"flick_samples": 7}})"), flick_7, false},
      {"a flick count with a fraction", pack(R"({"hints": {"flick_samples": 5.5}})"), LiveParams{}, true},
      {"a negative flick count", pack(R"({"hints": {"flick_samples": -1}})"), LiveParams{}, true},
      {"a flick count beyond 32 bits", pack(R"({"hints": {"flick_samples": 4294967296}})"), LiveParams{}, true},
      {"a number as text, with another number fine", pack(R"({"alerts": {"op_lead": 12}, "hints": {"band": "3"}})"),
       LiveParams{}, true},
      {"a surplus array value", pack(R"([{}, {}, {}])"), LiveParams{}, true},
      {"a group that is a number", pack(R"({"alerts": 3})"), LiveParams{}, true},
      {"a string", pack(R"("fast")"), LiveParams{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream log;
    EXPECT_EQ(params::live_params(c.live, log), c.expected);
    const std::string line = log.str();
    if (c.logged) {
      EXPECT_TRUE(line.starts_with("content pack: live thresholds cannot be read, using the built-in ones: ")) << line;
      EXPECT_TRUE(line.ends_with("\n"));
      // Exactly one line break, at the end, so the reason itself must not contain one.
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    } else {
      EXPECT_EQ(line, "");
    }
  }
}

TEST(LiveParams, ReplyForm) {
  // The text is compared exactly, so field order counts, and so does number form: 10.0 keeps its
  // fraction while the whole count flick_samples is written as 5. The order here is also the one
  // the array form follows.
  EXPECT_EQ(json::to_text(LiveParams{}),
            R"({"alerts":{"op_lead":10.0,"op_late":15.0,"fc_near":3.0,"drop_near_bt":2.0,"drop_near_t":15.0},)"
            R"("hints":{"band":3.0,"ror_gap":1.5,"plan_ror_after_tp":15.0,"ahead_after_tp":20.0,"dev_after_fc":20.0,)"
            R"("flick_window":20.0,"flick_samples":5,"flick_rise":1.0,"low_ror":2.5}})");
}

// The density matters: the case that changes only charge_dense expects another plan, so this bean
// has to count as dense.
BeanInfo washed() {
  BeanInfo bean;
  bean.name = "耶加雪菲";
  bean.process = "水洗";
  bean.density = 740;
  bean.moisture = 10.5;
  return bean;
}

// The log and the plan are checked apart, because a readable pack may change the plan or leave it
// equal without logging anything.
struct RulesCase {
  std::string label;
  std::optional<json::Value> rules;
  std::string log_prefix;  // empty: nothing logged
  bool built_in_plan;      // the plan equals the one from the built-in numbers
};

TEST(RuleNumbers, ContentPackWithFallback) {
  const FlavorTarget target{FlavorStyle::balanced, ""};
  const Plan built_in = planner::rules_plan(washed(), target, 600);

  // Every built-in step with one note changed.
  json::Value ops = json::Value::array();
  // Written out field by field, with the enum by its name, so that reading the steps back must
  // give a plan equal to the built-in one.
  for (const RuleOp& op : RuleParams::builtin_ops()) {
    ops.push_back({{"from", json::enum_name(op.from)},
                   {"t", op.t},
                   {"natural_shift", op.natural_shift},
                   {"power", op.power},
                   {"airflow", op.airflow},
                   {"note", op.note}});
  }
  // This copy is taken before the note below is changed. The two packs then differ in one text
  // only, which shows that comparing plans includes the notes.
  json::Value same_ops = {{"ops", ops}};
  ops[0]["note"] = ops[0]["note"].get<std::string>() + "（调整）";
  json::Value note_changed = {{"ops", ops}};

  // There are two ways to fall back: numbers that cannot be read, and numbers that read well but
  // give a plan that fails validation. A turning point at 200 s is the second kind.
  const std::string bad_plan = "content pack: the rule numbers give a plan that fails its checks (";
  const std::vector<RulesCase> cases = {
      {"no content pack", std::nullopt, "", true},
      {"rules is null", pack("null"), "", true},
      {"the built-in numbers written out", same_ops, "", true},
      {"one step's note differs", note_changed, "", false},
      {"a different charge", pack(R"({"charge_dense": 206})"), "", false},
      {"unreadable", pack(R"({"tp": "late"})"), "content pack: rule numbers cannot be read, using the built-in ones: ",
       true},
      {"a turning point outside 30-150 s", pack(R"({"tp": {"t": 200, "bt": 96}})"), bad_plan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream log;
    const Plan plan = params::rules_plan(washed(), target, 600, c.rules, log);
    EXPECT_EQ(plan == built_in, c.built_in_plan);
    if (c.log_prefix.empty()) {
      EXPECT_EQ(log.str(), "");
    } else {
      EXPECT_TRUE(log.str().starts_with(c.log_prefix)) << log.str();
      EXPECT_TRUE(log.str().ends_with("\n"));
    }
  }
}

TEST(RuleNumbers, FailingPackPlanNamesEveryProblem) {
  const FlavorTarget target{FlavorStyle::sweet, ""};
  // The expected problems come from the planner itself: read the numbers, build the plan, validate
  // it. The test thus follows the validator's wording instead of repeating it.
  auto numbers = planner::read_rules(json::Value::parse(R"({"tp": {"t": 200, "bt": 150}})"));
  ASSERT_TRUE(numbers) << numbers.error();
  const auto problems = planner::rules_plan_with(*numbers, washed(), target, 600).validate();
  // With a single problem the "；" between entries would not be tested.
  ASSERT_GE(problems.size(), 2u);

  std::string joined;
  for (const auto& p : problems) joined += (joined.empty() ? "" : "；") + p;
  std::ostringstream log;
  const Plan plan = params::rules_plan(washed(), target, 600, pack(R"({"tp": {"t": 200, "bt": 150}})"), log);
  EXPECT_EQ(log.str(), "content pack: the rule numbers give a plan that fails its checks (" + joined +
                           "), using the built-in ones\n");
  EXPECT_EQ(plan, planner::rules_plan(washed(), target, 600));
}

// Keys that are absent keep their defaults, while a list that is present replaces the built-in
// list whole: watch ends with one entry, not one more.
TEST(RuleNumbers, PackNumbersArePickedKeyByKey) {
  std::ostringstream log;
  const RuleParams read = params::rules(pack(R"({"charge_dense": 206, "watch": ["看一爆"]})"), log);
  RuleParams expected = RuleParams::defaults();
  expected.charge_dense = 206;
  expected.watch = {"看一爆"};
  EXPECT_EQ(read, expected);
  EXPECT_EQ(log.str(), "");
}

}  // namespace
}  // namespace zuvod
