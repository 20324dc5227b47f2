/*
 * Checks how a bean, a flavour style and a batch weight in grams turn into a plan, and how the
 * rule numbers behind that are read from JSON. rules_plan() uses the built-in numbers and
 * rules_plan_with() a given RuleParams. read_rules() supplies such a set by laying the keys it
 * finds over the built-in values. The plans come out normalised, and validate() then confirms that
 * the built-in rules stay acceptable across a grid of inputs.
 */
#include "core/planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvod {

// Readable failure output.
void PrintTo(const PlanOp& op, std::ostream* os) { *os << json::to_text(op); }
void PrintTo(const Point& p, std::ostream* os) { *os << json::to_text(p); }

namespace {

BeanInfo bean(const char* process, std::optional<double> density) {
  BeanInfo b;
  b.name = "test bean";
  b.process = process;
  b.density = density;
  b.moisture = 11;  // never used by the rules
  return b;
}

FlavorTarget aim(FlavorStyle style) { return {style, "花香、柑橘"}; }

std::vector<double> step_times(const Plan& p) {
  std::vector<double> out;
  for (const auto& op : p.ops) out.push_back(op.t);
  return out;
}

TEST(RulesPlan, WashedBalancedBeanWithoutDensity) {
  Plan p = planner::rules_plan(bean("水洗", std::nullopt), aim(FlavorStyle::balanced), 600);

  EXPECT_EQ(p.charge_temp, 198);
  EXPECT_EQ(p.tp, (Point{70, 96}));
  EXPECT_EQ(p.yellow, (Point{270, 158}));
  EXPECT_EQ(p.first_crack, (Point{500, 196}));
  EXPECT_EQ(p.drop, (Point{600, 206.5}));
  const std::vector<PlanOp> ops = {
      {0, 75, 30, std::nullopt, "入豆，前段给足能量", 0, 0, 0},
      {150, 70, 40, std::nullopt, "脱水后段，稳住 RoR", 0, 0, 0},
      {270, 60, 50, std::nullopt, "转黄，进入梅纳阶段", 0, 0, 0},
      {390, 50, 60, std::nullopt, "让 RoR 平稳下降", 0, 0, 0},
      {470, 45, 70, std::nullopt, "一爆前降火，防止冲温", 0, 0, 0},
      {540, 40, 80, std::nullopt, "发展阶段，避免 RoR 回升", 0, 0, 0},
  };
  EXPECT_EQ(p.ops, ops);
  // The text names 720 g/L, the value the rules use when a bean has no density. 1:40 is the 600 -
  // 500 = 100 s of development.
  EXPECT_EQ(p.rationale, (std::vector<std::string>{"中密度规则：入豆温 198°C（密度 720 g/L，批量 600 g）",
                                                   "目标风味「平衡」：发展 1:40，出豆 206.5°C"}));
  EXPECT_EQ(p.watch, std::vector<std::string>{"一爆前 30 秒降火，防止 RoR 回升"});
  EXPECT_EQ(p.source, "rules");
  EXPECT_FALSE(p.model.has_value());
  EXPECT_TRUE(p.applied.empty());
  EXPECT_TRUE(p.validate().empty());
}

// The charge moves 1.5°C for each 100 g away from 600 g, held between -6 and +8. 100 g would give
// -7.5 and gets 198 - 6 = 192; 1500 g would give 13.5 and gets 198 + 8 = 206. A dense bean starts
// from 204, so 1000 g gives 210.
TEST(RulesPlan, NumbersFollowBeanTargetAndBatch) {
  struct Case {
    const char* what;
    const char* process;
    std::optional<double> density;
    FlavorStyle style;
    double batch_g;
    double charge_temp;
    Point first_crack;
    Point drop;
    std::vector<double> step_times;
    std::vector<std::string> rationale;
  };
  // For natural beans the last three times move by 9, 15 and 15 s, to 399, 485 and 555.
  const std::vector<double> unshifted = {0, 150, 270, 390, 470, 540};
  // The dense limit of 735 is inclusive and tested on the unrounded value: 734.9 prints as 735 but
  // is not dense. NaN fails the test and gets the ordinary charge. The text rounds the charge with
  // halves to even, 196.5 to 196 and 199.5 to 200, while the plan keeps the half. In the first row
  // the first crack at 515 plus 85 s of development puts the drop at 600.
  const Case cases[] = {
      {"dense natural bright, large batch", "日晒", 760, FlavorStyle::bright, 1000, 210, {515, 196}, {600, 204},
       {0, 150, 270, 399, 485, 555},
       {"高密度规则：入豆温 210°C（密度 760 g/L，批量 1000 g）", "目标风味「明亮」：发展 1:25，出豆 204.0°C",
        "日晒/厌氧处理：梅纳阶段多留 15 秒，出豆温低 1°C"}},
      {"density 735 is dense", "水洗", 735, FlavorStyle::balanced, 600, 204, {500, 196}, {600, 206.5}, unshifted,
       {"高密度规则：入豆温 204°C（密度 735 g/L，批量 600 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"density 734.9 is not", "水洗", 734.9, FlavorStyle::balanced, 600, 198, {500, 196}, {600, 206.5}, unshifted,
       {"中密度规则：入豆温 198°C（密度 735 g/L，批量 600 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"a density that is not a number is not dense", "", std::numeric_limits<double>::quiet_NaN(),
       FlavorStyle::balanced, 600, 198, {500, 196}, {600, 206.5}, unshifted,
       {"中密度规则：入豆温 198°C（密度 nan g/L，批量 600 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"small batch correction stops at -6", "", 700, FlavorStyle::balanced, 100, 192, {500, 196}, {600, 206.5},
       unshifted, {"中密度规则：入豆温 192°C（密度 700 g/L，批量 100 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"large batch correction stops at +8", "", 700, FlavorStyle::balanced, 1500, 206, {500, 196}, {600, 206.5},
       unshifted, {"中密度规则：入豆温 206°C（密度 700 g/L，批量 1500 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"half degree kept in the plan, printed to even below", "", 700, FlavorStyle::balanced, 500, 196.5, {500, 196},
       {600, 206.5}, unshifted,
       {"中密度规则：入豆温 196°C（密度 700 g/L，批量 500 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"half degree printed to even above", "", 700, FlavorStyle::balanced, 700, 199.5, {500, 196}, {600, 206.5},
       unshifted, {"中密度规则：入豆温 200°C（密度 700 g/L，批量 700 g）", "目标风味「平衡」：发展 1:40，出豆 206.5°C"}},
      {"sweet washed", "水洗", 700, FlavorStyle::sweet, 600, 198, {500, 196}, {615, 208}, unshifted,
       {"中密度规则：入豆温 198°C（密度 700 g/L，批量 600 g）", "目标风味「甜感」：发展 1:55，出豆 208.0°C"}},
      {"honey process counts as natural", "Black Honey", 700, FlavorStyle::sweet, 600, 198, {515, 196}, {630, 207},
       {0, 150, 270, 399, 485, 555},
       {"中密度规则：入豆温 198°C（密度 700 g/L，批量 600 g）", "目标风味「甜感」：发展 1:55，出豆 207.0°C",
        "日晒/厌氧处理：梅纳阶段多留 15 秒，出豆温低 1°C"}},
  };
  for (const auto& c : cases) {
    Plan p = planner::rules_plan(bean(c.process, c.density), aim(c.style), c.batch_g);
    EXPECT_EQ(p.charge_temp, c.charge_temp) << c.what;
    EXPECT_EQ(p.first_crack, c.first_crack) << c.what;
    EXPECT_EQ(p.drop, c.drop) << c.what;
    EXPECT_EQ(step_times(p), c.step_times) << c.what;
    EXPECT_EQ(p.rationale, c.rationale) << c.what;
  }
}

TEST(RulesPlan, StepTimesRoundTheShiftAndAreNormalised) {
  RuleParams rules;
  rules.natural_maillard_extra = 5;
  // A step's time is its anchor plus its offset plus its share of the 5 extra seconds. The yellow
  // anchor stays at 270, but the step's own share still counts: 270 - 10.4 + 5 = 264.6, rounded to
  // 265. The first crack has already moved to 505, so -303 lands on 202, where 200 plus 1.5 also
  // rounds to; the step later in the list wins.
  rules.ops = {
      {RuleAnchor::charge, 100, 0.5, 50, 50, "2.5 s shift rounds up"},
      {RuleAnchor::yellow, -10.4, 1, 120, -5, "yellow anchor never shifts"},
      {RuleAnchor::charge, 200, 0.3, 50, 50, "1.5 s shift rounds up"},
      {RuleAnchor::first_crack, -303, 0, 50, 50, "merges with the one above"},
      {RuleAnchor::charge, -20, 0, 60, 60, "before charge moves to 0"},
  };
  Plan p = planner::rules_plan_with(rules, bean("natural", 700), aim(FlavorStyle::balanced), 600);
  ASSERT_EQ(p.first_crack.t, 505);
  const std::vector<PlanOp> ops = {
      {0, 60, 60, std::nullopt, "before charge moves to 0", 0, 0, 0},
      {103, 50, 50, std::nullopt, "2.5 s shift rounds up", 0, 0, 0},
      {202, 50, 50, std::nullopt, "merges with the one above", 0, 0, 0},
      {265, 100, 0, std::nullopt, "yellow anchor never shifts", 0, 0, 0},
  };
  EXPECT_EQ(p.ops, ops);
  // The rationale shows the rule numbers as they are, before normalising.
  EXPECT_EQ(p.rationale.back(), "日晒/厌氧处理：梅纳阶段多留 5 秒，出豆温低 1°C");
}

// Even 0 g and 50000 g pass, because the limited batch correction keeps the charge between 198 - 6
// = 192 and 204 + 8 = 212, well inside 150–260.
TEST(RulesPlan, AllTheBuiltInPlansAreAcceptable) {
  for (const char* process : {"水洗", "日晒"})
    for (std::optional<double> density : {std::optional<double>{}, std::optional<double>{650}, std::optional<double>{800}})
      for (FlavorStyle style : {FlavorStyle::bright, FlavorStyle::balanced, FlavorStyle::sweet})
        for (double batch : {0.0, 300.0, 600.0, 1200.0, 50000.0}) {
          Plan p = planner::rules_plan(bean(process, density), aim(style), batch);
          EXPECT_EQ(p.validate(), std::vector<std::string>{})
              << process << " " << density.value_or(-1) << " " << static_cast<int>(style) << " " << batch;
        }
}

// ---- content-pack rule numbers ------------------------------------------------------

Result<RuleParams> read(const char* text) {
  auto doc = json::parse(text);
  if (!doc) return err(doc.error());
  return planner::read_rules(doc->value);
}

TEST(RuleParamsRead, KeysLeftOutKeepTheirBuiltInValues) {
  auto only_threshold = read(R"({"dense_from":700,"unknown":{"x":1}})");
  ASSERT_TRUE(only_threshold.ok()) << only_threshold.error();
  RuleParams expected;
  expected.dense_from = 700;
  EXPECT_EQ(*only_threshold, expected);
  EXPECT_NE(*only_threshold, RuleParams::defaults());

  // Both beans count as 720 g/L, which is above the new limit of 700, so the charge is 204 and not
  // 198.
  for (std::optional<double> density : {std::optional<double>{720}, std::optional<double>{}}) {
    Plan p = planner::rules_plan_with(*only_threshold, bean("水洗", density), aim(FlavorStyle::balanced), 600);
    EXPECT_EQ(p.charge_temp, 204) << "a bean of 720 g/L or without density now counts as dense";
  }

  auto empty = read("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, RuleParams::defaults());
  auto empty_array = read("[]");
  ASSERT_TRUE(empty_array.ok());
  EXPECT_EQ(*empty_array, RuleParams::defaults());
}

TEST(RuleParamsRead, APresentKeyReplacesTheWholeField) {
  // The three steps replace the built-in list; nothing is merged. Keys missing inside a step
  // become charge, 0 or an empty text, not the values of the built-in step in that place. The
  // unknown note in sweet is skipped.
  auto r = read(R"({"ops":[{"t":30},["yellow",5,0.5,60,40,"y"],{"from":{"first_crack":null},"power":1}],
                    "watch":[],"tp":[60,90],"sweet":{"drop_bt":210,"dev":120,"note":"ignored"},"charge_dense":205})");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<RuleOp> ops = {
      {RuleAnchor::charge, 30, 0, 0, 0, ""},
      {RuleAnchor::yellow, 5, 0.5, 60, 40, "y"},
      {RuleAnchor::first_crack, 0, 0, 1, 0, ""},
  };
  EXPECT_EQ(r->ops, ops);
  EXPECT_TRUE(r->watch.empty());
  EXPECT_EQ(r->tp, (Point{60, 90}));
  EXPECT_EQ(r->sweet, (StyleRule{120, 210}));
  EXPECT_EQ(r->charge_dense, 205);
  EXPECT_EQ(r->bright, RuleParams::defaults().bright);

  // In the array form the position decides: the first two places are bright and balanced, and
  // fields past the end keep their defaults.
  auto as_array = read(R"([[80,200],[90,201]])");
  ASSERT_TRUE(as_array.ok()) << as_array.error();
  EXPECT_EQ(as_array->bright, (StyleRule{80, 200}));
  EXPECT_EQ(as_array->balanced, (StyleRule{90, 201}));
  EXPECT_EQ(as_array->sweet, RuleParams::defaults().sweet);
  EXPECT_EQ(as_array->ops, RuleParams::builtin_ops());

  // The reader accepts an empty step list; the problem shows only when validate() looks at the
  // plan made from it.
  auto no_steps = read(R"({"ops":[]})");
  ASSERT_TRUE(no_steps.ok());
  Plan p = planner::rules_plan_with(*no_steps, bean("", 700), aim(FlavorStyle::bright), 600);
  EXPECT_TRUE(p.ops.empty());
  EXPECT_EQ(p.validate(), std::vector<std::string>{"缺少火力/风门操作"});
}

TEST(RuleParamsRead, RefusesTheWholeValueOnAnyFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Once bright or tp is present its inner fields are required, so a half-filled one is refused,
  // not completed from the defaults. The 19 nulls are reported as a wrong length, not as wrong
  // types. A lone charge_batch_min of 9 fails because it is compared with the built-in maximum of
  // 8.
  const Case cases[] = {
      {R"({"bright":{"dev":80}})", "missing field `drop_bt`"},
      {R"({"bright":[80]})", "invalid length 1, expected struct StyleRule with 2 elements"},
      {R"({"tp":{"t":60}})", "missing field `bt`"},
      {R"({"dense_from":null})", "invalid type: null, expected f64"},
      {R"({"dense_from":"700"})", "invalid type: string \"700\", expected f64"},
      {R"({"ops":[{"from":"Yellow"}]})", "unknown variant `Yellow`, expected one of `charge`, `yellow`, `first_crack`"},
      {R"({"ops":[{"from":3}]})", "invalid type: integer `3`, expected enum RuleAnchor"},
      {R"({"ops":[["charge",0,0,0,0,"",1]]})", "invalid length 7, expected struct RuleOp with 6 elements"},
      {R"({"ops":[{"note":null}]})", "invalid type: null, expected a string"},
      {R"({"watch":"look"})", "invalid type: string \"look\", expected a sequence"},
      {R"({"watch":[1]})", "invalid type: integer `1`, expected a string"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 19, expected struct RuleParams with 18 elements"},
      {R"("rules")", "invalid type: string \"rules\", expected struct RuleParams"},
      {R"({"charge_batch_min":9})", "invalid value: charge_batch_min 9 must be a number not above charge_batch_max 8"},
      {R"({"charge_batch_min":0,"charge_batch_max":-1})",
       "invalid value: charge_batch_min 0 must be a number not above charge_batch_max -1"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // An in-memory value can hold a NaN that JSON text cannot.
  json::Value nan_bound = {{"charge_batch_max", std::numeric_limits<double>::quiet_NaN()}};
  // A check written as minimum > maximum is false for NaN and would let this bound through.
  EXPECT_FALSE(planner::read_rules(nan_bound).ok());
  EXPECT_TRUE(read(R"({"charge_batch_min":3,"charge_batch_max":3})").ok()) << "an equal minimum and maximum is fine";
}

TEST(RuleParamsRead, ComparesNumbersNumerically) {
  RuleParams a;
  RuleParams b;
  EXPECT_EQ(a, b);
  b.ops[3].natural_shift = 0.6000000001;
  EXPECT_NE(a, b);
  RuleParams c;
  c.tp.bt = std::numeric_limits<double>::quiet_NaN();
  // c is compared with itself, so equality must not take a shortcut when both sides are the same
  // object.
  EXPECT_NE(c, c) << "a NaN never equals anything";
  RuleParams d;
  d.watch.push_back("more");
  EXPECT_NE(a, d);
}

}  // namespace
}  // namespace zuvod
