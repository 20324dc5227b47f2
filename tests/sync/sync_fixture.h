// Installations of the program that share one stand-in account service:
// each a whole application on its own SQLite file, signed in to the same
// account, with the sync commands bound.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_fixture.h"
#include "app/cloud/cloud.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/store/beans.h"
#include "app/store/roasts.h"
#include "app/sync/shared.h"
#include "app/sync/stock.h"
#include "app/sync/sync.h"
#include "fixtures/fake_account.h"

namespace zuvod::sync_testing {

struct Installation {
  // The service's address is set for the whole process, so a second installation overwrites the
  // first one's value. They agree as long as both are built on the same service.
  Installation(testing_support::FakeAccount& service, const std::string& device) : service(service) {
    ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
    EXPECT_TRUE(cloud::init(h.app, device).ok());
    commands::bind_sync(d);
  }

  // Sets the session directly, without a login request, so the service's list of requests stays
  // empty.
  void sign_in(const std::string& account = "acc-1") {
    cloud::ready(h.app)->session.set(
        account::Session{account, "Lin", "pro", account::Region::global, "2099-01-01T00:00:00Z", "refresh-1"});
  }
  void sign_out() { cloud::ready(h.app)->session.set(std::nullopt); }
  // One cycle of the sync task.
  void cycle() {
    // Both passes run on the calling thread, so their results can be checked as soon as this
    // returns. The stock pass comes second and sees a roast flag or a sign-out left by the first.
    sync::pass(h.app, state);
    sync::stock_pass(h.app, state);
  }

  // A failed save fails the test and gives an empty id.
  std::string add_bean(const std::string& name) {
    BeanInfo info;
    info.name = name;
    auto bean = beans::save_bean(*state.db.lock(), std::nullopt, info);
    EXPECT_TRUE(bean) << bean.error().display();
    return bean ? bean->id : std::string();
  }
  std::string add_roast(const std::optional<std::string>& bean_id = std::nullopt) {
    // One lock spans taking the number and inserting, so no other writer can take the same number
    // in between.
    auto db = state.db.lock();
    RoastRecord r;
    r.id = db::new_id();
    r.number = roasts::next_roast_number(*db).value();
    r.bean_id = bean_id;
    r.created_at = db::now();
    r.batch_g = 200;
    EXPECT_TRUE(roasts::insert_roast(*db, r));
    return r.id;
  }
  void sql(const std::string& text) { store_testing::run_sql(*state.db.lock(), text); }
  std::string cell(const std::string& text) { return store_testing::cell(*state.db.lock(), text); }
  std::optional<std::string> setting(const std::string& key) { return state.db.lock()->get_setting(key).value(); }

  // A record that is missing and one that cannot be read both come back empty. Use setting() where
  // the difference matters.
  sync::Pushed pushed(const std::string& account = "acc-1") {
    auto read = state.db.lock()->get_json<sync::Pushed>(sync::pushed_key(account));
    return read && *read ? **read : sync::Pushed{};
  }
  sync::SyncState stock_state(const std::string& account = "acc-1") {
    return sync::stored_stock_state(*state.db.lock(), account);
  }
  sync::PassState pass_state() { return h.app.sync->status(); }

  // Parses the answer whether or not the command succeeded. call_ok reports success instead.
  json::Value call(const std::string& name, const std::string& args = "{}") {
    auto got = app_testing::deliver(d, name, args);
    EXPECT_TRUE(got.handled) << name;
    return json::Value::parse(got.answer.json);
  }
  bool call_ok(const std::string& name, const std::string& args = "{}") {
    return app_testing::deliver(d, name, args).answer.ok;
  }

  testing_support::FakeAccount& service;
  // The order of these members matters: the state comes from publishing the harness, and the
  // dispatcher is built on its application.
  app_testing::Harness h;
  commands::AppState& state = h.publish();
  dispatch::Dispatcher d{h.app};
};

// The bodies of the requests to one route, parsed.
inline std::vector<json::Value> bodies(const testing_support::FakeAccount& service, const std::string& route) {
  std::vector<json::Value> out;
  for (const auto& r : service.requests_to(route)) out.push_back(json::Value::parse(r.body));
  return out;
}

}  // namespace zuvod::sync_testing
