// test-label: account
// The signed-in account as the settings page sees it, the password change,
// the sign-out and the service's web pages; and how an expired sign-in
// signs out locally without touching an account that signed in since.
#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"
#include "app/cloud/ai_route.h"
#include "app/cloud/status.h"
#include "fixtures/eventually.h"

namespace zuvod::commands_testing {
namespace {

using testing_support::eventually;
using testing_support::SessionAnswer;

// Tests on this fixture begin with a session made by the sign-in command itself, so the keychain
// entry, the session in memory and the access token agree as they do in the app.
class SignedIn : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs on without its session.
    ASSERT_TRUE(ok("account_password_sign_in", R"({"email":"a@b.cn","password":"p"})")["signed_in"]);
    // Drops the sign-in's own traffic, so the requests a test reads back come from its own
    // commands.
    service.forget_requests();
  }
};

TEST_F(AccountTest, NobodySignedInShowsTheSignedOutStatusAndSendsNothing) {
  EXPECT_EQ(ok("account_status"), signed_out());
  // The password has the eight characters it needs, which leaves the missing session as the reason
  // for the refusal.
  EXPECT_EQ(refused("account_password_change", R"({"current":null,"password":"12345678"})"), "还没有登录");
  EXPECT_TRUE(ok("account_sign_out").is_null());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignedIn, WithoutTheServiceTheStatusShowsWhatTheStoredSessionKnows) {
  service.down();
  // Name, plan and region come from the session kept at sign-in. Usage and has_password are known
  // only to the service and turn null, not zero or false, when it can't be reached.
  EXPECT_EQ(ok("account_status"),
            json::Value::parse(R"({"signed_in":true,"name":"Lin","plan":"pro","region":"global","usage":null,"has_password":null})"));
}

TEST_F(SignedIn, TheStatusTakesUsageAndPasswordFromTheAnswerAndOnlyWithIt) {
  // Usage is taken whole or not at all, and has_password counts only beside a readable usage. In
  // the last case the one-element entry ["x"] spoils by_feature, so usage becomes null and the
  // true sent with it is dropped as well.
  struct Case {
    const char* me;
    const char* usage;  // as the status writes it
    const char* has_password;
  } cases[] = {
      {R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[]}})",
       R"({"credit_left":1.0,"used_this_month":0.0,"by_feature":[]})", "null"},
      {R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[]},"has_password":false})",
       R"({"credit_left":1.0,"used_this_month":0.0,"by_feature":[]})", "false"},
      {R"({"has_password":true})", "null", "null"},
      {R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[["x"]]},"has_password":true})", "null", "null"},
  };
  for (const auto& c : cases) {
    service.script("GET /v1/me", 200, c.me);
    auto status = ok("account_status");
    EXPECT_EQ(status["signed_in"], true) << c.me;
    EXPECT_EQ(status["usage"], json::Value::parse(c.usage)) << c.me;
    EXPECT_EQ(status["has_password"], json::Value::parse(c.has_password)) << c.me;
  }
}

TEST_F(SignedIn, AnExpiredSignInSeenByTheStatusSignsOutAndRemovesTheStoredSession) {
  // Without this check the later EXPECT_FALSE would also pass if nothing had ever been stored.
  ASSERT_TRUE(stored());
  service.script("GET /v1/me", 401, R"({"error":"expired"})");
  EXPECT_EQ(ok("account_status"), signed_out());
  EXPECT_FALSE(stored());
  // A restart loads the session from the keychain again, so an entry that had survived would show
  // up as signed in.
  restart();
  EXPECT_EQ(ok("account_status"), signed_out());
}

TEST_F(SignedIn, APasswordChangeSendsCurrentAsGivenAndThenKnowsThereIsAPassword) {
  service.script("GET /v1/me", 200, R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[]},"has_password":false})");
  EXPECT_EQ(ok("account_status")["has_password"], false);
  EXPECT_TRUE(ok("account_password_change", R"({"current":null,"password":"first pw"})").is_null());
  // Leaving current out means the same as null: the second body below carries an explicit null.
  EXPECT_TRUE(ok("account_password_change", R"({"password":"second pw"})").is_null());
  // The blanks around the current password must reach the service untouched, since trimming would
  // turn it into a different password.
  EXPECT_TRUE(ok("account_password_change", R"({"current":" first pw ","password":"third pw"})").is_null());
  auto changes = service.requests_to("POST /v1/password/change");
  ASSERT_EQ(changes.size(), 3u);
  // Bodies are compared as text, so the order of the keys and the written null are part of what is
  // checked.
  EXPECT_EQ(changes[0].body, R"({"current":null,"password":"first pw"})");
  EXPECT_EQ(changes[1].body, R"({"current":null,"password":"second pw"})");
  EXPECT_EQ(changes[2].body, R"({"current":" first pw ","password":"third pw"})");
  EXPECT_EQ(changes[0].authorization, "Bearer access-1");

  // The service's answer to the next status overrides what the change set.
  service.script("GET /v1/me", 200, R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[]}})");
  service.down();
  EXPECT_EQ(ok("account_status")["has_password"], nullptr);
  ASSERT_TRUE(service.up());

  service.script("POST /v1/password/change", 400, R"({"error":"weak_password"})");
  EXPECT_EQ(refused("account_password_change", R"({"current":null,"password":"short"})"), "密码至少要 8 位");
  // Both this answer and the one for not_signed_in have status 401. The error word decides: a
  // wrong password keeps the session, while not_signed_in ends it and removes the stored entry.
  service.script("POST /v1/password/change", 401, R"({"error":"wrong_password"})");
  EXPECT_EQ(refused("account_password_change", R"({"current":"x","password":"longenough"})"), "邮箱或密码不对");
  ASSERT_TRUE(stored());
  service.script("POST /v1/password/change", 401, R"({"error":"not_signed_in"})");
  EXPECT_EQ(refused("account_password_change", R"({"current":"x","password":"longenough"})"), "登录已过期，请重新登录");
  EXPECT_FALSE(stored());
}

TEST_F(SignedIn, ASignOutForgetsTheSessionFirstAndThenTellsTheService) {
  EXPECT_TRUE(ok("account_sign_out").is_null());
  EXPECT_FALSE(stored());
  auto out = service.requests_to("POST /v1/session/sign_out");
  ASSERT_EQ(out.size(), 1u);
  // The request still carries the token of the session being ended, although the command leaves
  // neither a stored session nor a cached token behind.
  EXPECT_EQ(out[0].authorization, "Bearer access-1");
  EXPECT_EQ(out[0].body, "{}");
  // The token in memory has to go too, or later requests could still be sent in the name of the
  // account that left.
  EXPECT_FALSE(state()->accounts().cached_token());
  EXPECT_EQ(ok("account_status"), signed_out());
}

TEST_F(SignedIn, ASignOutWithoutTheServiceStillSignsOut) {
  service.down();
  // The command answers null and not an error: failing to reach the service neither undoes nor
  // blocks the local sign-out.
  EXPECT_TRUE(ok("account_sign_out").is_null());
  EXPECT_FALSE(stored());
  EXPECT_EQ(ok("account_status"), signed_out());
  restart();
  EXPECT_EQ(ok("account_status"), signed_out());
}

TEST_F(SignedIn, AnExpiredAnswerToAnOldSessionsRequestLeavesAnAccountThatSignedInSince) {
  auto cloud = state();
  // Held across the second sign-in, it stands for a request that started under the first account
  // and gets its answer late.
  const auto old = cloud->session.get();
  ASSERT_TRUE(old);
  SessionAnswer other;
  other.account_id = "acc-2";
  other.name = "Mo";
  other.refresh_token = "refresh-of-2";
  service.script("POST /v1/password/sign_in", 200, other.json());
  ASSERT_EQ(ok("account_password_sign_in", R"({"email":"mo@b.cn","password":"p"})")["name"], "Mo");

  // The error is about the old session, so the current one must stay, both in memory and in the
  // keychain. Acting on the error alone would sign out acc-2.
  cloud::forget_if_expired(*cloud, *old, account::AccountError(account::AccountError::Kind::Expired));
  EXPECT_EQ(cloud->session.get()->account_id, "acc-2");
  EXPECT_NE(stored().value_or("").find("acc-2"), std::string::npos);

  // Now the session matches but the error is of kind Network, which says nothing about the
  // sign-in, so nothing is forgotten.
  cloud::forget_if_expired(*cloud, *cloud->session.get(), account::AccountError(account::AccountError::Kind::Network));
  EXPECT_TRUE(cloud->session.get());
  // Only with both conditions met, the current session and an Expired error, are the memory and
  // the keychain entry cleared; here it happens by way of sync_failed.
  cloud::sync_failed(h->app, *cloud->session.get(), account::AccountError(account::AccountError::Kind::Expired));
  EXPECT_FALSE(cloud->session.get());
  EXPECT_FALSE(stored());
}

TEST_F(AccountTest, TheWebPagesAreTheBaseAndOneOfThreeNames) {
  struct Case {
    // Appended to the service's address to form the variable's value. With "//" the address ends
    // in two slashes, and the result must still have a single one before the page name.
    const char* base;
    const char* page;
    std::string expected;
  } cases[] = {
      {"", "account", service.url() + "/account"},
      {"", "roasts", service.url() + "/roasts"},
      {"", "beans", service.url() + "/beans"},
      {"", "Account", service.url() + "/"},
      {"", "settings", service.url() + "/"},
      {"", "", service.url() + "/"},
      {"//", "account", service.url() + "/account"},
  };
  // Page names are matched exactly, including case: "Account", "settings" and the empty name all
  // lead to the root page and not to an error.
  for (const auto& c : cases) {
    ::setenv("TAVRO_CLOUD_URL", (service.url() + c.base).c_str(), 1);
    EXPECT_EQ(cloud::web_page_url(c.page), c.expected) << c.base << " " << c.page;
  }
  // The variable still holds the last case's value with its two slashes, so the command is tested
  // on that base too.
  EXPECT_TRUE(ok("account_open_web", R"({"page":"roasts"})").is_null());
  // The command may answer before the browser has been called, hence the wait.
  EXPECT_TRUE(eventually([&] { return browser.opened().size() == 1; }));
  EXPECT_EQ(browser.opened().at(0), service.url() + "/roasts");
}

TEST(CloudBaseUrl, TakesTheVariableOnlyWhereASignInMayGo) {
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, std::string(cloud::kDefaultBase)},
      {"https://account.example/", "https://account.example/"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://localhost.evil.example", std::string(cloud::kDefaultBase)},
      {"http://127.0.0.1.evil.example", std::string(cloud::kDefaultBase)},
      {"http://account.example", std::string(cloud::kDefaultBase)},
      {"ftp://account.example", std::string(cloud::kDefaultBase)},
      {"", std::string(cloud::kDefaultBase)},
      {"\xff\xfe", std::string(cloud::kDefaultBase)},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("TAVRO_CLOUD_URL", c.value, 1);
    else ::unsetenv("TAVRO_CLOUD_URL");
    EXPECT_EQ(cloud::base_url(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(AccountTest, AStoredSessionIsReadStrictlyAndAnUnreadableOneIsLeftAlone) {
  // The region "eu" is what makes this entry unreadable: the entry written further down has
  // "global" there and is accepted, even with an extra field.
  const std::string eu =
      R"({"account_id":"a","name":"Lin","region":"eu","plan":"pro","expires_at":"e","refresh_secret":"r"})";
  ASSERT_TRUE(keychain::write(cloud::kSessionEntry, eu, "test").ok());
  // The keychain is read at start-up, so a written entry takes effect only after a restart.
  restart();
  EXPECT_EQ(ok("account_status"), signed_out());
  // Showing signed out must not delete or rewrite the entry; it stays byte for byte.
  EXPECT_EQ(stored().value_or(""), eu);
  EXPECT_TRUE(service.requests().empty()) << "start-up touches only the keychain";

  ASSERT_TRUE(keychain::write(cloud::kSessionEntry,
                              R"({"account_id":"a","name":"Lin","region":"global","plan":"pro","expires_at":"e","refresh_secret":"r","extra":[1]})",
                              "test")
                  .ok());
  restart();
  EXPECT_EQ(ok("account_status")["name"], "Lin");

  // A second set-up in the same process keeps the state it has.
  auto first = state();
  // The second call reports success but its device id is ignored, as the unchanged id below shows.
  EXPECT_TRUE(cloud::init(h->app, "another-device").ok());
  EXPECT_EQ(state(), first);
  EXPECT_EQ(first->accounts().device_id(), "device-xyz");
}

// session_ai_access has three outcomes: no value means the user's own key is used, a value holding
// an error refuses the request, and a value holding a route sends it through the account.
TEST_F(AccountTest, AiRequestsGoThroughTheAccountOnlyWhileSignedInAndWithCredit) {
  EXPECT_FALSE(cloud::session_ai_access(h->app)) << "nobody signed in: the own key";
  restart(/*ready=*/false);
  EXPECT_FALSE(cloud::session_ai_access(h->app)) << "not ready: the own key";
  ::setenv("TAVRO_CLOUD_URL", (service.url() + "/").c_str(), 1);
  restart();
  ok("account_password_sign_in", R"({"email":"a@b.cn","password":"p"})");

  // Any credit above zero is enough, even 0.01.
  service.script("GET /v1/me", 200, R"({"usage":{"credit_left":0.01,"used_this_month":0,"by_feature":[]}})");
  auto route = cloud::session_ai_access(h->app);
  ASSERT_TRUE(route && route->ok());
  // The base set above ends in a slash, yet the route has only one before "ai".
  EXPECT_EQ((*route)->base_url, service.url() + "/ai");
  EXPECT_EQ((*route)->key, "access-1");

  // A signed-in account never falls back to the own key on these answers. Zero credit and status
  // 402 give the same message. An answer without usage is an error here, whereas account_status
  // merely shows null for it.
  struct Case {
    int status;
    const char* body;
    const char* expected;
  } cases[] = {
      {200, R"({"usage":{"credit_left":0,"used_this_month":9,"by_feature":[]}})", "AI 点数用完了，充值后才能继续用 AI"},
      {402, R"({"error":"no_credit"})", "AI 点数用完了，充值后才能继续用 AI"},
      {200, R"({"has_password":true})", "账号服务出错：unexpected answer: missing field `usage`"},
      {500, "", "账号服务出错：500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    service.script("GET /v1/me", c.status, c.body);
    auto refused_route = cloud::session_ai_access(h->app);
    ASSERT_TRUE(refused_route && !refused_route->ok()) << c.body;
    EXPECT_EQ(refused_route->error().display(), c.expected);
    EXPECT_EQ(refused_route->error().kind(), AppError::Kind::Ai);
  }
  EXPECT_TRUE(stored()) << "none of these signs out";

  // A refused refresh signs out; the next request takes the own key.
  state()->accounts().clear_tokens();
  service.script("POST /v1/session/refresh", 401, R"({"error":"expired"})");
  auto expired = cloud::session_ai_access(h->app);
  // The request that discovers the expiry fails with a message and does not switch keys silently;
  // only the call after it finds nobody signed in.
  ASSERT_TRUE(expired && !expired->ok());
  EXPECT_EQ(expired->error().display(), "登录已过期，请重新登录");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(cloud::session_ai_access(h->app));
}

}  // namespace
}  // namespace zuvod::commands_testing
