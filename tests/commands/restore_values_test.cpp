// test-label: store
// A restore takes a backup only when every value in it is one our program
// writes. Each shape that would fail a later read is refused through the
// restore command, naming its table and column (or setting), before any
// safety copy, and the store stays as it was; a backup at the edges of what
// our program writes, or from an older store, restores, and afterwards every
// page reads, a roast is dropped and saved, and the stock moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/data.h"
#include "app/commands/roast.h"
#include "app/planning/calibration_kinds.h"
#include "app/store/ai_log.h"
#include "app/store/backup.h"
#include "app/store/plans.h"
#include "app/store/stock.h"
#include "core/planner.h"
#include "data_fixture.h"

namespace zuvod {
namespace {

using data_testing::DataTest;
using json::Value;
namespace fs = std::filesystem;

// A test fills the store, backs it up, alters a copy with SQL and restores that copy through the
// command. every_page_reads and store_goes_on then show whether the store can still be read and
// written.
class RestoreValues : public DataTest {
 protected:
  // The page reads and the roast steps below span all these groups, so a command called there
  // needs its group bound here first.
  RestoreValues() {
    commands::bind_app(d);
    commands::bind_roast(d);
    commands::bind_beans(d);
    commands::bind_plans(d);
    commands::bind_calibration(d);
    commands::bind_analysis(d);
    commands::bind_notes(d);
    commands::bind_advisor(d);
    commands::bind_stock(d);
    commands::keep_roasts(h.app);
  }

  // A store as the program fills it: a bean with a plan and a lot, a roast
  // dropped on that plan and put into roasted stock, an AI call, and every
  // setting read strictly, each written by its own writer.
  void fill_store() {
    // The order follows the ids: the plan needs the bean, the roast needs the plan, and the
    // roasted stock needs the roast. A failed ASSERT leaves only this helper, not the test that
    // called it.
    const std::string bean = add_bean("Kenya AA");
    const FlavorTarget flavor{FlavorStyle::balanced, ""};
    BeanInfo info;
    info.name = "Kenya AA";
    const Plan rules = planner::rules_plan(info, flavor, 500);
    // The same planner result is handed over twice, so the base plan and the plan to roast are
    // equal.
    auto plan = plans::insert_plan(*state.db.lock(), bean, flavor, 500, rules, rules, "规则方案");
    ASSERT_TRUE(plan) << plan.error().display();
    ok("add_lot", fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-03-01","price_per_kg":80}},"receivedG":5000}})",
                              bean));
    const std::string roast = drop_a_roast(plan->id);
    ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":430}})", roast));
    MachineProfile machine;
    machine.name = "Drum";
    ok("save_machine", fmt::format(R"({{"machine":{}}})", machine.to_json()));
    ok("save_ai_settings", R"({"settings":{"base_url":"https://gateway.example","model":"m"}})");
    ok("advisor_set_prefs", R"({"leadDays":21,"autoBrief":false})");
    ASSERT_TRUE(planning::put_machine_offsets(*state.db.lock(), CalMap{{CalKind::power_drying, 1.5}}));
    ASSERT_TRUE(ai_log::log_ai_call(*state.db.lock(), "plan", "m", true, 1200, 300, 900, std::nullopt, std::nullopt));
  }

  // A roast on the plan, dropped and saved; its id.
  std::string drop_a_roast(const std::string& plan_id) {
    return drop_roast(fmt::format(R"({{"planId":"{}"}})", plan_id));
  }

  // Every read the pages make at their start, on what the store holds now.
  void every_page_reads(const std::string& what) {
    SCOPED_TRACE(what);
    // Archived beans are passed over, and the lowest rowid makes the choice the same on each run.
    const std::string bean = first("SELECT id FROM beans WHERE archived=0 ORDER BY rowid LIMIT 1");
    const std::string plan = first("SELECT id FROM plans ORDER BY rowid LIMIT 1");
    ok("app_info");
    ok("live_params");
    ok("roast_snapshot");
    ok("list_beans");
    ok("stock_overview");
    ok("roasted_overview");
    ok("list_lots");
    ok("stock_moves");
    ok("roasted_lots");
    ok("roasted_moves");
    ok("advisor_state");
    ok("ai_usage");
    ok("list_roasts");
    // The early date and include_doubtful keep the filter wide, so that old and bare roasts are
    // read by the analysis as well.
    ok("analysis", R"({"filter":{"from":"2000-01-01","include_doubtful":true}})");
    if (!bean.empty()) ok("bean_detail", fmt::format(R"({{"id":"{}"}})", bean));
    // The store from before the lots has no plan, so this read is left out there instead of asking
    // for an empty id.
    if (!plan.empty()) ok("get_plan", fmt::format(R"({{"id":"{}"}})", plan));
    for (const auto& roast : rows("SELECT id FROM roasts")) {
      ok("get_roast", fmt::format(R"({{"id":"{}"}})", roast[0]));
      ok("roast_green_cost", fmt::format(R"({{"id":"{}"}})", roast[0]));
    }
  }

  // The store goes on: a roast is dropped and saved, green stock is received
  // and adjusted, roasted stock taken.
  void store_goes_on(const std::string& what) {
    SCOPED_TRACE(what);
    const std::string bean = first("SELECT id FROM beans WHERE archived=0 ORDER BY rowid LIMIT 1");
    ASSERT_FALSE(bean.empty());
    // An empty table counts as 0, so its first roast would be number 1. In the old store the
    // highest number is 9 and the new roast must get 10.
    const auto before = std::stoll(first("SELECT COALESCE(MAX(number), 0) FROM roasts"));
    // The roast starts from a bean rather than a plan, because a restored store need not hold a
    // plan.
    ok("roast_preheat", fmt::format(R"({{"beanId":"{}","batchG":500}})", bean));
    // The test moves the engine on by hand, three ticks before the charge and sixty after it. The
    // lock is taken anew for each tick, so it is free again when the next command runs.
    for (int i = 0; i < 3; ++i) state.engine.lock()->tick();
    ok("roast_charge");
    for (int i = 0; i < 60; ++i) state.engine.lock()->tick();
    const Value id = ok("roast_drop");
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(first(fmt::format("SELECT number FROM roasts WHERE id='{}'", id.get<std::string>())),
              std::to_string(before + 1));
    const Value lot = ok("add_lot", fmt::format(R"({{"beanId":"{}","lot":{{"received_on":"2024-06-01"}},"receivedG":1000}})",
                                                bean));
    ok("adjust_lot", fmt::format(R"({{"id":"{}","grams":-12.5,"note":null}})", lot["id"].get<std::string>()));
    // Roasted stock is put in before any is taken, since the old store starts with none. The null
    // lotId leaves the lot unnamed, so the command has to find the 20 g itself.
    ok("add_roasted", fmt::format(R"({{"roastId":"{}","roastedG":420}})", id.get<std::string>()));
    ok("take_roasted", fmt::format(R"({{"beanId":"{}","grams":20,"reason":"sold","note":null,"lotId":null}})", bean));
    // The reads are repeated because the steps above have written new rows next to the restored
    // ones.
    every_page_reads(what + ", after the store went on");
  }

  fs::path backup_of_this_store() {
    const fs::path file = home() / "good.db";
    EXPECT_TRUE(backup::backup_to(*state.db.lock(), file));
    return file;
  }

  // The command takes no path as an argument. The file it is to be given must be set with answer()
  // beforehand.
  std::string restore_refused(const fs::path& file) {
    answer({file.string()});
    return refused("restore_database");
  }

  // Puts the rows of nine tables into one list, with all their columns and in rowid order, so that
  // two calls can be compared with a plain ==.
  std::vector<std::vector<std::string>> contents() {
    std::vector<std::vector<std::string>> out;
    for (const char* table : {"beans", "plans", "roasts", "settings", "ai_calls", "lots", "stock_moves",
                              "roasted_lots", "roasted_moves"})
      for (auto& row : rows(fmt::format("SELECT * FROM {} ORDER BY rowid", table))) out.push_back(std::move(row));
    return out;
  }
};

TEST_F(RestoreValues, ABackupHoldingAValueThatBreaksAReadIsRefusedNamingWhereItIs) {
  fill_store();
  const fs::path good = backup_of_this_store();
  // A value of the wrong storage type is reported by table and column, while a setting whose text
  // does not read is reported by its key. The templates are ordinary strings, so fmt::runtime is
  // needed to use them as formats.
  const std::string refused_column = "这个备份不能恢复：表 {} 的 {} 列有本程序不会写入的值";
  const std::string refused_setting = "这个备份不能恢复：表 settings 里 {} 的值本程序读不了";
  // Each case is one change to an otherwise good backup. The number 9223372036854775807 is the
  // largest 64-bit integer, so adding one has no result. CAST keeps the bytes of the bean info but
  // changes their type to blob. The integer 7 for the machine is turned into text by its column,
  // so it is refused as an unreadable setting and not as a bad column. The values 1e300 and 1e308
  // are valid JSON numbers, so only a check of the range can stop them.
  const struct {
    const char* what;
    std::string sql;
    std::string refusal;
  } cases[] = {
      {"a roast numbered so that the next has no number", "UPDATE roasts SET number = 9223372036854775807",
       fmt::format(fmt::runtime(refused_column), "roasts", "number")},
      {"the beans' info as a blob", "UPDATE beans SET info = CAST(info AS BLOB)",
       fmt::format(fmt::runtime(refused_column), "beans", "info")},
      {"the beans' info not the bean's fields", R"(UPDATE beans SET info = '{"name":"x","density":"dense"}')",
       fmt::format(fmt::runtime(refused_column), "beans", "info")},
      {"a text where grams are summed", "UPDATE stock_moves SET grams = 'lots'",
       fmt::format(fmt::runtime(refused_column), "stock_moves", "grams")},
      {"a setting as a blob", "INSERT INTO settings VALUES('device_id', X'31')",
       fmt::format(fmt::runtime(refused_column), "settings", "value")},
      {"the machine as the integer 7", "UPDATE settings SET value = 7 WHERE key = 'machine'",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"a machine whose capacity is a word",
       "UPDATE settings SET value = json_set(value, '$.capacity_g', 'big') WHERE key = 'machine'",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"the gateway settings as a list", "UPDATE settings SET value = '[]' WHERE key = 'ai'",
       fmt::format(fmt::runtime(refused_setting), "ai")},
      {"machine offsets of words", R"(UPDATE settings SET value = '{"power_drying":"more"}' WHERE key = 'machine_offsets')",
       fmt::format(fmt::runtime(refused_setting), "machine_offsets")},
      {"a machine of no size and no name, whose batch is less than nothing",
       R"(UPDATE settings SET value = json_set(value, '$.name', ' ', '$.capacity_g', 0, '$.default_batch_g', -1)
            WHERE key = 'machine')",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"a simulator heating 1e300 times over",
       "UPDATE settings SET value = json_set(value, '$.sim_heat_bias', 1e300) WHERE key = 'machine'",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"a simulator cooling as it heats",
       "UPDATE settings SET value = json_set(value, '$.sim_heat_bias', -1e300) WHERE key = 'machine'",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"a rate of rise over 1e308 seconds",
       "UPDATE settings SET value = json_set(value, '$.ror_window', 1e308) WHERE key = 'machine'",
       fmt::format(fmt::runtime(refused_setting), "machine")},
      {"the advisor's lead time as a word",
       R"(UPDATE settings SET value = '{"lead_days":"soon","auto_brief":false}' WHERE key = 'advisor:prefs')",
       fmt::format(fmt::runtime(refused_setting), "advisor:prefs")},
  };
  // Taken once before the loop: as no refusal may change anything, the same snapshot serves for
  // all the cases.
  const auto before = contents();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file name for each case keeps the good backup as it is, so the changes do not pile up.
    const fs::path file = shaped(good, fmt::format("case-{}.db", n++), c.sql);
    EXPECT_EQ(restore_refused(file), c.refusal);
    EXPECT_EQ(contents(), before);
    // The folder would appear with the safety copy, so its absence shows that the backup was
    // judged before that step.
    EXPECT_FALSE(fs::exists(home() / "backups")) << "refused before the safety copy";
  }
  every_page_reads("the store after the refusals");
  // Refusing must leave more than equal rows: the running program still has to roast, number and
  // move stock.
  store_goes_on("the store after the refusals");
}

TEST_F(RestoreValues, ABackupAtTheEdgesOfWhatWeWriteOrFromAnOlderStoreRestoresAndTheStoreGoesOn) {
  fill_store();
  const fs::path good = backup_of_this_store();
  const struct {
    const char* what;
    // The file is built only when its turn comes, after the case before has been restored. The
    // good backup was made before the loop, so the later shapes still start from it.
    std::function<fs::path()> make;
    std::string roasts;  // how many the restored store holds
  } cases[] = {
      {"the store's own backup", [&] { return good; }, "1"},
      {"values at the edges of their ranges, every optional value absent",
       [&] {
         // Roast number 2147483646 leaves exactly one free, 2147483647, which store_goes_on then
         // uses. The updates of roasts and beans without a WHERE run before the bare rows are
         // inserted, so those rows keep their absent values. The update of ai_calls comes after
         // its insert and has to leave out bare-call by id. The count of two is the filled store's
         // roast and the bare one.
         return shaped(good, "edges.db", R"sql(
           UPDATE roasts SET number = 2147483646;
           UPDATE plans SET version = 2147483647;
           UPDATE settings SET value = json_set(value, '$.sim_heat_bias', 0.85, '$.ror_window', 60) WHERE key = 'machine';
           INSERT INTO roasts(id, number, created_at, samples, events, controls, summary)
             VALUES('bare', 1, '2024-03-02T08:00:00Z', '[]', '[]', '[]', '{"charge_bt":200.0,"deltas":[],"flags":[],"total_time":600.0}');
           UPDATE beans SET rest_days = 180, peak_days = 1, roasted_min_g = 10000000;
           INSERT INTO beans(id, name, info, created_at, updated_at)
             VALUES('bare-bean', 'Bare', '{"name":"Bare"}', '2024-03-02T08:00:00Z', '2024-03-02T08:00:00Z');
           INSERT INTO lots(id, bean_id, received_on, created_at)
             VALUES('bare-lot', 'bare-bean', '2024-03-02', '2024-03-02T08:00:00Z');
           INSERT INTO stock_moves(id, lot_id, bean_id, created_at, kind, grams)
             VALUES('bare-move', 'bare-lot', 'bare-bean', '2024-03-02T08:00:00Z', 'receive', 250);
           INSERT INTO roasted_lots(id, bean_id, roasted_at, created_at)
             VALUES('bare-roasted', 'bare-bean', '2024-03-02T08:00:00Z', '2024-03-02T08:00:00Z');
           INSERT INTO ai_calls(id, created_at, task, model, ok, ms)
             VALUES('bare-call', '2024-03-02T08:00:00Z', 'plan', 'm', 0, 0);
           UPDATE ai_calls SET input_tokens = 2147483647, output_tokens = 2147483647 WHERE id <> 'bare-call';
           -- What the columns' affinity turns into ours: a number into a text, a numeric text into a number.
           INSERT INTO settings VALUES('device_id', 7);
           UPDATE plans SET version = '1';
         )sql");
       },
       "2"},
      {"a store from before the lots and the added columns",
       [&] {
         // This store is built by hand on a raw connection, with the stock and the price still on
         // the bean and no tables for lots. Its beans table is created here before the other early
         // tables are added and the rows go in.
         const fs::path file = home() / "old.db";
         auto c = store_testing::raw(file);
         store_testing::run_sql(c, R"sql(
           CREATE TABLE beans (id TEXT PRIMARY KEY, name TEXT NOT NULL, info TEXT NOT NULL,
             calibration TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
             archived INTEGER NOT NULL DEFAULT 0, stock_g REAL, green_price REAL);
         )sql");
         store_testing::run_sql(c, store_testing::kEarlyTables);
         store_testing::run_sql(c, R"sql(
           INSERT INTO beans(id, name, info, created_at, updated_at, stock_g, green_price)
             VALUES('old-bean', 'Old', '{"name":"Old"}', '2022-05-06T07:00:00Z', '2022-05-06T07:00:00Z', 750.04, 60);
           INSERT INTO roasts(id, number, bean_id, created_at, samples, events, controls, summary)
             VALUES('old-roast', 9, 'old-bean', '2022-05-07T07:00:00Z', '[]', '[]', '[]', '{"charge_bt":200.0,"deltas":[],"flags":[],"total_time":600.0}');
           INSERT INTO settings VALUES('device_id', 'old-device');
         )sql");
         return file;
       },
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore(c.make());
    // The count is checked before store_goes_on adds a roast of its own, so it speaks only for
    // what the backup held.
    EXPECT_EQ(first("SELECT COUNT(*) FROM roasts"), c.roasts);
    every_page_reads(c.what);
    store_goes_on(c.what);
  }
}

// The program numbers roasts and plan versions only as far as its own
// restore takes them: a backup restored at the edge, roasted on and backed
// up by the program, restores again; past the edge nothing more is
// numbered, and the store's backup still restores.
TEST_F(RestoreValues, WhatTheProgramNumbersAfterARestoreItsOwnRestoreTakes) {
  fill_store();
  // Both counters are set one below 2147483647, the largest signed 32-bit number, so one more
  // roast and one more plan version still fit.
  restore(shaped(backup_of_this_store(), "edge.db",
                 "UPDATE roasts SET number = 2147483646; UPDATE plans SET version = 2147483646;"));
  const std::string plan = first("SELECT id FROM plans");
  const std::string bean = first("SELECT bean_id FROM plans");
  const FlavorTarget flavor{FlavorStyle::balanced, ""};
  BeanInfo info;
  info.name = "Kenya AA";
  const Plan rules = planner::rules_plan(info, flavor, 500);
  // Kept as a lambda because it is called twice with the same values: the first call takes the
  // last version, the second must be refused.
  const auto new_plan = [&] { return plans::insert_plan(*state.db.lock(), bean, flavor, 500, rules, rules, ""); };

  const std::string roast = drop_a_roast(plan);
  EXPECT_EQ(first(fmt::format("SELECT number FROM roasts WHERE id = '{}'", roast)), "2147483647");
  auto last = new_plan();
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(last->version, 2147483647);
  const fs::path after = home() / "after.db";
  answer({after.string()});
  EXPECT_EQ(ok("backup_database"), after.string());
  // This is the round trip the test is about: the file now holds 2147483647 as a roast number and
  // as a plan version, and restoring must accept both.
  restore(after);
  every_page_reads("restored after the last number");

  // Lists roasts and plans together by id, so the result does not depend on the order in which a
  // restore writes the rows.
  const auto numbered = [&] {
    return rows("SELECT id, number FROM roasts UNION ALL SELECT id, version FROM plans ORDER BY 1");
  };
  const auto before = numbered();
  // The steps are spelled out here because the drop has to fail, whereas drop_a_roast is written
  // for one that succeeds.
  ok("roast_preheat", fmt::format(R"({{"planId":"{}"}})", plan));
  for (int i = 0; i < 3; ++i) state.engine.lock()->tick();
  ok("roast_charge");
  for (int i = 0; i < 60; ++i) state.engine.lock()->tick();
  // The number is refused at the drop, when the roast would be saved. Preheating and charging with
  // no number left still succeed.
  EXPECT_EQ(refused("roast_drop"), "烘焙编号已经用到 2147483647，不能再给新的烘焙编号了");
  const auto refused_plan = new_plan();
  ASSERT_FALSE(refused_plan);
  EXPECT_EQ(refused_plan.error().display(), "这支豆子的方案版本已经用到 2147483647，不能再存新的版本了");
  // The refused drop saved nothing, so the roast is ended with an abort before the store is backed
  // up and replaced.
  ok("roast_abort");
  EXPECT_EQ(numbered(), before);
  const fs::path again = home() / "again.db";
  answer({again.string()});
  ok("backup_database");
  restore(again);
  // The last backup was made with both counters used up. It must restore with the same ids and
  // numbers, so a full counter does not cost the user the backup.
  EXPECT_EQ(numbered(), before);
}

}  // namespace
}  // namespace zuvod
