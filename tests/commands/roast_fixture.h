// A whole application without its shell, with the roast commands bound and
// the engine stepped by hand: each tick of the simulator is one roast
// second, so a roast runs in well under a second of test time.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/recovery.h"
#include "app/commands/roast.h"
#include "app/dispatch.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/stock.h"
#include "core/planner.h"

namespace zuvod::roast_testing {

using app_testing::deliver;
using app_testing::Harness;
using json::Value;

class RoastTest : public ::testing::Test {
 protected:
  RoastTest() : state(h.publish()) {
    commands::bind_roast(d);
    commands::keep_roasts(h.app);
  }

  // The reply of a call that must succeed.
  Value ok(const std::string& name, const std::string& args = "{}") {
    auto got = deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    EXPECT_TRUE(got.answer.ok) << name << " " << args << ": " << got.answer.json;
    return got.answer.ok ? Value::parse(got.answer.json) : Value();
  }
  // The rejection text of a call that must fail.
  std::string rejected(const std::string& name, const std::string& args = "{}") {
    auto got = deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    EXPECT_FALSE(got.answer.ok) << name << " " << args << ": " << got.answer.json;
    auto text = Value::parse(got.answer.json);
    return text.is_string() ? text.get<std::string>() : got.answer.json;
  }

  auto db() { return state.db.lock(); }
  auto engine() { return state.engine.lock(); }

  std::string new_bean(std::optional<double> density = 800, std::optional<double> moisture = 10) {
    BeanInfo info;
    info.name = "耶加雪菲";
    info.density = density;
    info.moisture = moisture;
    auto bean = beans::save_bean(*db(), std::nullopt, info);
    EXPECT_TRUE(bean) << bean.error().display();
    return bean ? bean->id : "";
  }

  PlanRecord new_plan(const std::string& bean, double batch_g = 500) {
    BeanInfo info;
    info.name = "耶加雪菲";
    const Plan plan = planner::rules_plan(info, FlavorTarget{FlavorStyle::balanced, ""}, batch_g);
    auto rec = plans::insert_plan(*db(), bean, FlavorTarget{FlavorStyle::balanced, ""}, batch_g, plan, plan, "规则方案");
    EXPECT_TRUE(rec) << rec.error().display();
    return rec ? *rec : PlanRecord{};
  }

  std::string lot(const std::string& bean, double grams, const std::string& received_on,
                  std::optional<double> price = std::nullopt) {
    LotInput in;
    in.received_on = received_on;
    in.price_per_kg = price;
    auto made = stock::add_lot(*db(), bean, in, grams);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : "";
  }

  void tick(int n) {
    for (int i = 0; i < n; ++i) engine()->tick();
  }
  // Ticks until the roast time reaches `t` or the phase leaves roasting.
  void tick_to(double t) {
    for (int guard = 0; guard < 5000; ++guard) {
      auto e = engine();
      if (e->session.phase != SessionPhase::roasting) return;
      if (e->roast_time().value_or(0) >= t) return;
      e->tick();
    }
  }

  // Preheat (with the given arguments), a few preheat readings, charge.
  void start(const std::string& preheat_args = "{}") {
    ok("roast_preheat", preheat_args);
    tick(3);
    ok("roast_charge");
  }

  std::optional<std::string> setting(const std::string& key) {
    auto v = db()->get_setting(key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    return store_testing::rows(db()->conn(), sql);
  }
  std::int64_t roast_count() { return std::stoll(rows("SELECT COUNT(*) FROM roasts")[0][0]); }

  Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

}  // namespace zuvod::roast_testing
