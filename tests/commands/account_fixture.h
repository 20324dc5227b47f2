// The account commands called by name through the dispatcher, as the page
// calls them, against the stand-in account service, with a private Secret
// Service for the stored session and a stand-in browser. `restart` drops the
// application and builds a new one, as a new process would: only what the
// keychain keeps survives.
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
#include "commands/dispatch_calls.h"
#include "platform/keychain.h"
#include "fixtures/fake_account.h"
#include "fixtures/fake_browser.h"
#include "fixtures/keyring.h"

namespace zuvod::commands_testing {

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
    restart();
  }

  void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no private Secret Service"; }

  // A new application on the same keychain; `ready` false leaves its cloud state unfilled.
  void restart(bool ready = true) {
    d.reset();
    h.reset();
    h = std::make_unique<app_testing::Harness>();
    d = std::make_unique<dispatch::Dispatcher>(h->app);
    commands::bind_account(*d);
    if (ready) {
      EXPECT_TRUE(cloud::init(h->app, "device-xyz").ok());
    }
  }

  shell::Answer call(const std::string& name, const std::string& args = "{}") {
    return commands_testing::call(*d, name, args);
  }
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    return commands_testing::ok(*d, name, args);
  }
  std::string refused(const std::string& name, const std::string& args = "{}") {
    return commands_testing::refused(*d, name, args);
  }

  std::optional<std::string> stored() {
    auto read = keychain::read(cloud::kSessionEntry);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : std::nullopt;
  }
  std::shared_ptr<cloud::Cloud> state() { return cloud::ready(h->app); }

  static json::Value signed_out() {
    return json::Value::parse(
        R"({"signed_in":false,"name":null,"plan":null,"region":null,"usage":null,"has_password":null})");
  }
  static json::Value signed_in_as_lin() {
    return json::Value::parse(
        R"({"signed_in":true,"name":"Lin","plan":"pro","region":"global","usage":{"credit_left":12.5,)"
        R"("used_this_month":3.0,"by_feature":[["plan",2.0],["advisor",1.0]]},"has_password":true})");
  }

  testing_support::PrivateKeyring keyring;
  testing_support::FakeBrowser browser;
  testing_support::FakeAccount service;
  std::unique_ptr<app_testing::Harness> h;
  std::unique_ptr<dispatch::Dispatcher> d;
};

}  // namespace zuvod::commands_testing
