// test-label: account
// The real program, headless, signing in to a stand-in account service
// through its loopback origin as the page does: by e-mail code, by password
// and by device code, staying signed in across a restart, and signing out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloud/cloud.h"
#include "platform/keychain.h"
#include "app/store_fixture.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_account.h"
#include "fixtures/fake_browser.h"
#include "fixtures/keyring.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;
using testing_support::eventually;

// One run of the program and the page's side of it.
using Served = program_testing::ServedProgram;

// Runs the program three times over one home folder and one private keyring and calls the account
// commands through each run. The first signs in by e-mail code; the second starts from the stored
// session, signs out, then signs in by password and by device code; the third finds the session
// that the second left. The blocks end each run before the next begins, so only disk and keychain
// carry anything over. The test also reads the keychain itself, where a failed read counts as no
// session.
std::optional<std::string> stored_session() {
  auto read = keychain::read(cloud::kSessionEntry);
  return read.ok() ? *read : std::nullopt;
}

TEST(AccountServedTest, SignsInEachWayStaysSignedInAcrossARestartAndSignsOut) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
  testing_support::FakeBrowser browser;
  testing_support::FakeAccount service;
  ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
  // Outlives all three runs, so each finds the same store.
  store_testing::TempDir home;

  {
    Served first(home.path(), "first");
    ASSERT_TRUE(first.ready());
    EXPECT_EQ(first.call("account_status")["signed_in"], false);
    EXPECT_TRUE(first.call("account_email_start", R"({"email":"Lin@Example.com"})").is_null());
    // The address differs in case from the one given at the start, and the code holds a space;
    // both go out cleaned, as the request below shows.
    auto status = first.call("account_email_confirm", R"({"email":"lin@example.com","code":"123 456"})");
    EXPECT_EQ(status["signed_in"], true);
    EXPECT_EQ(status["name"], "Lin");
    EXPECT_EQ(status["usage"]["credit_left"], 12.5);
    EXPECT_EQ(service.requests_to("POST /v1/email/confirm").at(0).body,
              R"({"email":"lin@example.com","user_code":"USER-1","code":"123456"})");
    // The device id the store made for this installation goes with the sign-in.
    const auto poll = json::parse(service.requests_to("POST /v1/device/poll").at(0).body);
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(poll["device_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(poll["device_name"], "Mac");
    ASSERT_TRUE(stored_session());
  }

  {
    Served second(home.path(), "second");
    ASSERT_TRUE(second.ready());
    // Forgets earlier requests, so the counts below belong to this run.
    service.forget_requests();
    EXPECT_EQ(second.call("account_status")["name"], "Lin");
    EXPECT_EQ(service.requests_to("POST /v1/session/refresh").size(), 1u) << "a new process refreshes its token";

    EXPECT_TRUE(second.call("account_sign_out").is_null());
    EXPECT_FALSE(stored_session());
    // This process holds an access token only from its own refresh, so the sign-out carries that
    // one.
    EXPECT_EQ(service.requests_to("POST /v1/session/sign_out").at(0).authorization, "Bearer access-1");
    EXPECT_EQ(second.call("account_status")["signed_in"], false);

    EXPECT_EQ(second.call("account_password_sign_in", R"({"email":"lin@example.com","password":" pw "})")["name"],
              "Lin");
    ASSERT_TRUE(stored_session());
    EXPECT_TRUE(second.call("account_sign_out").is_null());

    // The two answers are used in order: the first poll finds the sign-in pending, the second
    // brings the session.
    service.script("POST /v1/device/poll",
                   {{202, R"({"error":"pending"})", {}}, {200, testing_support::SessionAnswer{}.json(), {}}});
    auto start = second.call("account_start_sign_in");
    EXPECT_EQ(start["user_code"], "USER-1");
    // The page may open after the command has answered, hence the wait before at(0).
    EXPECT_TRUE(eventually([&] { return !browser.opened().empty(); }));
    EXPECT_EQ(browser.opened().at(0), service.url() + "/verify");
    EXPECT_EQ(second.call("account_poll_sign_in")["signed_in"], false);
    // Stays signed in on purpose, for the third run to find.
    EXPECT_EQ(second.call("account_poll_sign_in")["signed_in"], true);
  }

  Served third(home.path(), "third");
  ASSERT_TRUE(third.ready());
  EXPECT_EQ(third.call("account_status")["signed_in"], true);
  EXPECT_TRUE(third.call("account_sign_out").is_null());
  EXPECT_FALSE(stored_session());
}

}  // namespace
}  // namespace zuvod
