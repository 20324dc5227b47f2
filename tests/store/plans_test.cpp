/*
 * Covers the life of a stored plan: numbering its versions per bean, copying the figures of the
 * bean's current lot into it, reading it back, updating it and writing it as JSON. Tests save
 * beans through the bean store, insert plans for them, and overwrite columns with raw SQL where
 * unreadable content is wanted. The lot snapshot and the plan's main columns follow different
 * rules: an unreadable snapshot becomes empty, while an unreadable flavor, base plan or plan fails
 * the read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/store/db.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store_fixture.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/stock.h"

namespace zuvod {
namespace {

class PlansTest : public store_testing::StoreTest {
 protected:
  // The default moisture and density are what a snapshot falls back on, so several expected values
  // below rest on 10.5 and 690. A failed save returns an empty id after marking the test failed.
  std::string bean(const std::string& name, std::optional<double> moisture = 10.5,
                   std::optional<double> density = 690) {
    BeanInfo info;
    info.name = name;
    info.moisture = moisture;
    info.density = density;
    auto b = beans::save_bean(db(), std::nullopt, info);
    EXPECT_TRUE(b) << b.error().display();
    return b ? b->id : std::string();
  }

  // Only the drop time varies, so two plans are equal exactly when they were made with the same
  // time.
  static Plan plan(double drop_t) {
    Plan p;
    p.charge_temp = 200;
    p.drop = Point{drop_t, 205};
    p.ops.push_back(PlanOp{0, 70, 40, std::nullopt, "", 0, 0, 0});
    p.source = "rules";
    return p;
  }

  // The base plan and the plan get drop times 5 apart, 600 and 605 by default, so that a mix-up of
  // the two columns would show when they are read back.
  PlanRecord insert(const std::string& bean_id, double drop_t = 600, const std::string& note = "") {
    auto r = plans::insert_plan(db(), bean_id, FlavorTarget{FlavorStyle::sweet, "焦糖"}, 250, plan(drop_t), plan(drop_t + 5),
                              note);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : PlanRecord{};
  }
};

// The insert for B comes between the two for A, so a count shared by all beans would give A's
// second plan version 3 instead of 2.
TEST_F(PlansTest, VersionsCountPerBeanAndListNewestFirst) {
  const std::string a = bean("A");
  const std::string b = bean("B");
  PlanRecord a1 = insert(a, 600, "第一版");
  PlanRecord b1 = insert(b);
  PlanRecord a2 = insert(a, 610);
  EXPECT_EQ(a1.version, 1);
  EXPECT_EQ(b1.version, 1);
  EXPECT_EQ(a2.version, 2);

  EXPECT_EQ(a1.bean_id, a);
  EXPECT_EQ(a1.flavor, (FlavorTarget{FlavorStyle::sweet, "焦糖"}));
  EXPECT_EQ(a1.batch_g, 250);
  EXPECT_EQ(a1.base_plan, plan(600));
  EXPECT_EQ(a1.plan, plan(605));
  EXPECT_EQ(a1.note, "第一版");
  // Twenty characters is the length of a UTC time to the second, as in 2025-02-01T10:00:00Z.
  EXPECT_EQ(a1.created_at.size(), 20u);

  auto listed = plans::list_plans(db(), a);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  // Compares whole records, so what the insert returned must equal what is later read from the
  // table, snapshot included.
  EXPECT_EQ((*listed)[0], a2);
  EXPECT_EQ((*listed)[1], a1);

  auto latest = plans::latest_plan(db(), a);
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, a2);

  const std::string none = bean("没有方案");
  auto nothing = plans::latest_plan(db(), none);
  ASSERT_TRUE(nothing);
  // A bean without plans is a successful read with nothing in it, unlike asking for a plan id that
  // does not exist, which is an error.
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_TRUE(plans::list_plans(db(), none)->empty());
  EXPECT_EQ(plans::get_plan(db(), "nope").error().display(), "找不到方案");
}

// Each figure falls back by itself: a lot with a density of 720 and no moisture gives 720 together
// with the bean's own 10.5. The label and the received date come from the lot alone and stay empty
// without one.
TEST_F(PlansTest, SnapshotOfTheBeansCurrentLot) {
  struct Case {
    const char* what;
    std::optional<double> lot_moisture;
    std::optional<double> lot_density;
    bool has_lot;
    std::optional<double> moisture;
    std::optional<double> density;
  };
  const Case cases[] = {
      {"no lot: the bean's own figures", std::nullopt, std::nullopt, false, 10.5, 690},
      {"a lot with density only", std::nullopt, 720, true, 10.5, 720},
      {"a lot with both", 9.8, 730, true, 9.8, 730},
  };
  for (const auto& c : cases) {
    const std::string b = bean(c.what);
    std::optional<Lot> lot;
    if (c.has_lot) {
      LotInput in;
      in.label = "一号";
      in.received_on = "2026-02-03";
      in.moisture = c.lot_moisture;
      in.density = c.lot_density;
      auto added = stock::add_lot(db(), b, in, 1000);
      ASSERT_TRUE(added) << added.error().display();
      lot = *added;
    }
    // Built from the lot that the store returned, since its id is not known beforehand.
    PlanLot expected{lot ? std::optional(lot->id) : std::nullopt, lot ? "一号" : "",
                     lot ? std::optional<std::string>("2026-02-03") : std::nullopt, c.moisture, c.density};
    // The snapshot made directly from the bean and the one stored by an insert are both checked,
    // so the two cannot drift apart.
    EXPECT_EQ(PlanLot::of(*beans::get_bean(db(), b)), expected) << c.what;
    EXPECT_EQ(insert(b).lot, expected) << c.what;
  }
  EXPECT_EQ(json::to_text(PlanLot{std::nullopt, "", std::nullopt, 10.5, std::nullopt}),
            R"({"lot_id":null,"label":"","received_on":null,"moisture":10.5,"density":null})");
}

// The label is the one field a snapshot must have. Without it, or with the key given twice, the
// snapshot counts as unreadable; other missing fields are left empty and an unknown key is
// ignored. The plan itself still reads in every one of these cases.
TEST_F(PlansTest, AStoredSnapshotThatCannotBeReadIsNull) {
  const std::string b = bean("A");
  const std::string id = insert(b).id;
  struct Case {
    const char* stored;  // SQL literal
    std::optional<PlanLot> lot;
  };
  const Case cases[] = {
      {"NULL", std::nullopt},
      {"'{}'", std::nullopt},
      {"'not json'", std::nullopt},
      {R"('{"label":"A","label":"B"}')", std::nullopt},
      {R"('{"label":"A"}')", PlanLot{std::nullopt, "A", std::nullopt, std::nullopt, std::nullopt}},
      {R"('{"density":700,"label":"B","x":1}')", PlanLot{std::nullopt, "B", std::nullopt, std::nullopt, 700}},
  };
  for (const auto& c : cases) {
    exec(std::string("UPDATE plans SET lot=") + c.stored + " WHERE id='" + id + "'");
    auto got = plans::get_plan(db(), id);
    ASSERT_TRUE(got) << c.stored << ": " << got.error().display();
    EXPECT_EQ(got->lot, c.lot) << c.stored;
  }
  auto missing = json::from_text<PlanLot>("{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `label`");
}

// A single broken version fails the whole list of its bean rather than being left out. It is also
// the bean's newest, so latest_plan fails as well. Bean B's list must go on working.
TEST_F(PlansTest, AnUnreadableVersionFailsEveryReadOfIt) {
  const std::string a = bean("A");
  const std::string b = bean("B");
  insert(a);
  const std::string broken = insert(a).id;
  insert(b);
  for (const char* column : {"flavor", "base_plan", "plan"}) {
    SCOPED_TRACE(column);
    exec(std::string("UPDATE plans SET ") + column + "='{\"oops\":1}' WHERE id='" + broken + "'");
    auto list = plans::list_plans(db(), a);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), AppError::Kind::Json);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix;
    // the parser's detail after it is left open.
    EXPECT_EQ(list.error().display().rfind("数据格式错误：", 0), 0u) << list.error().display();
    EXPECT_FALSE(plans::latest_plan(db(), a));
    EXPECT_FALSE(plans::get_plan(db(), broken));
    EXPECT_TRUE(plans::list_plans(db(), b));
    // Puts a readable value back before the next column is broken, so that each round tests one
    // column alone. The list read after the loop confirms that the repairs worked.
    const std::string good = column == std::string("flavor") ? json::to_text(FlavorTarget{}) : json::to_text(plan(1));
    exec(std::string("UPDATE plans SET ") + column + "='" + good + "' WHERE id='" + broken + "'");
  }
  EXPECT_TRUE(plans::list_plans(db(), a));
}

// The snapshot is the only thing lost when the bean is archived or does not exist: the insert
// succeeds, numbering starts at 1 and lot stays empty.
TEST_F(PlansTest, AVersionIsStoredEvenWhenItsBeanCannotBeRead) {
  const std::string archived = bean("归档");
  exec("UPDATE beans SET archived=1 WHERE id='" + archived + "'");
  PlanRecord p = insert(archived);
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.lot, std::nullopt);

  PlanRecord orphan = insert("no-such-bean");
  EXPECT_EQ(orphan.version, 1);
  EXPECT_EQ(orphan.lot, std::nullopt);
}

// No note given means keep the old one, whereas an empty string is a note and clears it. The base
// plan, creation time and version are not touched by an update.
TEST_F(PlansTest, UpdateReplacesThePlanAndOnlyAGivenNote) {
  const std::string b = bean("A");
  PlanRecord v = insert(b, 600, "原来的");

  auto kept = plans::update_plan(db(), v.id, plan(700), std::nullopt);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->plan, plan(700));
  EXPECT_EQ(kept->note, "原来的");
  EXPECT_EQ(kept->base_plan, v.base_plan);
  EXPECT_EQ(kept->created_at, v.created_at);
  EXPECT_EQ(kept->version, v.version);

  auto noted = plans::update_plan(db(), v.id, plan(710), std::string(""));
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->note, "");
  EXPECT_EQ(noted->plan, plan(710));

  EXPECT_EQ(plans::update_plan(db(), "nope", plan(1), std::string("x")).error().display(), "找不到方案");
}

TEST_F(PlansTest, UpdateIsAllOrNothing) {
  const std::string b = bean("A");
  PlanRecord v = insert(b, 600, "原来的");
  // The trigger fires only for an update that sets the note column. RAISE(FAIL) does not itself
  // undo changes already made, so if the new plan had been written before the note failed, the
  // store's own rollback has to remove it.
  exec("CREATE TRIGGER boom BEFORE UPDATE OF note ON plans BEGIN SELECT RAISE(FAIL,'boom'); END");
  auto r = plans::update_plan(db(), v.id, plan(700), std::string("新的"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  auto after = plans::get_plan(db(), v.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->plan, v.plan);
  EXPECT_EQ(after->note, "原来的");
}

// Readers of the JSON get a fixed key order, with lot last. The snapshot is written even when the
// bean has no lot, holding the bean's own figures, and a density of 690 appears as 690.0.
TEST_F(PlansTest, JsonFormWritesEveryKeyInOrder) {
  const std::string b = bean("A");
  auto value = json::to_ordered(insert(b));
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "bean_id", "version", "created_at", "flavor", "batch_g", "base_plan",
                                            "plan", "note", "lot"}));
  EXPECT_EQ(value["lot"].dump(), R"({"lot_id":null,"label":"","received_on":null,"moisture":10.5,"density":690.0})");
}

}  // namespace
}  // namespace zuvod
