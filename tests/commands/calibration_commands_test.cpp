// The calibration commands through the dispatcher, on a real SQLite file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/bindings.h"
#include "app/commands/calibration.h"
#include "app/dispatch.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/app_fixture.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/roasts.h"
#include "plan_fixture.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using commands_testing::base_plan;
using app_testing::Harness;
using json::Value;

// Max and step are filled in even when the drum is disabled, so a case built with false shows that
// the enabled flag alone removes the drum.
MachineProfile with_drum(bool enabled, double max = 10, double step = 0.5) {
  MachineProfile m;
  m.drum.enabled = enabled;
  m.drum.max = max;
  m.drum.step = step;
  return m;
}

// Tests seed the store directly through the store functions, send the command through the
// dispatcher, then read the store again, so they check what was written as well as what was
// answered. GoogleTest builds a new fixture for every test, so settings, beans and roasts don't
// leak from one test to the next.
class CalibrationCommandsTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members exist, so the commands are bound to a finished
  // dispatcher before a test can call one.
  CalibrationCommandsTest() : state(h.publish()) { commands::bind_calibration(d); }

  // Hands out the locked store by value. The tests use it only as a temporary, which ends with its
  // statement, so it is gone before the next command runs. Keeping it in a named variable would
  // hold it across later calls.
  auto db() { return state.db.lock(); }

  // ASSERT_TRUE needs a void function and returns only from this helper, so the calling test
  // carries on after a failed write. The helpers that return a value use EXPECT for the same
  // reason.
  void store_machine(const MachineProfile& m) { ASSERT_TRUE(db()->put_setting("machine", m.to_json())); }

  std::string new_bean(const CalibrationState& cal = {}) {
    auto bean = beans::save_bean(*db(), std::nullopt, BeanInfo{"Yirga", "ET", "水洗", "", "", 800, 10, ""});
    EXPECT_TRUE(bean);
    // The calibration is written in a separate step, and only when it differs from the default, so
    // a plain new_bean() keeps whatever save_bean stored.
    if (cal != CalibrationState{}) {
      EXPECT_TRUE(beans::set_bean_calibration(*db(), bean->id, cal));
    }
    return bean->id;
  }

  // The same plan is passed for both plan arguments, so version 1 starts without corrections and a
  // later difference between plan and base_plan comes from adoption.
  PlanRecord first_version(const std::string& bean, const Plan& base = base_plan()) {
    auto rec = plans::insert_plan(*db(), bean, FlavorTarget{}, 500, base, base, "规则方案");
    EXPECT_TRUE(rec) << rec.error().display();
    return *rec;
  }

  // A finished roast that followed `version` (or only carries `plan`).
  std::string roast(std::int64_t number, std::optional<std::string> bean, const std::optional<PlanRecord>& version,
                    std::optional<Plan> plan = std::nullopt, std::optional<double> batch = 500,
                    std::optional<FlavorTarget> flavor = FlavorTarget{}) {
    // The id is derived from the number, which lets tests query "roast-12" directly. Numbers must
    // therefore differ within one test.
    RoastRecord r;
    r.id = fmt::format("roast-{}", number);
    r.number = number;
    r.bean_id = std::move(bean);
    // The remainder keeps the day between 01 and 28, which is valid in every month: roast 12 gets
    // day 13, and roast 28 wraps to day 01.
    r.created_at = fmt::format("2024-05-{:02}T08:00:00Z", number % 28 + 1);
    r.batch_g = batch;
    r.flavor = std::move(flavor);
    // A version supplies both the plan id and a copy of its plan, and the separate plan argument
    // is then ignored. Without a version the id stays unset, and the roast has a plan only if one
    // was passed.
    if (version) {
      r.plan_id = version->id;
      r.plan = version->plan;
    } else {
      r.plan = std::move(plan);
    }
    EXPECT_TRUE(roasts::insert_roast(*db(), r));
    return r.id;
  }

  // Checks only that the command name was handled. Whether the answer is a success or a refusal is
  // left to ok() and refused().
  shell::Answer call(const std::string& name, const std::string& args) {
    auto got = deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    return got.answer;
  }
  // On a failure it returns a null value instead of parsing the error as a result, so the message
  // printed by EXPECT_TRUE is the one to read.
  Value ok(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? Value::parse(a.json) : Value();
  }
  // An error arrives as a JSON string, so it is parsed to get the plain message that the tests
  // compare. An unexpected success gives an empty string.
  std::string refused(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.ok ? "" : Value::parse(a.json).get<std::string>();
  }

  // The changes argument is pasted between the array brackets: pass one object, several joined by
  // commas, or an empty string for no changes. Doubled braces are fmt's escape for literal ones.
  // Raw text lets a test leave out fields such as ai_delta.
  static std::string proposal(const std::string& changes, const std::string& state = "proposed") {
    return fmt::format(R"({{"state":"{}","diagnosis":"偏快","effects":[],"changes":[{}],"deferred":[],"notes":[]}})",
                       state, changes);
  }
  static std::string args(const std::string& roast_id, const std::string& proposal) {
    return fmt::format(R"({{"roastId":"{}","proposal":{}}})", roast_id, proposal);
  }

  // The outer dereference assumes the read itself succeeded. The optional that remains is empty
  // when the key has no stored value, which tells "not written" apart from "written as {}".
  std::optional<std::string> setting(const std::string& key) { return *db()->get_setting(key); }
  CalibrationState bean_cal(const std::string& id) { return beans::get_bean(*db(), id)->calibration; }
  // Returns the first column of the first row as text. With an empty result at() throws, so the
  // test fails instead of reading past the end.
  std::string cell(const std::string& sql) { return store_testing::rows(*db(), sql).at(0).at(0); }

  // Declaration order matters here: state is initialised from h.publish() and d from h.app, so h
  // must be constructed first, and it is destroyed last.
  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

// ---- cal_kinds ----

TEST_F(CalibrationCommandsTest, KindsFollowTheScreenOrderAndTheMachinesDrum) {
  struct Case {
    const char* name;
    MachineProfile machine;
    // Eleven rows are expected without a drum and twelve with one. The drum row is added at the
    // end, so the positions of the others don't shift.
    std::size_t rows;
    // With a maximum of 10 the step limit is 2.0, while for maxima of 1.5 and 1 the limit equals
    // the maximum itself.
    std::optional<double> drum_step;  // max_step of the last row when it is drum
  } cases[] = {
      {"no drum", with_drum(false), 11, std::nullopt},
      {"drum 10 / 0.5", with_drum(true, 10, 0.5), 12, 2.0},
      {"drum 1.5 / 0.5", with_drum(true, 1.5, 0.5), 12, 1.5},
      {"drum 1 / 0.5", with_drum(true, 1, 0.5), 12, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_machine(c.machine);
    auto rows = ok("cal_kinds", fmt::format(R"({{"plan":{}}})", json::to_text(base_plan())));
    // ASSERT stops the test on a wrong count, because the lines below index up to row 11.
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows[0]["kind"], "dev_time");
    EXPECT_EQ(rows[1]["kind"], "drop_temp");
    EXPECT_EQ(rows[10]["kind"], "airflow_dev");
    if (c.drum_step) {
      EXPECT_EQ(rows[11]["kind"], "drum");
      EXPECT_EQ(rows[11]["max_step"], *c.drum_step);
      EXPECT_EQ(rows[11]["unit"], "drum");
    }
  }
}

// Compares raw text, not parsed values, because the order of keys is part of what is checked and a
// parsed comparison would not show it. Numbers are pinned as 90.0 rather than 90 in the same way.
TEST_F(CalibrationCommandsTest, AKindRowCarriesItsPlanValueLimitAndScopeInKeyOrder) {
  auto a = call("cal_kinds", fmt::format(R"({{"plan":{}}})", json::to_text(base_plan())));
  ASSERT_TRUE(a.ok) << a.json;
  // dev_time = 570 − 480; power_dev is the step in force at first crack.
  EXPECT_NE(a.json.find(R"({"kind":"dev_time","label":"发展时间","unit":"s","current":90.0,"max_step":45.0,)"
                        R"("is_target":true,"default_scope":"bean"})"),
            std::string::npos)
      << a.json;
  EXPECT_NE(a.json.find(R"({"kind":"power_dev","label":"一爆前后火力","unit":"%","current":95.0,"max_step":15.0,)"
                        R"("is_target":false,"default_scope":"machine"})"),
            std::string::npos)
      << a.json;

  // With no steps in the plan there is no control value in force, and control rows must then
  // report 0.0 rather than null. The drum is enabled so that its row is covered too. Target rows
  // are skipped because the plan still has its times and temperatures.
  Plan bare = base_plan();
  bare.ops.clear();
  store_machine(with_drum(true));
  auto rows = ok("cal_kinds", fmt::format(R"({{"plan":{}}})", json::to_text(bare)));
  for (const auto& row : rows)
    if (!row["is_target"].get<bool>()) {
      EXPECT_EQ(row["current"], 0.0) << row["kind"];
    }
}

TEST_F(CalibrationCommandsTest, AnUnreadableMachineProfileFailsEveryCommandThatNeedsIt) {
  // An empty object is valid JSON but lacks the required name, so reading it as a profile fails.
  ASSERT_TRUE(db()->put_setting("machine", "{}"));
  auto bean = new_bean();
  auto id = roast(1, bean, first_version(bean));
  EXPECT_EQ(refused("cal_kinds", fmt::format(R"({{"plan":{}}})", json::to_text(base_plan()))),
            "数据格式错误：missing field `name`");
  // The roast exists and the change list is empty, so the refusal can only come from the profile:
  // it is read even when there is nothing to limit.
  EXPECT_EQ(refused("save_calibration", args(id, proposal(""))), "数据格式错误：missing field `name`");
}

// ---- save_calibration ----

TEST_F(CalibrationCommandsTest, SavedChangesAreBroughtWithinTheMachinesLimits) {
  // Controls: power_dev stands at 95, so adding 12 would give 107, and the change is cut to 5 to
  // end at 100; the "from" of 0 that was sent is replaced by 95. A drum change of 1.3 becomes 1.0,
  // and it is dropped when the machine has no drum.
  struct Case {
    const char* name;
    MachineProfile machine;
    // The origin is worked out after limiting, by comparing delta with ai_delta. A request for 10
    // cut to 8 no longer matches the AI's 10 and becomes human_edited, and 4 against 5 does too,
    // although "ai" was sent. Setting 5 back to 5 restores "ai". Without an ai_delta there is
    // nothing to compare, so human_added stays.
    std::string change;
    std::optional<Value> expected;  // none: the change is dropped
  } cases[] = {
      {"target bounded", with_drum(false), R"({"id":"a","kind":"charge_temp","delta":10,"ai_delta":10})",
       Value{{"delta", 8.0}, {"from", 200.0}, {"origin", "human_edited"}}},
      {"target to halves", with_drum(false), R"({"id":"a","kind":"charge_temp","delta":3.3,"ai_delta":3.3})",
       Value{{"delta", 3.5}, {"origin", "human_edited"}}},
      {"control kept within 100", with_drum(false),
       R"({"id":"a","kind":"power_dev","scope":"machine","delta":12,"from":0})",
       Value{{"delta", 5.0}, {"from", 95.0}, {"origin", "ai"}}},
      {"drum in whole steps", with_drum(true, 10, 0.5), R"({"id":"a","kind":"drum","scope":"machine","delta":1.3})",
       Value{{"delta", 1.0}}},
      {"drum without a drum", with_drum(false), R"({"id":"a","kind":"drum","scope":"machine","delta":1})",
       std::nullopt},
      {"target filed under the bean", with_drum(false),
       R"({"id":"a","kind":"drop_temp","scope":"machine","delta":2,"ai_delta":2})",
       Value{{"scope", "bean"}, {"origin", "ai"}}},
      {"edited away from the AI", with_drum(false),
       R"({"id":"a","kind":"power_drying","delta":4,"ai_delta":5,"origin":"ai"})", Value{{"origin", "human_edited"}}},
      {"set back to the AI", with_drum(false),
       R"({"id":"a","kind":"power_drying","delta":5,"ai_delta":5,"origin":"human_edited"})",
       Value{{"origin", "ai"}}},
      {"added by hand", with_drum(false), R"({"id":"a","kind":"power_drying","delta":7,"origin":"human_added"})",
       Value{{"origin", "human_added"}, {"delta", 7.0}}},
  };
  // One roast serves all the cases, each save replacing the one before. That works because the
  // saved state stays "proposed"; an adopted proposal would block the next save.
  auto bean = new_bean();
  auto id = roast(12, bean, first_version(bean));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_machine(c.machine);
    // The state is sent empty on purpose; the reply must still say "proposed".
    auto reply = ok("save_calibration", args(id, proposal(c.change, "")));
    EXPECT_EQ(reply["state"], "proposed");
    // The reply goes through CalProposal and back before the comparison, so both sides have the
    // form that the type writes.
    EXPECT_EQ(Value::parse(cell("SELECT calibration FROM roasts WHERE id='roast-12'")), json::to_value(
        *json::from_value<CalProposal>(reply)));
    if (!c.expected) {
      EXPECT_TRUE(reply["changes"].empty());
      continue;
    }
    ASSERT_EQ(reply["changes"].size(), 1u);
    // Only the fields named in the case are compared, so a case can leave the rest of the change
    // unstated.
    for (const auto& [k, v] : c.expected->items()) EXPECT_EQ(reply["changes"][0][k], v) << k;
  }
}

TEST_F(CalibrationCommandsTest, DeferredChangesAreNormalisedToo) {
  auto bean = new_bean();
  auto id = roast(3, bean, first_version(bean));
  auto p = Value::parse(proposal(""));
  // proposal() always writes an empty deferred list, so the entry is added to the parsed value.
  // Its drop_temp change of 9 must come back as 4.0.
  p["deferred"] = Value::array({Value{{"id", "x"}, {"kind", "drop_temp"}, {"delta", 9}, {"ai_delta", 9}}});
  auto reply = ok("save_calibration", args(id, p.dump()));
  EXPECT_EQ(reply["deferred"][0]["delta"], 4.0);
}

TEST_F(CalibrationCommandsTest, AnAdoptedProposalIsNeverSavedAgain) {
  auto bean = new_bean();
  auto id = roast(5, bean, first_version(bean));
  const std::string change = R"({"id":"a","kind":"power_drying","scope":"bean","delta":5,"ai_delta":5})";

  // Sent as adopted: refused before the store is touched.
  EXPECT_EQ(refused("save_calibration", args(id, proposal(change, "adopted"))), "已采纳的校准不能再改");
  EXPECT_EQ(cell("SELECT calibration IS NULL FROM roasts WHERE id='roast-5'"), "1");

  // Stored as adopted: a late autosave of the old "proposed" copy is refused too.
  ok("adopt_calibration", args(id, proposal(change)));
  // The column is kept as text, so the later comparison would catch even a rewrite that only
  // changed its formatting.
  const std::string adopted = cell("SELECT calibration FROM roasts WHERE id='roast-5'");
  EXPECT_EQ(refused("save_calibration", args(id, proposal(change))), "已采纳的校准不能再改");
  EXPECT_EQ(cell("SELECT calibration FROM roasts WHERE id='roast-5'"), adopted);

  EXPECT_EQ(refused("adopt_calibration", args(id, proposal(change))), "这一锅的校准已经采纳过了");
  // Two plans are the first version and the one from the single successful adoption. A third would
  // mean that the refused attempt had still inserted a plan.
  EXPECT_EQ(cell("SELECT COUNT(*) FROM plans"), "2");
}

TEST_F(CalibrationCommandsTest, ArgumentsAreReadByTheirCamelCaseKeys) {
  auto bean = new_bean();
  auto id = roast(2, bean, first_version(bean));
  // The snake_case key must not be accepted as an alias, and the error has to name the key that
  // was expected.
  auto text = refused("save_calibration", fmt::format(R"({{"roast_id":"{}","proposal":{}}})", id, proposal("")));
  EXPECT_NE(text.find("roastId"), std::string::npos) << text;
  // A proposal without its required keys is refused by its reader.
  text = refused("save_calibration", fmt::format(R"({{"roastId":"{}","proposal":{{"state":""}}}})", id));
  EXPECT_NE(text.find("missing field `diagnosis`"), std::string::npos) << text;
  EXPECT_EQ(refused("save_calibration", args("nope", proposal(""))), "找不到炉次");
}

// ---- adopt_calibration ----

TEST_F(CalibrationCommandsTest, AdoptionStoresTargetsAsValuesAndOffsetsWithinThirty) {
  // The stored 28 plus the adopted 5 would be 33, so the offset ends at the bound of 30.
  ASSERT_TRUE(db()->put_setting("machine_offsets", R"({"power_drying":28})"));
  auto bean = new_bean();
  auto v1 = first_version(bean);
  auto id = roast(12, bean, v1);
  const std::string changes =
      R"({"id":"a","kind":"power_drying","scope":"machine","delta":5,"ai_delta":5},)"
      R"({"id":"b","kind":"charge_temp","scope":"bean","delta":3,"ai_delta":3},)"
      R"({"id":"c","kind":"airflow_dev","scope":"bean","delta":4,"enabled":false},)"
      R"({"id":"d","kind":"power_dev","scope":"bean","delta":0})";
  // Only the first two changes count: c is disabled and d is zero. That is why the note speaks of
  // two items and the bean gets no offsets.
  auto result = ok("adopt_calibration", args(id, proposal(changes)));

  EXPECT_EQ(setting("machine_offsets"), R"({"power_drying":30.0})");
  auto cal = bean_cal(bean);
  // A target is stored as the value to reach, 200 + 3 = 203, not as the difference of 3.
  EXPECT_EQ(cal.targets, (CalMap{{CalKind::charge_temp, 203}}));
  EXPECT_TRUE(cal.bean_offsets.empty());  // disabled and zero changes are not adopted
  // Machine offsets are kept in the machine_offsets setting, which all beans share, so the bean's
  // own copy stays empty.
  EXPECT_TRUE(cal.machine_offsets.empty());
  // The style comes from the roast's flavor and is recorded together with the targets, since they
  // hold for that style only.
  EXPECT_EQ(cal.flavor, FlavorStyle::balanced);

  const auto& next = result["next_plan"];
  EXPECT_EQ(next["version"], 2);
  EXPECT_EQ(next["note"], "采纳 #12 的校准（2 项）");
  EXPECT_EQ(next["batch_g"], 500.0);
  // The base plan is carried over unchanged; the corrections appear only in "plan".
  EXPECT_EQ(*json::from_value<Plan>(next["base_plan"]), v1.base_plan);
  EXPECT_EQ(next["plan"]["charge_temp"], 203.0);
  // The sum is 110, and the plan value stops at 100.
  EXPECT_EQ(next["plan"]["ops"][0]["power"], 100.0);  // 80 + 30 machine offset

  const auto& p = result["proposal"];
  EXPECT_EQ(p["state"], "adopted");
  EXPECT_EQ(p["next_plan_id"], next["id"]);
  EXPECT_TRUE(p["adopted_at"].is_string());
  EXPECT_EQ(Value::parse(cell("SELECT calibration FROM roasts WHERE id='roast-12'"))["next_plan_id"], next["id"]);
}

TEST_F(CalibrationCommandsTest, StoredOffsetsOutsideTheRangeAreBoundedBeforeAdding) {
  ASSERT_TRUE(db()->put_setting("machine_offsets", R"({"airflow_drying":-55,"power_dev":45})"));
  CalibrationState stored;
  stored.bean_offsets = {{CalKind::power_maillard, 80}};
  auto bean = new_bean(stored);
  auto id = roast(4, bean, first_version(bean));
  ok("adopt_calibration",
     args(id, proposal(R"({"id":"a","kind":"power_dev","scope":"machine","delta":-5},)"
                       R"({"id":"b","kind":"power_maillard","scope":"bean","delta":-10})")));
  // Bounding comes before adding: 45 becomes 30, and minus 5 gives 25. Adding first would give 40
  // and then 30. airflow_drying is also pulled from -55 to -30, though no change touched it.
  EXPECT_EQ(setting("machine_offsets"), R"({"power_dev":25.0,"airflow_drying":-30.0})");
  // The bean's offsets follow the same order: 80 becomes 30, and minus 10 gives 20.
  EXPECT_EQ(bean_cal(bean).bean_offsets, (CalMap{{CalKind::power_maillard, 20}}));
}

TEST_F(CalibrationCommandsTest, EachAdoptionAppliesTheCorrectionsAfreshToTheBasePlan) {
  auto bean = new_bean();
  auto v1 = first_version(bean);
  auto first = ok("adopt_calibration",
                  args(roast(1, bean, v1), proposal(R"({"id":"a","kind":"power_drying","scope":"bean","delta":5},)"
                                                    R"({"id":"b","kind":"charge_temp","delta":3})")));
  // The record from the reply is passed to the second roast as the plan it followed, so that roast
  // holds the already corrected values of 85 and 203.
  auto v2 = *json::from_value<PlanRecord>(first["next_plan"]);
  EXPECT_EQ(v2.plan.ops[0].power, 85);
  EXPECT_EQ(v2.plan.charge_temp, 203);

  // The second roast followed the calibrated version 2.
  auto second = ok("adopt_calibration",
                   args(roast(2, bean, v2), proposal(R"({"id":"a","kind":"power_drying","scope":"bean","delta":3},)"
                                                     R"({"id":"b","kind":"charge_temp","delta":2})")));
  auto v3 = *json::from_value<PlanRecord>(second["next_plan"]);
  EXPECT_EQ(v3.version, 3);
  EXPECT_EQ(v3.base_plan, v1.base_plan);
  EXPECT_EQ(v3.plan.ops[0].power, 88);      // 80 + 5 + 3, not 80 + 5 + 5 + 3
  EXPECT_EQ(v3.plan.charge_temp, 205);      // 203 + 2 as an absolute target
  EXPECT_EQ(bean_cal(bean).bean_offsets, (CalMap{{CalKind::power_drying, 8}}));
}

TEST_F(CalibrationCommandsTest, AFailedWriteLeavesEverythingAsItWasAndARetryAddsOnce) {
  ASSERT_TRUE(db()->put_setting("machine_offsets", R"({"power_drying":10})"));
  auto bean = new_bean();
  auto id = roast(7, bean, first_version(bean));
  const std::string args_text =
      args(id, proposal(R"({"id":"a","kind":"power_drying","scope":"machine","delta":5},)"
                        R"({"id":"b","kind":"power_dev","scope":"bean","delta":-5},)"
                        R"({"id":"c","kind":"drop_temp","delta":2})"));
  // Joining both columns lets one comparison cover the calibration and its update time. The query
  // needs no filter because the test has a single bean.
  const auto before_bean = cell("SELECT calibration || updated_at FROM beans");
  // In SQLite, RAISE(FAIL) stops the statement but does not undo earlier ones, so the checks below
  // depend on the command leaving no partial writes behind.
  store_testing::run_sql(*db(), "CREATE TRIGGER no_plans BEFORE INSERT ON plans BEGIN SELECT RAISE(FAIL, 'disk full'); END");

  EXPECT_EQ(refused("adopt_calibration", args_text), "数据库错误：disk full");
  // The text still reads 10, not 10.0, so the setting was not even rewritten with an equal value.
  EXPECT_EQ(setting("machine_offsets"), R"({"power_drying":10})");
  EXPECT_EQ(cell("SELECT calibration || updated_at FROM beans"), before_bean);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM plans"), "1");
  EXPECT_EQ(cell("SELECT calibration IS NULL FROM roasts"), "1");

  store_testing::run_sql(*db(), "DROP TRIGGER no_plans");
  ok("adopt_calibration", args_text);
  // 10 + 5 = 15. A result of 20 would mean that the failed attempt had already added its 5.
  EXPECT_EQ(setting("machine_offsets"), R"({"power_drying":15.0})");
  EXPECT_EQ(bean_cal(bean).bean_offsets, (CalMap{{CalKind::power_dev, -5}}));
  EXPECT_EQ(cell("SELECT COUNT(*) FROM plans"), "2");
}

TEST_F(CalibrationCommandsTest, AdoptionRefusalsWriteNothing) {
  auto bean = new_bean();
  auto v1 = first_version(bean);
  struct Case {
    const char* name;
    std::string roast_id;
    std::string message;
  } cases[] = {
      {"unknown roast", "nope", "找不到炉次"},
      {"no bean", roast(1, std::nullopt, v1), "这一锅没有关联豆子"},
      {"no plan", roast(2, bean, std::nullopt), "这一锅没有方案"},
      {"archived bean", "", "找不到豆子"},
  };
  auto gone = new_bean();
  // This id is filled in afterwards because the roast needs a second bean, which is archived only
  // once its plan and roast are stored.
  cases[3].roast_id = roast(3, gone, first_version(gone));
  store_testing::run_sql(*db(), fmt::format("UPDATE beans SET archived=1 WHERE id='{}'", gone));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused("adopt_calibration",
                      args(c.roast_id, proposal(R"({"id":"a","kind":"power_drying","scope":"machine","delta":5})"))),
              c.message);
  }
  // The change has machine scope, so an adoption that wrote before checking would have created
  // this setting.
  EXPECT_EQ(setting("machine_offsets"), std::nullopt);
  // These are the two first versions inserted by the test itself, one for each bean.
  EXPECT_EQ(cell("SELECT COUNT(*) FROM plans"), "2");
  EXPECT_EQ(cell("SELECT COUNT(*) FROM roasts WHERE calibration IS NOT NULL"), "0");
}

TEST_F(CalibrationCommandsTest, ARoastWithOnlyItsOwnPlanIsTheBaseWithTheDefaultBatch) {
  auto bean = new_bean();
  // Neither a version nor a batch weight is given: the weight falls back to 600, and the new plan
  // is version 1 because the bean has none stored yet.
  auto id = roast(9, bean, std::nullopt, base_plan(), std::nullopt);
  auto result = ok("adopt_calibration", args(id, proposal(R"({"id":"a","kind":"dev_time","delta":10})")));
  EXPECT_EQ(result["next_plan"]["batch_g"], 600.0);
  EXPECT_EQ(result["next_plan"]["version"], 1);
  EXPECT_EQ(result["next_plan"]["plan"]["drop"]["t"], 580.0);  // first crack 480 + 100
}

TEST_F(CalibrationCommandsTest, TargetsLearnedForAnotherStyleDoNotCarryOver) {
  CalibrationState sweet;
  sweet.flavor = FlavorStyle::sweet;
  // If these targets were applied, the drop would move to 480 + 120 = 600 seconds and 210 degrees.
  // The expected 570 and 206 are the plan's own values.
  sweet.targets = {{CalKind::dev_time, 120}, {CalKind::drop_temp, 210}};
  auto bean = new_bean(sweet);
  auto id = roast(6, bean, first_version(bean), std::nullopt, 500, FlavorTarget{FlavorStyle::bright, "花香"});
  auto result =
      ok("adopt_calibration", args(id, proposal(R"({"id":"a","kind":"power_dev","scope":"bean","delta":-5})")));
  const auto& plan = result["next_plan"]["plan"];
  EXPECT_EQ(plan["drop"]["t"], 570.0);
  EXPECT_EQ(plan["drop"]["bt"], 206.0);
  // The first version was stored with the default flavor, so "bright" shows that the new plan
  // takes its goal from the roast.
  EXPECT_EQ(result["next_plan"]["flavor"]["style"], "bright");
  // The bean keeps what it learned for sweet.
  EXPECT_EQ(bean_cal(bean).targets, sweet.targets);
  EXPECT_EQ(bean_cal(bean).flavor, FlavorStyle::sweet);
}

// ---- resets ----

TEST_F(CalibrationCommandsTest, ResetsEmptyTheBeanOrTheMachineOnly) {
  ASSERT_TRUE(db()->put_setting("machine_offsets", R"({"power_drying":12})"));
  CalibrationState cal;
  cal.flavor = FlavorStyle::sweet;
  cal.targets = {{CalKind::charge_temp, 205}};
  cal.bean_offsets = {{CalKind::airflow_dev, 10}};
  auto bean = new_bean(cal);

  EXPECT_TRUE(ok("reset_bean_calibration", fmt::format(R"({{"id":"{}"}})", bean)).is_null());
  // A reset writes a complete empty state, not NULL.
  EXPECT_EQ(cell("SELECT calibration FROM beans"),
            R"({"flavor":null,"targets":{},"bean_offsets":{},"machine_offsets":{}})");
  EXPECT_EQ(setting("machine_offsets"), R"({"power_drying":12})");
  // Resetting an id that doesn't exist is accepted as a success.
  ok("reset_bean_calibration", R"({"id":"unknown"})");

  // Adopting after the reset starts the bean from empty and adds to the machine.
  auto id = roast(8, bean, first_version(bean));
  ok("adopt_calibration", args(id, proposal(R"({"id":"a","kind":"power_drying","scope":"machine","delta":3})")));
  // A change with machine scope leaves the bean's state at its default, flavor included, because
  // no target was adopted.
  EXPECT_EQ(bean_cal(bean), CalibrationState{});
  EXPECT_EQ(setting("machine_offsets"), R"({"power_drying":15.0})");

  EXPECT_TRUE(ok("reset_machine_offsets", "{}").is_null());
  // The setting is emptied, not removed, so it reads as "{}" rather than as absent.
  EXPECT_EQ(setting("machine_offsets"), "{}");
}

}  // namespace
}  // namespace zuvod
