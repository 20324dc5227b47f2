/*
 * Tests a roasting plan as a value: which problems validate() lists, what normalize() changes, and
 * how plans, beans and flavour targets go to and from JSON. Plan rows start from acceptable_plan()
 * and alter a few values, so the expected problems come from that change alone. normalize() can
 * drop or round away what validate() would refuse, so the order of the two calls changes the
 * verdict. Messages and JSON are compared in full, so new wording, key order or number format in
 * the core code shows up here.
 */
#include "core/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/bean.h"

namespace zuvod {

// Readable failure output.
void PrintTo(const PlanOp& op, std::ostream* os) { *os << json::to_text(op); }
// googletest finds these printers by argument-dependent lookup, which would miss them inside the
// unnamed namespace below.
void PrintTo(const Point& p, std::ostream* os) { *os << json::to_text(p); }

namespace {

// NaN fails every ordered comparison, so a check that only asks whether a value is too low or too
// high would let it pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the baseline that validate() accepts. The gaps are 170, 200 and 100 s, temperatures rise
// from 95 to 205, and development is 550 - 450 = 100 s. Rows rely on the values they leave alone,
// so a new number here can alter many expected lists.
Plan acceptable_plan() {
  Plan p;
  p.charge_temp = 200;
  p.tp = {80, 95};
  p.yellow = {250, 150};
  p.first_crack = {450, 195};
  p.drop = {550, 205};
  p.ops = {{0, 70, 30, std::nullopt, "start", 0, 0, 0}, {300, 50, 60, std::nullopt, "", 0, 0, 0}};
  return p;
}

using Change = std::function<void(Plan&)>;

// ---- validation -------------------------------------------------------------

TEST(PlanValidate, ListsEveryProblemInCheckOrder) {
  struct Case {
    const char* what;
    Change change;
    std::vector<std::string> problems;
  };
  // Several rows sit close to a limit. With tp.t at 80, yellow.t = 100 leaves exactly 20 s and
  // fails, while 100.5 passes. first_crack.t = 200 breaks the order and also stretches development
  // to 550 - 200 = 350 s, hence two messages. drop.t = 470.5 leaves 20.5 s, enough for the gap but
  // too short for development. 139.95 is stored slightly below that value and so prints as 139.9.
  const Case cases[] = {
      {"acceptable", [](Plan&) {}, {}},
      {"NaN milestone hides all other problems",
       [](Plan& p) {
         // Three faults but one message: a non-finite milestone ends the checks, since later
         // comparisons with it would mean nothing.
         p.tp.bt = kNaN;
         p.charge_temp = 300;
         p.ops.clear();
       },
       {"关键点里有非数字的值"}},
      {"infinite drop time", [](Plan& p) { p.drop.t = INFINITY; }, {"关键点里有非数字的值"}},
      {"charge and drop temperature, charge first",
       [](Plan& p) {
         p.charge_temp = 270;
         p.drop.bt = 250;
       },
       {"入豆温 270.0°C 超出合理范围 150–260°C", "出豆温度 250.0°C 超出合理范围 185–240°C"}},
      {"turning point time shown in shortest form",
       [](Plan& p) { p.tp.t = 25; },
       {"回温点时间 25s 超出合理范围 30–150s"}},
      {"fractional turning point time", [](Plan& p) { p.tp.t = 12.5; }, {"回温点时间 12.5s 超出合理范围 30–150s"}},
      {"turning point temperature", [](Plan& p) { p.tp.bt = 131; }, {"回温点温度 131.0°C 超出合理范围 60–130°C"}},
      {"turning point not below charge",
       [](Plan& p) {
         // 130 is the upper end for tp.bt and 150 the lower end for the charge, so two values in
         // range always pass the below-charge rule. Its message can only appear together with a
         // range message, as in the next row.
         p.charge_temp = 150;
         p.tp.bt = 130;
         p.yellow.bt = 150;
       },
       {}},
      {"turning point equal to charge",
       [](Plan& p) {
         // One value breaks three rules: 150 is above 130, is not below the charge of 150, and is
         // not below yellow.bt, which is 150 in the baseline.
         p.charge_temp = 150;
         p.tp.bt = 150;
       },
       {"回温点温度 150.0°C 超出合理范围 60–130°C", "回温点温度必须低于入豆温",
        "温度必须逐点升高：回温点 < 转黄 < 一爆 < 出豆"}},
      {"gap of exactly 20 s fails", [](Plan& p) { p.yellow.t = 100; },
       {"时间顺序必须是 回温点 < 转黄 < 一爆 < 出豆，且相邻至少间隔 20 秒"}},
      {"gap of 20.5 s passes", [](Plan& p) { p.yellow.t = 100.5; }, {}},
      {"gap of 21 s passes", [](Plan& p) { p.yellow.t = 101; }, {}},
      {"milestones out of order",
       [](Plan& p) { p.first_crack.t = 200; },
       {"时间顺序必须是 回温点 < 转黄 < 一爆 < 出豆，且相邻至少间隔 20 秒",
        "发展时间 350s 超出合理范围 30–300s"}},
      {"equal neighbouring temperatures", [](Plan& p) { p.drop.bt = 195; },
       {"温度必须逐点升高：回温点 < 转黄 < 一爆 < 出豆"}},
      {"yellowing temperature", [](Plan& p) { p.yellow.bt = 139.95; },
       {"转黄温度 139.9°C 超出合理范围 140–175°C"}},
      {"first crack temperature", [](Plan& p) { p.first_crack.bt = 179; },
       {"一爆温度 179.0°C 超出合理范围 180–210°C"}},
      {"total time in seconds", [](Plan& p) { p.drop.t = 1250; },
       {"总时长 1250s 超出合理范围 5–20 分钟", "发展时间 800s 超出合理范围 30–300s"}},
      {"development too short", [](Plan& p) { p.drop.t = 470.5; },
       {"发展时间 20.5s 超出合理范围 30–300s"}},
      {"empty steps skip the step checks",
       [](Plan& p) {
         p.ops.clear();
       },
       {"缺少火力/风门操作"}},
      {"first step at 1 s passes", [](Plan& p) { p.ops[0].t = 1; }, {}},
      {"first step later than 1 s", [](Plan& p) { p.ops[0].t = 1.5; }, {"第一条操作必须在 0 秒（入豆时）"}},
      {"first step in list order, not in time order",
       [](Plan& p) { std::swap(p.ops[0], p.ops[1]); },
       {"第一条操作必须在 0 秒（入豆时）"}},
      {"power and airflow out of range reported once",
       [](Plan& p) {
         // Bad values in two different steps still give a single message, because the check
         // answers for the whole list.
         p.ops[0].power = 101;
         p.ops[1].airflow = -1;
       },
       {"火力和风门必须在 0–100% 之间"}},
      {"power not a number", [](Plan& p) { p.ops[1].power = kNaN; }, {"火力和风门必须在 0–100% 之间"}},
      {"drum and adjust fields are not range-checked",
       [](Plan& p) {
         p.ops[1].drum = -40;
         p.ops[1].power_adjust = 500;
       },
       {}},
  };
  for (const auto& c : cases) {
    Plan p = acceptable_plan();
    c.change(p);
    EXPECT_EQ(p.validate(), c.problems) << c.what;
  }
}

TEST(PlanValidate, RangesIncludeBothEnds) {
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"charge 150", [](Plan& p) { p.charge_temp = 150; }},
      {"charge 260", [](Plan& p) { p.charge_temp = 260; }},
      {"turning point at 30 s", [](Plan& p) { p.tp.t = 30; }},
      {"turning point at 150 s", [](Plan& p) { p.tp.t = 150; }},
      {"total 300 s",
       [](Plan& p) {
         // A total of 300 s needs the earlier milestones moved too: 80, 150, 250 and 300 keep gaps
         // of 70, 100 and 50 s, and 50 s of development is within 30–300.
         p.yellow.t = 150;
         p.first_crack.t = 250;
         p.drop.t = 300;
       }},
      {"total 1200 s",
       [](Plan& p) {
         // Moving first_crack to 900 makes development 300 s, exactly its upper limit; left at 450
         // it would be 750 s and fail.
         p.first_crack.t = 900;
         p.drop.t = 1200;
       }},
      {"development 30 s", [](Plan& p) { p.drop.t = 480; }},
      {"development 300 s", [](Plan& p) { p.drop.t = 750; }},
      {"power and airflow at 0 and 100",
       [](Plan& p) {
         p.ops[0].power = 100;
         p.ops[0].airflow = 0;
       }},
  };
  for (const auto& c : cases) {
    Plan p = acceptable_plan();
    c.change(p);
    EXPECT_EQ(p.validate(), std::vector<std::string>{}) << c.what;
  }
}

// ---- normalisation -----------------------------------------------------------

struct StepIn {
  double t, power, airflow;
  std::optional<double> drum;
  const char* note;
};

std::vector<PlanOp> steps(std::initializer_list<StepIn> in) {
  std::vector<PlanOp> out;
  for (const auto& s : in) out.push_back({s.t, s.power, s.airflow, s.drum, s.note, 0, 0, 0});
  return out;
}

TEST(PlanNormalize, TidiesTheSteps) {
  struct Case {
    const char* what;
    std::vector<PlanOp> in;
    std::vector<PlanOp> out;
  };
  // 54.5 becomes 55 and 49.4 becomes 49, while -5 s moves to 0 and a power of 120 to 100. A
  // negative or NaN drum is emptied but its step stays. When 60 and 60.4 meet on second 60, the
  // later step wins with all its fields, so its empty drum is not filled with the other's 6. The
  // signed zeros are equal as numbers, but -0 is placed first, so "positive" counts as the later
  // step and survives.
  const Case cases[] = {
      {"same second keeps the later step whole",
       steps({{0, 70, 30, 5, "a"}, {60, 50, 40, 6, "first"}, {60.4, 55, 45, std::nullopt, "second"}}),
       steps({{0, 70, 30, 5, "a"}, {60, 55, 45, std::nullopt, "second"}})},
      {"values pulled into range and rounded",
       steps({{-5, 120, -3, std::nullopt, "x"}, {30, 54.5, 49.4, std::nullopt, "y"}}),
       steps({{0, 100, 0, std::nullopt, "x"}, {30, 55, 49, std::nullopt, "y"}})},
      {"drum kept only when finite and not negative",
       steps({{0, 1, 1, -1, ""}, {10, 1, 1, kNaN, ""}, {20, 1, 1, 7.25, ""}, {30, 1, 1, 0, ""}}),
       steps({{0, 1, 1, std::nullopt, ""}, {10, 1, 1, std::nullopt, ""}, {20, 1, 1, 7.3, ""}, {30, 1, 1, 0, ""}})},
      {"unusable steps dropped with their notes",
       steps({{0, 70, 30, std::nullopt, "keep"}, {10, kNaN, 30, std::nullopt, "nan power"},
              {20, 70, INFINITY, std::nullopt, "inf airflow"}, {kNaN, 70, 30, std::nullopt, "nan time"}}),
       steps({{0, 70, 30, std::nullopt, "keep"}})},
      {"sorted by time, equal times in input order",
       steps({{100, 1, 1, std::nullopt, "b"}, {0, 2, 2, std::nullopt, "a"}, {100, 3, 3, std::nullopt, "c"},
              {50, 4, 4, std::nullopt, "m"}}),
       steps({{0, 2, 2, std::nullopt, "a"}, {50, 4, 4, std::nullopt, "m"}, {100, 3, 3, std::nullopt, "c"}})},
      {"-0 sorts before +0",
       steps({{0.0, 1, 1, std::nullopt, "positive"}, {-0.0, 2, 2, std::nullopt, "negative"}}),
       steps({{0, 1, 1, std::nullopt, "positive"}})},
      {"steps that round onto one second merge",
       steps({{60.6, 1, 1, std::nullopt, "early"}, {61.4, 2, 2, std::nullopt, "late"}, {0.4, 3, 3, std::nullopt, "z"}}),
       steps({{0, 3, 3, std::nullopt, "z"}, {61, 2, 2, std::nullopt, "late"}})},
  };
  for (const auto& c : cases) {
    Plan p = acceptable_plan();
    p.ops = c.in;
    p.normalize();
    EXPECT_EQ(p.ops, c.out) << c.what;
    // Equality treats -0 and 0 as the same, so the comparison above cannot notice a negative zero
    // in the time.
    for (const auto& op : p.ops) EXPECT_FALSE(std::signbit(op.t)) << c.what;
  }
}

// Milestone times go to whole seconds and temperatures to one decimal, with halves away from zero:
// 54.5 becomes 55, -0.5 becomes -1 and 203.25 becomes 203.3. Unlike step times, milestone times
// are not raised to 0. Non-finite milestones stay as they are, which leaves them for validate() to
// report.
TEST(PlanNormalize, KeepsAdjustFieldsAndRoundsMilestones) {
  Plan p = acceptable_plan();
  p.charge_temp = 203.25;
  p.tp = {54.5, 92.04};
  p.yellow = {-0.5, 150.05};
  p.first_crack = {460.49, kNaN};
  p.drop.t = INFINITY;
  // Rounding to whole numbers would change all three of these, so they prove that the adjust
  // fields pass through untouched.
  p.ops[1].power_adjust = 2.5;
  p.ops[1].airflow_adjust = -3.25;
  p.ops[1].drum_adjust = 0.05;
  p.rationale = {"r"};
  p.watch = {"w"};
  p.source = "ai";
  p.model = "m";
  p.applied = {"x"};
  Plan before = p;

  p.normalize();

  EXPECT_EQ(p.charge_temp, 203.3);
  EXPECT_EQ(p.tp, (Point{55, 92}));
  EXPECT_EQ(p.yellow.t, -1);
  EXPECT_EQ(p.yellow.bt, 150.1);
  EXPECT_EQ(p.first_crack.t, 460);
  EXPECT_TRUE(std::isnan(p.first_crack.bt));
  EXPECT_EQ(p.drop.t, INFINITY);
  EXPECT_EQ(p.ops[1].power_adjust, 2.5);
  EXPECT_EQ(p.ops[1].airflow_adjust, -3.25);
  EXPECT_EQ(p.ops[1].drum_adjust, 0.05);
  EXPECT_EQ(p.rationale, before.rationale);
  EXPECT_EQ(p.watch, before.watch);
  EXPECT_EQ(p.source, before.source);
  EXPECT_EQ(p.model, before.model);
  EXPECT_EQ(p.applied, before.applied);
}

// validate() accepts a first step up to 1 s, and it sees the rounded time: 1.4 becomes 1 and
// passes, 1.5 becomes 2 and fails, -20 becomes 0 and passes.
TEST(PlanNormalize, ThenValidateSeesRoundedTimes) {
  struct Case {
    double first_step_t;
    bool accepted;
  };
  for (const Case c : {Case{1.4, true}, Case{1.5, false}, Case{-20, true}}) {
    Plan p = acceptable_plan();
    p.ops[0].t = c.first_step_t;
    p.normalize();
    EXPECT_EQ(p.validate().empty(), c.accepted) << c.first_step_t;
  }
  // Without normalising, a NaN power is a range problem; normalising drops the step.
  Plan p = acceptable_plan();
  p.ops[1].power = kNaN;
  EXPECT_EQ(p.validate(), std::vector<std::string>{"火力和风门必须在 0–100% 之间"});
  p.normalize();
  EXPECT_EQ(p.ops.size(), 1u);
  EXPECT_TRUE(p.validate().empty());
}

TEST(PlanNormalize, IsIdempotent) {
  Plan p = acceptable_plan();
  p.ops = steps({{12.7, 33.3, 66.6, 3.14, "a"}, {-1, 101, 50, -2, "b"}, {12.2, 20, 20, std::nullopt, "c"}});
  p.charge_temp = 201.26;
  p.normalize();
  Plan once = p;
  p.normalize();
  EXPECT_EQ(p, once);
}

// ---- JSON form ---------------------------------------------------------------

TEST(PlanJson, WritesKeysInOrderAndLeavesOutWhatIsAbsent) {
  PlanOp plain{60, 55, 40, std::nullopt, "", 0, 0, 0};
  EXPECT_EQ(json::to_text(plain), R"({"t":60.0,"power":55.0,"airflow":40.0,"note":""})");

  // The -0.0 for airflow_adjust counts as zero and is left out like the zeros of the plain step,
  // while 2 and -1.5 are written.
  PlanOp calibrated{60.5, 55, 40, 7.5, "n", 2, -0.0, -1.5};
  EXPECT_EQ(json::to_text(calibrated),
            R"({"t":60.5,"power":55.0,"airflow":40.0,"drum":7.5,"note":"n","power_adjust":2.0,"drum_adjust":-1.5})");

  Plan p = acceptable_plan();
  p.ops = {plain};
  EXPECT_EQ(json::to_text(p),
            R"({"charge_temp":200.0,"tp":{"t":80.0,"bt":95.0},"yellow":{"t":250.0,"bt":150.0},)"
            R"("first_crack":{"t":450.0,"bt":195.0},"drop":{"t":550.0,"bt":205.0},)"
            R"("ops":[{"t":60.0,"power":55.0,"airflow":40.0,"note":""}],"rationale":[],"watch":[],"source":"","applied":[]})");
  // The model key appears only once it is set. to_text() writes keys in a fixed order of its own,
  // while to_value() with dump() sorts them by name, so equal plans give two different texts.
  p.model = "fast";
  EXPECT_EQ(json::dump(json::to_value(p)),
            R"({"applied":[],"charge_temp":200.0,"drop":{"bt":205.0,"t":550.0},"first_crack":{"bt":195.0,"t":450.0},)"
            R"("model":"fast","ops":[{"airflow":40.0,"note":"","power":55.0,"t":60.0}],"rationale":[],"source":"",)"
            R"("tp":{"bt":95.0,"t":80.0},"watch":[],"yellow":{"bt":150.0,"t":250.0}})");
}

TEST(PlanJson, RoundTripsAFullPlan) {
  Plan p = acceptable_plan();
  // The optional drum and all adjust fields get values that are written; one left out would come
  // back as its default and hide a loss.
  p.ops[1] = {300.25, 50, 60, 8.5, "降火", 1.5, -2, 0.5};
  p.rationale = {"一", "二"};
  p.watch = {"看"};
  p.source = "ai";
  p.model = "m-1";
  p.applied = {"入豆温 +2°C"};
  auto text = json::to_text(p);
  auto back = json::from_text<Plan>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
  auto from_value = json::from_value<Plan>(json::to_value(p));
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*from_value, p);
}

TEST(PlanJson, ReadsDefaultsAndAlternativeForms) {
  // Mixes the accepted forms: yellow is an array in t, bt order, and first_crack has its keys
  // reversed.
  const char* base_keys =
      R"("charge_temp":200,"tp":{"t":80,"bt":95},"yellow":[250,150],"first_crack":{"bt":195,"t":450},"drop":{"t":550,"bt":205})";
  struct Case {
    std::string text;
    const char* written;
  };
  const char* minimal =
      R"({"charge_temp":200.0,"tp":{"t":80.0,"bt":95.0},"yellow":{"t":250.0,"bt":150.0},"first_crack":{"t":450.0,"bt":195.0},)"
      R"("drop":{"t":550.0,"bt":205.0},"ops":[{"t":0.0,"power":70.0,"airflow":30.0,"note":""}],"rationale":[],"watch":[],"source":"","applied":[]})";
  // A step may stop after airflow and a plan array after ops, since the fields behind them have
  // defaults. A null model or drum reads as absent, and the unknown key comment is skipped.
  const Case cases[] = {
      {std::string("{") + base_keys + R"(,"ops":[{"t":0,"power":70,"airflow":30}]})", minimal},
      {std::string("{") + base_keys + R"(,"ops":[[0,70,30]],"model":null,"comment":"ignored"})", minimal},
      {std::string("{") + base_keys + R"(,"ops":[[0,70,30,null,"",0,0,0]],"source":""})", minimal},
      {R"([200,[80,95],[250,150],[450,195],[550,205],[[0,70,30]]])", minimal},
      {R"([200,[80,95],[250,150],[450,195],[550,205],[{"t":0,"power":70,"airflow":30,"drum":4}],["r"],["w"],"ai","m",["a"]])",
       R"({"charge_temp":200.0,"tp":{"t":80.0,"bt":95.0},"yellow":{"t":250.0,"bt":150.0},"first_crack":{"t":450.0,"bt":195.0},)"
       R"("drop":{"t":550.0,"bt":205.0},"ops":[{"t":0.0,"power":70.0,"airflow":30.0,"drum":4.0,"note":""}],"rationale":["r"],"watch":["w"],"source":"ai","model":"m","applied":["a"]})"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Plan>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(json::to_text(*r), c.written) << c.text;
  }
}

TEST(PlanJson, RefusesWithTheReadersMessage) {
  const std::string milestones =
      R"("charge_temp":200,"tp":{"t":80,"bt":95},"yellow":{"t":250,"bt":150},"first_crack":{"t":450,"bt":195},"drop":{"t":550,"bt":205})";
  struct Case {
    std::string text;
    std::string message;
  };
  // An array is refused when it ends before a required field as well as when it is too long, and
  // the message names the full count: plan arrays of 5 and 12 both report 11, although 6 would be
  // enough. A null source is refused, while a null model reads as absent.
  const Case cases[] = {
      {"{" + milestones + "}", "missing field `ops`"},
      {"{" + milestones + R"(,"ops":[],"ops":[]})", "duplicate field `ops`"},
      {"{" + milestones + R"(,"ops":[{"t":0,"power":70}]})", "missing field `airflow`"},
      {"{" + milestones + R"(,"ops":[{"t":0,"t":1,"power":70,"airflow":1}]})", "duplicate field `t`"},
      {"{" + milestones + R"(,"ops":[{"t":null,"power":70,"airflow":1}]})", "invalid type: null, expected f64"},
      {"{" + milestones + R"(,"ops":[{"t":"0","power":70,"airflow":1}]})", "invalid type: string \"0\", expected f64"},
      {"{" + milestones + R"(,"ops":[],"source":null})", "invalid type: null, expected a string"},
      {R"({"charge_temp":200,"tp":{"t":80},"yellow":[1,2],"first_crack":[1,2],"drop":[1,2],"ops":[]})",
       "missing field `bt`"},
      {R"([200,[80,95],[250,150],[450,195],[550,205]])", "invalid length 5, expected struct Plan with 11 elements"},
      {R"([200,[80,95],[250,150],[450,195],[550,205],[],[],[],"","",[],1])",
       "invalid length 12, expected struct Plan with 11 elements"},
      {R"([200,[80,95],[250,150],[450,195],[550,205],[[0,70]]])", "invalid length 2, expected struct PlanOp with 8 elements"},
      {R"([200,[80],[250,150],[450,195],[550,205],[]])", "invalid length 1, expected struct Point with 2 elements"},
      {R"("plan")", "invalid type: string \"plan\", expected struct Plan"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Plan>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// NaN is written as null, and null is not accepted as a number on the way back, so such a plan can
// be written but not read again.
TEST(PlanJson, NonFiniteNumbersDoNotReadBack) {
  Plan p = acceptable_plan();
  p.drop.bt = kNaN;
  auto text = json::to_text(p);
  EXPECT_NE(text.find(R"("drop":{"t":550.0,"bt":null})"), std::string::npos) << text;
  EXPECT_FALSE(json::from_text<Plan>(text).ok());
}

// ---- bean description and flavour target ---------------------------------------

TEST(BeanInfo, NaturalProcessesAreRecognised) {
  struct Case {
    const char* process;
    bool natural;
  };
  // Parts of the text match and ASCII case is ignored, so semi-natural counts, and 厌氧水洗 counts
  // although it contains 水洗. In the last row C4 B0 is İ in UTF-8, which must not fold to a plain
  // i. The literal is split there because the following C is a hex digit and would be drawn into
  // the escape.
  const Case cases[] = {
      {"日晒", true},        {"蜜处理", true},       {"厌氧水洗", true},    {"HONEY", true},
      {"Black Honey", true}, {"semi-natural", true}, {"Anaerobic", true},   {"水洗", false},
      {"washed", false},     {"", false},            {"NATURAL", true},     {"ANAEROB\xC4\xB0" "C", false},
  };
  for (const auto& c : cases) {
    BeanInfo bean;
    bean.name = "x";
    bean.process = c.process;
    EXPECT_EQ(bean.is_natural(), c.natural) << c.process;
  }
  // Processing words stand in the other text fields while process itself is 水洗, so the answer must
  // be false.
  BeanInfo elsewhere{"honey", "natural", "水洗", "蜜", "厌氧", std::nullopt, std::nullopt, "日晒"};
  EXPECT_FALSE(elsewhere.is_natural()) << "only the process counts";
}

TEST(BeanInfo, ReadsAndWritesItsJsonForm) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Only name is required, in the array form too. Unlike the drum of a step, an empty density or
  // moisture is written as null, not left out.
  const Case cases[] = {
      {R"({"name":"耶加"})",
       R"({"name":"耶加","origin":"","process":"","variety":"","altitude":"","density":null,"moisture":null,"notes":""})"},
      {R"({"density":null,"name":"a","extra":{"x":[1]},"moisture":10})",
       R"({"name":"a","origin":"","process":"","variety":"","altitude":"","density":null,"moisture":10.0,"notes":""})"},
      {R"(["a","埃塞","日晒","74110","1900-2100",760,10.5,"n"])",
       R"({"name":"a","origin":"埃塞","process":"日晒","variety":"74110","altitude":"1900-2100","density":760.0,"moisture":10.5,"notes":"n"})"},
      {R"(["a"])",
       R"({"name":"a","origin":"","process":"","variety":"","altitude":"","density":null,"moisture":null,"notes":""})"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<BeanInfo>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(json::to_text(*r), c.written) << c.text;
  }
  // Non-finite numbers become null here too, but a bean can read that null back as an empty value.
  BeanInfo odd{"b", "", "", "", "", kNaN, INFINITY, ""};
  EXPECT_EQ(json::dump(json::to_value(odd)),
            R"({"altitude":"","density":null,"moisture":null,"name":"b","notes":"","origin":"","process":"","variety":""})");
}

TEST(BeanInfo, RefusesWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An optional number may be null but not a string; a text field may be left out but not null.
  const Case cases[] = {
      {R"({"origin":"x"})", "missing field `name`"},
      {R"({"name":"a","density":"760"})", "invalid type: string \"760\", expected f64"},
      {R"({"name":"a","origin":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"([])", "invalid length 0, expected struct BeanInfo with 8 elements"},
      {R"(["a","","","","",null,null,"",1])", "invalid length 9, expected struct BeanInfo with 8 elements"},
      {R"(null)", "invalid type: null, expected struct BeanInfo"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<BeanInfo>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(FlavorTarget, ReadsItsJsonForm) {
  struct Case {
    const char* text;
    const char* result;  // written form, or the failure message
    bool ok;
  };
  // A style is its lower-case name, or a map with that name as its single key and null as the
  // value. Any other value, a second key or a capital letter is refused.
  const Case cases[] = {
      {R"({"style":"bright"})", R"({"style":"bright","notes":""})", true},
      {R"({"notes":"花香","style":{"sweet":null}})", R"({"style":"sweet","notes":"花香"})", true},
      {R"(["balanced","焦糖"])", R"({"style":"balanced","notes":"焦糖"})", true},
      {R"(["sweet"])", R"({"style":"sweet","notes":""})", true},
      {R"({"notes":"x"})", "missing field `style`", false},
      {R"({"style":"Sweet"})", "unknown variant `Sweet`, expected one of `bright`, `balanced`, `sweet`", false},
      {R"({"style":{"sweet":1}})", "invalid type: map, expected enum FlavorStyle", false},
      {R"({"style":{"sweet":null,"bright":null}})", "invalid type: map, expected enum FlavorStyle", false},
      {R"({"style":"sweet","notes":null})", "invalid type: null, expected a string", false},
      {R"([])", "invalid length 0, expected struct FlavorTarget with 2 elements", false},
      {R"(["sweet","",1])", "invalid length 3, expected struct FlavorTarget with 2 elements", false},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<FlavorTarget>(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? json::to_text(*r) : r.error(), c.result) << c.text;
  }
}

}  // namespace
}  // namespace zuvod
