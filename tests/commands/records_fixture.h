// The record, preference and settings commands on a real store, called by
// name through the dispatcher as the page calls them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "commands/dispatch_calls.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/beans.h"
#include "app/store/roasts.h"
#include "app/store/stock.h"

namespace zuvod::commands_testing {

// Gives the tests one published app state, a dispatcher bound to its commands, and short ways to
// call them, look into the store and plant rows.
class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    commands::bind_beans(d);
    commands::bind_roasts(d);
    commands::bind_prefs(d);
    commands::bind_plans(d);
  }

  shell::Answer call(const std::string& name, const std::string& args) {
    // The namespace must be written out: inside the class a bare call would find this member first
    // and not the free function. The same holds for ok and refused.
    return commands_testing::call(d, name, args);
  }
  json::Value ok(const std::string& name, const std::string& args) { return commands_testing::ok(d, name, args); }
  std::string refused(const std::string& name, const std::string& args) {
    return commands_testing::refused(d, name, args);
  }

  void sql(const std::string& text) { store_testing::run_sql(*state.db.lock(), text); }
  std::vector<std::vector<std::string>> rows(const std::string& text) {
    return store_testing::rows(*state.db.lock(), text);
  }
  // An empty result means that the key has no row. A failed read also returns empty, but it has
  // already been recorded as a test failure.
  std::optional<std::string> setting(std::string_view key) {
    auto v = state.db.lock()->get_setting(key);
    EXPECT_TRUE(v) << v.error().display();
    return v ? *v : std::nullopt;
  }

  // On failure the id is an empty string and the test goes on. The error is asked for only then,
  // since gtest evaluates the streamed text just when the check fails.
  std::string add_bean(const std::string& name) {
    BeanInfo info;
    info.name = name;
    auto bean = beans::save_bean(*state.db.lock(), std::nullopt, info);
    EXPECT_TRUE(bean) << bean.error().display();
    return bean ? bean->id : std::string();
  }
  std::string add_lot(const std::string& bean_id, double grams, const std::string& received_on = "2024-01-10") {
    LotInput input;
    input.label = "L" + received_on;
    input.received_on = received_on;
    auto lot = stock::add_lot(*state.db.lock(), bean_id, input, grams);
    EXPECT_TRUE(lot) << lot.error().display();
    return lot ? lot->id : std::string();
  }
  // A stored roast of the bean; created_at decides the history order.
  std::string add_roast(const std::optional<std::string>& bean_id, std::optional<double> batch_g,
                        const std::string& created_at = db::now()) {
    // The store stays locked from taking the number to inserting the roast, so a caller must not
    // hold it already. The variable does not hide the namespace in db::new_id, because a name
    // before :: is looked up without regard to variables.
    auto db = state.db.lock();
    RoastRecord r;
    r.id = db::new_id();
    auto number = roasts::next_roast_number(*db);
    EXPECT_TRUE(number);
    r.number = number ? *number : 0;
    r.bean_id = bean_id;
    r.created_at = created_at;
    r.batch_g = batch_g;
    auto s = roasts::insert_roast(*db, r);
    EXPECT_TRUE(s) << s.error().display();
    return r.id;
  }

  // The dispatcher is built from h.app and state refers to what h publishes, so h must stay the
  // first of the three.
  app_testing::Harness h;
  commands::AppState& state = h.publish();
  dispatch::Dispatcher d{h.app};
};

}  // namespace zuvod::commands_testing
