// test-label: ai
// The warm-up probe while someone is signed in, through the dispatcher
// against the stand-in account service with its gateway under "/ai": the
// probe readies the gateway the next completion will use (the account's),
// though this computer has no key of its own, and goes nowhere when the
// account may not use AI. Each test runs in its own process (the probe's
// 20 s memory is process-wide).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/cloud/cloud.h"
#include "app/commands/bindings.h"
#include "app/commands/prefs.h"
#include "app/dispatch.h"
#include "commands/dispatch_calls.h"
#include "fixtures/fake_account.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/keyring.h"

namespace zuvod {
namespace {

using testing_support::FakeGateway;

class AiWarmSignedInTest : public ::testing::Test {
 protected:
  AiWarmSignedInTest() {
    ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
    // No key of this computer anywhere it could be found quickly.
    ::unsetenv("AI_GATEWAY_API_KEY");
    commands::bind_ai(d);
    commands::bind_account(d);
    EXPECT_TRUE(cloud::init(h.app, "device-xyz").ok());
    Prefs on;
    on.ai_autocomplete = true;
    put("prefs", zuvod::json::to_text(on));
    put("ai", fmt::format(R"({{"base_url":"{}/","model":"alias-x"}})", own_gateway.base_url()));
  }

  void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no private Secret Service"; }

  void put(std::string_view key, const std::string& text) { ASSERT_TRUE(state.db.lock()->put_setting(key, text)); }
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    return commands_testing::ok(d, name, args);
  }
  void sign_in() {
    EXPECT_EQ(ok("account_password_sign_in", R"({"email":"lin@example.com","password":"pw"})")["signed_in"], true);
  }

  testing_support::PrivateKeyring keyring;
  FakeGateway account_gateway{"/ai", FakeGateway::Mounted{}};
  testing_support::FakeAccount service{[this](httplib::Server& server) { account_gateway.mount(server); }};
  FakeGateway own_gateway;
  app_testing::Harness h;
  commands::AppState& state = h.publish();
  dispatch::Dispatcher d{h.app};
};

TEST_F(AiWarmSignedInTest, TheProbeGoesToTheAccountsGatewayWithoutAnyKey) {
  sign_in();
  const std::size_t me_before = service.requests_to("GET /v1/me").size();
  EXPECT_TRUE(ok("ai_warm").is_null());
  const auto probes = account_gateway.probes();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].path, "/ai/health");
  EXPECT_EQ(probes[0].header("authorization"), "") << "the probe carries no key";
  EXPECT_TRUE(own_gateway.probes().empty());
  // The account's credit was asked first, as for every request through it.
  EXPECT_EQ(service.requests_to("GET /v1/me").size(), me_before + 1);

  EXPECT_TRUE(ok("ai_warm").is_null());
  EXPECT_EQ(account_gateway.probes().size(), 1u) << "one probe per 20 s";
}

TEST_F(AiWarmSignedInTest, AnAccountWithoutCreditIsNotProbedAndTheOwnGatewayNeither) {
  sign_in();
  service.script("GET /v1/me", 200, R"({"usage":{"credit_left":0,"used_this_month":5,"by_feature":[]}})");
  EXPECT_TRUE(ok("ai_warm").is_null());
  EXPECT_TRUE(account_gateway.probes().empty());
  EXPECT_TRUE(own_gateway.probes().empty());
}

}  // namespace
}  // namespace zuvod
