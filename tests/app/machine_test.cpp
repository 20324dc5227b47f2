// test-label: roaster
#include "app/devices/machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zuvod {
namespace {

// NaN is unequal even to itself, so the cases that feed it in compare messages, texts or other
// results and not the NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The smallest stored profile: only the required keys.
std::string with_required(const std::string& extra = "") {
  // The raw string stops before the closing brace, so extra lands inside the object. It has to
  // bring its own leading comma, as in ,"notes":"x".
  return R"({"name":"A","capacity_g":1000,"default_batch_g":600,"device":"sim","sim_heat_bias":1.0,"ror_window":30)" +
         extra + "}";
}

// One stored text with its expected outcome. When the text reads, check looks at the resulting
// profile; when it does not, error is compared instead and check is not called.
struct ReadCase {
  std::string label;
  std::string text;
  // A "?" means the text must be refused while the wording of the error is left open.
  std::string error;  // empty: the text reads
  std::function<void(const MachineProfile&)> check = [](const MachineProfile&) {};
};

// The cases fix how tolerant the reader is. Optional keys may be missing, unknown keys are skipped
// and key names are case-sensitive, but a repeated key is an error, inside drum as well as at the
// top. Objects may also be given as arrays of values in key order: a scale array may stop early
// and take defaults for the rest, while a profile array needs all twelve values, so the one with
// eleven is refused.
TEST(MachineProfileReading, StoredTexts) {
  const std::vector<ReadCase> cases = {
      {"only the required keys", with_required(), "",
       [](const MachineProfile& p) {
         // A default-made profile supplies the expected hb and modbus, so this case need not
         // repeat their defaults.
         const MachineProfile d;
         EXPECT_EQ(p.name, "A");
         EXPECT_EQ(p.notes, "");
         EXPECT_EQ(p.hb, d.hb);
         EXPECT_EQ(p.power_scale, ControlScale{});
         EXPECT_EQ(p.airflow_scale, ControlScale{});
         EXPECT_EQ(p.drum, DrumSetting{});
         EXPECT_EQ(p.modbus, d.modbus);
       }},
      {"no sim_heat_bias",
       R"({"name":"A","capacity_g":1000,"default_batch_g":600,"device":"sim","ror_window":30})",
       "missing field `sim_heat_bias`"},
      {"no ror_window",
       R"({"name":"A","capacity_g":1000,"default_batch_g":600,"device":"sim","sim_heat_bias":1})",
       "missing field `ror_window`"},
      {"no name", R"({"capacity_g":1000,"default_batch_g":600,"device":"sim","sim_heat_bias":1,"ror_window":30})",
       "missing field `name`"},
      {"name twice", with_required(R"(,"name":"B")"), "duplicate field `name`"},
      {"a drum key twice", with_required(R"(,"drum":{"max":5,"max":6})"), "duplicate field `max`"},
      {"a scale with a unit only", with_required(R"(,"power_scale":{"unit":"W"})"), "",
       [](const MachineProfile& p) {
         EXPECT_EQ(p.power_scale.unit, "W");
         // The text gives no max, so the 100 is the default full scale.
         EXPECT_EQ(p.power_scale.max, 100);
         EXPECT_FALSE(p.power_scale.balance);
       }},
      {"a null balance", with_required(R"(,"airflow_scale":{"unit":"Pa","max":60,"balance":null})"), "",
       [](const MachineProfile& p) { EXPECT_FALSE(p.airflow_scale.balance); }},
      {"a drum with one key", with_required(R"(,"drum":{"enabled":true})"), "",
       [](const MachineProfile& p) {
         DrumSetting expected;
         expected.enabled = true;
         EXPECT_EQ(p.drum, expected);
       }},
      {"unknown keys at every level",
       with_required(R"(,"colour":"red","drum":{"size":1},"power_scale":{"x":1},"hb":{"y":2},"modbus":{"z":3})"), "",
       [](const MachineProfile& p) { EXPECT_EQ(p.drum, DrumSetting{}); }},
      {"keys differ in case", with_required(R"(,"Notes":"x")"), "",
       [](const MachineProfile& p) { EXPECT_EQ(p.notes, ""); }},
      {"a wrong type", R"({"name":"A","capacity_g":"1000","default_batch_g":600,"device":"sim","sim_heat_bias":1,"ror_window":30})",
       "?"},
      {"null for a required text", R"({"name":null,"capacity_g":1,"default_batch_g":1,"device":"sim","sim_heat_bias":1,"ror_window":30})",
       "?"},
      {"a scale as an array that stops early", with_required(R"(,"power_scale":["档",10])"), "",
       [](const MachineProfile& p) {
         EXPECT_EQ(p.power_scale.unit, "档");
         EXPECT_EQ(p.power_scale.max, 10);
         EXPECT_FALSE(p.power_scale.balance);
       }},
      {"the whole profile as an array", R"(["B",800,500,"n","hb",{},{},{},{},{},1.1,45])", "",
       [](const MachineProfile& p) {
         EXPECT_EQ(p.name, "B");
         EXPECT_EQ(p.device, "hb");
         EXPECT_EQ(p.ror_window, 45);
       }},
      {"a profile array one value short", R"(["B",800,500,"n","hb",{},{},{},{},{},1.1])", "?"},
      {"text after the value", with_required() + " x", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = MachineProfile::from_json(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the whole test, because a failed read has no profile to hand to check; the
      // cases after it then do not run.
      ASSERT_TRUE(read) << read.error();
      c.check(*read);
    } else {
      ASSERT_FALSE(read);
      if (c.error != "?") {
        EXPECT_EQ(read.error(), c.error);
      }
    }
  }
}

TEST(MachineProfileReading, ParsedValueFollowsTheSameRules) {
  // The step of 0.25 has an exact binary form, so it can be compared with plain equality. The drum
  // here has no max, which therefore comes out as the default 10.
  auto value = json::Value::parse(with_required(R"(,"drum":{"step":0.25})"));
  auto read = MachineProfile::from_value(value);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->drum.step, 0.25);
  EXPECT_EQ(read->drum.max, 10);

  // Removing the key from the parsed value must give the same message as leaving it out of the
  // text.
  value.erase("ror_window");
  auto missing = MachineProfile::from_value(value);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `ror_window`");
}

TEST(MachineProfileWriting, EveryKeyInOrderAndReadsBack) {
  MachineProfile p;
  // These values differ from the defaults. A key that got lost in writing would be filled with its
  // default on reading, and the comparison at the end would then notice.
  p.airflow_scale = ControlScale{"Pa", 60, 22.5};
  p.drum.enabled = true;
  p.notes = "双层滚筒";
  p.name = "Zed";
  const std::string text = p.to_json();
  // The search covers the string values too, so this test for compact output needs a profile whose
  // own texts hold no space.
  EXPECT_EQ(text.find(' '), std::string::npos) << text;

  // Ordered keeps the keys as they stand in the text, which the comparison with the expected
  // sequence depends on.
  const auto ordered = json::Ordered::parse(text);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "capacity_g", "default_batch_g", "notes", "device", "hb",
                                            "power_scale", "airflow_scale", "drum", "modbus", "sim_heat_bias",
                                            "ror_window"}));
  // A balance that is not set is written as null and not left out. The reader takes null as no
  // balance, so the round trip still holds.
  EXPECT_EQ(ordered["power_scale"].dump(), R"({"unit":"%","max":100.0,"balance":null})");
  EXPECT_EQ(ordered["drum"].dump(), R"({"enabled":true,"unit":"","max":10.0,"step":0.5,"usual":7.5})");

  auto back = MachineProfile::from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

// JSON has no notation for NaN or infinity. Writing null keeps the text parseable, which the parse
// below relies on.
TEST(MachineProfileWriting, NumbersThatAreNotFiniteBecomeNull) {
  MachineProfile p;
  p.sim_heat_bias = kNaN;
  p.power_scale.balance = std::numeric_limits<double>::infinity();
  const auto v = json::Value::parse(p.to_json());
  EXPECT_TRUE(v["sim_heat_bias"].is_null());
  EXPECT_TRUE(v["power_scale"]["balance"].is_null());
}

// One change to a default profile and the message the check must then give. The first case shows
// that the untouched default passes, so a failure comes from the change.
struct CheckCase {
  std::string label;
  std::function<void(MachineProfile&)> change;
  std::string message;  // empty: passes
};

// Units are counted in characters after trimming: eight Chinese characters are 24 bytes in UTF-8
// and still pass, also between two U+3000 wide spaces, while nine fail. Full scale has an upper
// limit as well, although the message names only the lower one: 100000 passes and 100000.5 does
// not. A balance must lie strictly between 0 and full scale, but the usual drum speed may equal
// either end of its range.
TEST(MachineProfileChecks, SaveChecksWithTheirMessages) {
  const std::string power = "火力的单位要填（最多 8 个字），满刻度要大于 0";
  const std::string airflow = "风门的单位要填（最多 8 个字），满刻度要大于 0";
  const std::string power_balance = "平衡火力要在 0 和满刻度之间";
  const std::string airflow_balance = "平衡风门要在 0 和满刻度之间";
  const std::string drum = "滚筒转速的最大值和每档都要大于 0，每档不能比最大值大，常用转速要在范围内，单位最多 8 个字";
  // Drum values are looked at only when the drum is enabled, so the wrapper switches it on before
  // applying the change. It captures f by value because the returned function outlives the
  // parameter.
  auto enabled_drum = [](std::function<void(DrumSetting&)> f) {
    return [f](MachineProfile& p) {
      p.drum.enabled = true;
      f(p.drum);
    };
  };
  const std::vector<CheckCase> cases = {
      {"the default profile", [](MachineProfile&) {}, ""},
      {"a unit of eight Chinese characters", [](MachineProfile& p) { p.power_scale.unit = "一二三四五六七八"; }, ""},
      {"a unit of nine Chinese characters", [](MachineProfile& p) { p.power_scale.unit = "一二三四五六七八九"; },
       power},
      {"eight characters inside wide spaces",
       [](MachineProfile& p) { p.power_scale.unit = "\u3000一二三四五六七八\u3000"; }, ""},
      {"a unit of only spaces", [](MachineProfile& p) { p.power_scale.unit = "   "; }, power},
      {"an empty airflow unit", [](MachineProfile& p) { p.airflow_scale.unit = ""; }, airflow},
      {"power is looked at first",
       [](MachineProfile& p) {
         // Both scales are wrong here, yet only the power message comes back.
         p.power_scale.max = 0;
         p.airflow_scale.max = 0;
       },
       power},
      {"full scale 100000", [](MachineProfile& p) { p.power_scale.max = 100000; }, ""},
      {"full scale 100000.5", [](MachineProfile& p) { p.power_scale.max = 100000.5; }, power},
      {"full scale 0", [](MachineProfile& p) { p.airflow_scale.max = 0; }, airflow},
      {"full scale not a number", [](MachineProfile& p) { p.power_scale.max = kNaN; }, power},
      {"balance inside", [](MachineProfile& p) { p.power_scale.balance = 99.9; }, ""},
      {"balance 0", [](MachineProfile& p) { p.power_scale.balance = 0; }, power_balance},
      {"balance at full scale", [](MachineProfile& p) { p.airflow_scale.balance = 100; }, airflow_balance},
      {"balance not a number", [](MachineProfile& p) { p.airflow_scale.balance = kNaN; }, airflow_balance},
      {"a disabled drum is not looked at",
       [](MachineProfile& p) {
         p.drum.max = 0;
         p.drum.step = -1;
       },
       ""},
      {"drum unit of only spaces", enabled_drum([](DrumSetting& d) { d.unit = "   "; }), ""},
      {"drum unit of nine characters", enabled_drum([](DrumSetting& d) { d.unit = "一二三四五六七八九"; }), drum},
      {"drum step equal to max", enabled_drum([](DrumSetting& d) { d.step = d.max; }), ""},
      {"drum step above max", enabled_drum([](DrumSetting& d) { d.step = 10.5; }), drum},
      {"drum usual equal to max", enabled_drum([](DrumSetting& d) { d.usual = d.max; }), ""},
      {"drum usual below 0", enabled_drum([](DrumSetting& d) { d.usual = -0.1; }), drum},
      {"drum usual 0", enabled_drum([](DrumSetting& d) { d.usual = 0; }), ""},
      {"drum max 0", enabled_drum([](DrumSetting& d) {
         // Step and usual drop to 0 together with max. The step is then not above max and usual is
         // in range, which leaves only the rule that max and step exceed 0 to fail.
         d.max = 0;
         d.step = 0;
         d.usual = 0;
       }),
       drum},
      {"drum step 0", enabled_drum([](DrumSetting& d) { d.step = 0; }), drum},
      {"drum usual not a number", enabled_drum([](DrumSetting& d) { d.usual = kNaN; }), drum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new profile for each case keeps one change from leaking into the next.
    MachineProfile p;
    c.change(p);
    const auto result = p.check_controls();
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

struct DescribeCase {
  ControlScale scale;
  std::string label;
  std::string key;
  std::string text;
};

// With a trimmed unit of % and a full scale of 100 the text is the short range. Any other scale
// gets the long form, with an example that converts 50 percent to the machine's reading: 50 on a
// full scale of 120 is 60, and on 7.5 it is 3.75, written as 3.8. The balance hint also shows the
// percentage when it differs from the reading, so 22.5 Pa of 60 becomes 37.5. A balance at full
// scale or one that is NaN adds no hint.
TEST(MachineProfileTexts, ScaleDescriptions) {
  const std::vector<DescribeCase> cases = {
      {ControlScale{}, "火力", "power", "火力 0-100%"},
      {ControlScale{" % ", 100, std::nullopt}, "火力", "power", "火力 0-100%"},
      {ControlScale{"%", 120, std::nullopt}, "火力", "power",
       "火力用 % 读，满刻度 120；方案里的 power 写满刻度的百分比（例如 50 就是 60 %），说明文字里提到火力时用 %"},
      {ControlScale{"档", 10, std::nullopt}, "火力", "power",
       "火力用 档 读，满刻度 10；方案里的 power 写满刻度的百分比（例如 50 就是 5 档），说明文字里提到火力时用 档"},
      {ControlScale{" 档 ", 7.5, std::nullopt}, "火力", "power",
       "火力用 档 读，满刻度 7.5；方案里的 power 写满刻度的百分比（例如 50 就是 3.8 档），说明文字里提到火力时用 档"},
      {ControlScale{"Pa", 60, 22.5}, "风门", "airflow",
       "风门用 Pa 读，满刻度 60；方案里的 airflow 写满刻度的百分比（例如 50 就是 30 Pa），说明文字里提到风门时用 Pa"
       "；这台机器的平衡风门约 22.5 Pa（airflow 37.5），风门围绕它调，没有理由不要离它太远"},
      {ControlScale{"%", 100, 40}, "风门", "airflow",
       "风门 0-100%；这台机器的平衡风门约 40%，风门围绕它调，没有理由不要离它太远"},
      {ControlScale{"%", 100, 100}, "风门", "airflow", "风门 0-100%"},
      {ControlScale{"%", 100, kNaN}, "风门", "airflow", "风门 0-100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.scale.describe(c.label, c.key), c.text);
  }
}

TEST(MachineProfileTexts, ShortNumbers) {
  // At most one decimal is kept and a trailing .0 is dropped. 22.25 is exact in binary, so it is a
  // true tie, and it must go away from zero to 22.3; rounding ties to even would give 22.2.
  // Negative zero must lose its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {100, "100"}, {5, "5"}, {22.5, "22.5"}, {37.5, "37.5"}, {22.25, "22.3"}, {-22.25, "-22.3"},
      {0.1 + 0.2, "0.3"}, {7.0000000001, "7"}, {-0.0, "0"}, {1e6, "1000000"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(machine::short_number(x), text) << x;
}

TEST(MachineProfileTexts, ControlsParagraph) {
  MachineProfile p;
  EXPECT_EQ(p.controls_text(), "火力 0-100%、风门 0-100%，烘焙师手动调节");

  // Enabling the drum adds its range and step to the paragraph, plus the request that each step of
  // ops carries a drum value. The spaces around the unit must not reach the text.
  p.drum.enabled = true;
  p.drum.unit = " rpm ";
  p.drum.max = 60;
  p.drum.step = 2.5;
  EXPECT_EQ(p.controls_text(),
            "火力 0-100%、风门 0-100%，烘焙师手动调节；滚筒转速也是手动调的变量，单位 rpm，范围 0-60，每档 2.5。"
            "ops 的每一步都要写 drum（这一步的滚筒转速，直接写机器上的读数）");

  // A unit of only spaces counts as none, so the phrase naming the unit disappears while range and
  // step stay.
  p.drum.unit = "  ";
  EXPECT_EQ(p.controls_text(),
            "火力 0-100%、风门 0-100%，烘焙师手动调节；滚筒转速也是手动调的变量，范围 0-60，每档 2.5。"
            "ops 的每一步都要写 drum（这一步的滚筒转速，直接写机器上的读数）");

  // A drum that can give no values is not asked for.
  p.drum.step = 0;
  // The drum is still enabled, but the text is the same as for a disabled one. This matches
  // fill_drum, which treats a zero step as unusable and clears the drum values.
  EXPECT_EQ(p.controls_text(), "火力 0-100%、风门 0-100%，烘焙师手动调节");
}

// Makes one op per pair of airflow and drum, 60 apart in t from 0, with power fixed at 70 so that
// a test can tell whether power was touched. Both plan tests pass a single pair and take the first
// op, so their ops all have t 0.
std::vector<PlanOp> steps(const std::vector<std::pair<double, std::optional<double>>>& airflow_and_drum) {
  std::vector<PlanOp> ops;
  double t = 0;
  for (const auto& [airflow, drum] : airflow_and_drum) {
    PlanOp op;
    op.t = t;
    op.power = 70;
    op.airflow = airflow;
    op.drum = drum;
    ops.push_back(op);
    t += 60;
  }
  return ops;
}

// Airflow is rescaled so that 50 lands on the balance point. A balance of 20 on a scale of 60 is
// 33.3 percent, so values are multiplied by 33.3 / 50 and rounded to whole numbers: 50 gives 33,
// 75 gives 50 and 100 gives 67. With a balance of 90 on 100 the factor is 1.8, so 100 would become
// 180 and -10 would become -18; they are held to 100 and 0. Without a usable balance nothing
// changes, not even by rounding, as 37.2 shows.
TEST(MachineProfilePlans, CenterAirflowOnTheBalancePoint) {
  struct Case {
    std::string label;
    ControlScale airflow;
    std::vector<double> before;
    std::vector<double> after;
  };
  const std::vector<Case> cases = {
      {"balance 20 on 0-60 Pa", {"Pa", 60, 20}, {50, 100, 0, 75}, {33, 67, 0, 50}},
      {"the result stays within 0-100", {"%", 100, 90}, {50, 100, -10}, {90, 100, 0}},
      {"no balance", {"Pa", 60, std::nullopt}, {50, 100, 0}, {50, 100, 0}},
      {"balance at full scale", {"Pa", 60, 60}, {50, 37.2}, {50, 37.2}},
      {"balance not a number", {"Pa", 60, kNaN}, {50}, {50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MachineProfile p;
    p.airflow_scale = c.airflow;
    Plan plan;
    plan.drop = {600, 210};
    for (double a : c.before) plan.ops.push_back(steps({{a, 7.5}})[0]);
    p.center_airflow(plan);
    // The loop below indexes ops by the expected size, so the sizes must agree before it starts.
    ASSERT_EQ(plan.ops.size(), c.after.size());
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(plan.ops[i].airflow, c.after[i]) << i;
      // Only airflow may move: power and drum must keep the values given by steps, and drop the
      // one set above.
      EXPECT_EQ(plan.ops[i].power, 70);
      EXPECT_EQ(plan.ops[i].drum, 7.5);
    }
    EXPECT_EQ(plan.drop, (Point{600, 210}));
  }
}

// Values are held to 0 and max and then snapped to the nearest step: 6.26 / 0.5 is 12.52, which
// rounds to 13 steps or 6.5, while 6.24 gives 12 steps or 6. An op without a value, or with NaN,
// repeats the one before it, and the first falls back to the usual speed. If usual is NaN too, the
// op stays empty until a value appears. A disabled drum or an unusable max or step clears all the
// values.
TEST(MachineProfilePlans, FillDrum) {
  using Drums = std::vector<std::optional<double>>;
  struct Case {
    std::string label;
    DrumSetting drum;
    Drums before;
    Drums after;
  };
  // The order is enabled, unit, max, step, usual. The later cases that spell out a drum each alter
  // one of these.
  const DrumSetting on{true, "", 10, 0.5, 7.5};
  const std::vector<Case> cases = {
      {"no values take the usual speed", on, {std::nullopt, std::nullopt}, {7.5, 7.5}},
      {"values snap to the step and stay within max", on, {6.26, std::nullopt, 12}, {6.5, 6.5, 10}},
      {"the carried value is the one before rounding", on, {std::nullopt, 6.24, std::nullopt}, {7.5, 6, 6}},
      {"below 0", on, {-3}, {0}},
      {"a value that is not a number repeats the previous", on, {6, kNaN}, {6, 6}},
      {"a fine step rounds to two decimals", {true, "", 10, 0.333, 7.5}, {std::nullopt}, {7.66}},
      {"disabled removes every value", {false, "", 10, 0.5, 7.5}, {6, std::nullopt, 9}, {std::nullopt, std::nullopt, std::nullopt}},
      {"a zero step is unusable", {true, "", 10, 0, 7.5}, {6, std::nullopt}, {std::nullopt, std::nullopt}},
      {"a negative max is unusable", {true, "", -1, 0.5, 7.5}, {6}, {std::nullopt}},
      {"a max that is not a number is unusable", {true, "", kNaN, 0.5, 7.5}, {6}, {std::nullopt}},
      {"a usual speed that is not a number gives nothing until a value", {true, "", 10, 0.5, kNaN},
       {std::nullopt, 5}, {std::nullopt, 5}},
      {"no steps", on, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MachineProfile p;
    p.drum = c.drum;
    std::vector<PlanOp> ops;
    for (const auto& d : c.before) ops.push_back(steps({{50, d}})[0]);
    p.fill_drum(ops);
    Drums got;
    for (const auto& op : ops) got.push_back(op.drum);
    // The comparison is exact, so the fine step shows real rounding: 7.5 / 0.333 is 22.5 steps and
    // a little more, 23 steps make 7.659, and the result must be 7.66.
    EXPECT_EQ(got, c.after);
  }
}

}  // namespace
}  // namespace zuvod
