// test-label: account
// The three sign-ins end to end through the dispatcher: what goes to the
// service, what comes back to the page, and that the session is kept in the
// keychain across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "app/cloud/status.h"
#include "fixtures/eventually.h"

namespace zuvod::commands_testing {
namespace {

using testing_support::eventually;
using testing_support::Scripted;
using testing_support::SessionAnswer;

constexpr const char* kNotReady = "账号服务还没准备好";

TEST_F(AccountTest, BeforeSetupEveryAccountCommandButTheWebPageIsNotReadyAndSendsNothing) {
  // The fixture has already built a ready application; this replaces it with one whose cloud state
  // is unfilled.
  restart(/*ready=*/false);
  const std::pair<const char*, const char*> calls[] = {
      {"account_email_start", R"({"email":"a@b.cn"})"},
      {"account_email_confirm", R"({"email":"a@b.cn","code":"1"})"},
      {"account_password_sign_in", R"({"email":"a@b.cn","password":"p"})"},
      {"account_password_code", R"({"email":"a@b.cn"})"},
      {"account_password_reset", R"({"email":"a@b.cn","code":"1","password":"p"})"},
      {"account_password_change", R"({"current":null,"password":"p"})"},
      {"account_status", "{}"},
      {"account_start_sign_in", "{}"},
      {"account_poll_sign_in", "{}"},
      {"account_cancel_sign_in", "{}"},
      {"account_sign_out", "{}"},
  };
  // Each call has well-formed arguments, so the refusal can come only from the missing cloud state
  // and not from a check of the input.
  for (const auto& [name, args] : calls) EXPECT_EQ(refused(name, args), kNotReady) << name;
  EXPECT_TRUE(service.requests().empty());

  // Opening a web page needs the service address but no cloud state, so it works even now.
  EXPECT_TRUE(ok("account_open_web", R"({"page":"account"})").is_null());
  EXPECT_TRUE(eventually([&] { return browser.opened().size() == 1; }));
  EXPECT_EQ(browser.opened().at(0), service.url() + "/account");
}

TEST_F(AccountTest, AnEmailCodeSignsInAndTheSessionOutlivesARestart) {
  EXPECT_TRUE(ok("account_email_start", R"({"email":"  Lin@Example.COM "})").is_null());
  EXPECT_TRUE(ok("account_email_start", R"({"email":"lin@example.com"})").is_null());
  // The e-mail goes out twice but the device sign-in starts once; both mails carry the same user
  // code, so either confirms the same sign-in.
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 1u) << "a second start reuses the sign-in";
  auto starts = service.requests_to("POST /v1/email/start");
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& s : starts) EXPECT_EQ(s.body, R"({"email":"lin@example.com","user_code":"USER-1"})");

  // Spaces and hyphens are taken out of the code: 12 34-56 is sent as 123456.
  EXPECT_EQ(ok("account_email_confirm", R"({"email":"lin@example.com","code":"12 34-56"})"), signed_in_as_lin());
  EXPECT_EQ(service.requests_to("POST /v1/email/confirm").at(0).body,
            R"({"email":"lin@example.com","user_code":"USER-1","code":"123456"})");
  // The confirmation brings no session itself; the command polls the device sign-in for it, with
  // the device id given to cloud::init.
  EXPECT_EQ(service.requests_to("POST /v1/device/poll").at(0).body,
            R"({"device_code":"device-1","device_id":"device-xyz","device_name":"Mac"})");
  // Plan and usage in the returned status come from this further request, made with the new access
  // token.
  EXPECT_EQ(service.requests_to("GET /v1/me").at(0).authorization, "Bearer access-1");
  // The access token is not among the stored fields, which is why a new process has to refresh
  // before its first request.
  EXPECT_EQ(stored().value_or(""),
            R"({"account_id":"acc-1","name":"Lin","region":"global","plan":"pro","expires_at":"2099-01-01T00:00:00Z","refresh_secret":"refresh-1"})");
  // Success ended the progress, so even the same correct code is refused without asking the
  // service.
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"lin@example.com","code":"123456"})"),
            "验证码过期了，请重新发送");

  // A new process knows the account from the keychain alone; its first
  // request refreshes the access token.
  restart();
  service.forget_requests();
  SessionAnswer refreshed;
  // Both tokens differ from the first pair, so the checks below can tell which one was used.
  refreshed.access_token = "access-2";
  refreshed.refresh_token = "refresh-2";
  service.script("POST /v1/session/refresh", 200, refreshed.json());
  EXPECT_EQ(ok("account_status"), signed_in_as_lin());
  // Only the keychain can have supplied refresh-1, since the application that signed in is gone.
  EXPECT_EQ(service.requests_to("POST /v1/session/refresh").at(0).body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(service.requests_to("GET /v1/me").at(0).authorization, "Bearer access-2");
  // The refresh keeps the stored session as it was.
  EXPECT_NE(stored().value_or("").find(R"("refresh_secret":"refresh-1")"), std::string::npos);
}

TEST_F(AccountTest, AnEmailSignInFailsBeforeSendingOnABadAddressAndKeepsOrDropsItsProgressAsTheServiceSays) {
  // One address per rule: no at sign, nothing before it, no dot in the domain, white space before
  // or inside the domain, and empty text.
  for (const char* bad : {"lin.example.com", "@example.com", "lin@example", "lin @example.com", "", "lin@ex ample.com"}) {
    const std::string args = std::string(R"({"email":")") + bad + R"(","code":"1"})";
    EXPECT_EQ(refused("account_email_start", args), "邮箱格式不对") << bad;
    EXPECT_EQ(refused("account_email_confirm", args), "邮箱格式不对") << bad;
    EXPECT_EQ(refused("account_password_sign_in", std::string(R"({"email":")") + bad + R"(","password":"p"})"),
              "邮箱格式不对");
  }
  EXPECT_TRUE(service.requests().empty());
  // A good address without a started sign-in gets the expired message, again without a request.
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"a@b.cn","code":"1"})"), "验证码过期了，请重新发送");
  EXPECT_TRUE(service.requests().empty());

  ok("account_email_start", R"({"email":"a@b.cn"})");
  // A wrong code keeps the progress, so the second try confirms the same sign-in and the count of
  // device starts stays at one.
  service.script("POST /v1/email/confirm", {{400, R"({"error":"bad_code"})", {}}, {200, "{}", {}}});
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"a@b.cn","code":"000000"})"), "验证码不对");
  EXPECT_TRUE(ok("account_email_confirm", R"({"email":"a@b.cn","code":"123456"})")["signed_in"]);
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 1u);

  // The completed sign-in ended the last one; an expired answer ends this
  // one too, so each next start begins anew.
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 2u);
  service.script("POST /v1/email/start", {{401, R"({"error":"expired"})", {}}, {200, "{}", {}}});
  EXPECT_EQ(refused("account_email_start", R"({"email":"a@b.cn"})"), "登录已过期，请重新登录");
  // Still two: the start that was answered with expired had reused the second device sign-in. Only
  // after that answer dropped it does the next start ask for a third.
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 2u);
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 3u);
}

TEST_F(AccountTest, AnEmailSignInThatTheServiceDoesNotCompleteGivesUpAfterThreePolls) {
  // This single answer serves both starts below, so the second one also gets a lifetime of 30 s.
  service.script("POST /v1/device/start", 200,
                 R"({"device_code":"d-short","user_code":"U-S","verification_url":"https://v","interval_s":5,"expires_s":30})");
  ok("account_email_start", R"({"email":"a@b.cn"})");
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 2u) << "a lifetime of 30 s is never reused";

  service.script("POST /v1/device/poll", 202, R"({"error":"pending"})");
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"a@b.cn","code":"1"})"), "登录没有完成，请再试一次");
  // The code is sent once and only the poll is repeated, three times here, before the command
  // gives up.
  EXPECT_EQ(service.requests_to("POST /v1/email/confirm").size(), 1u);
  EXPECT_EQ(service.requests_to("POST /v1/device/poll").size(), 3u);
  // An unfinished sign-in leaves nothing in the keychain.
  EXPECT_FALSE(stored());
  // Still in progress: confirming again reaches the service.
  service.script("POST /v1/device/poll", 200, SessionAnswer{}.json());
  EXPECT_TRUE(ok("account_email_confirm", R"({"email":"a@b.cn","code":"1"})")["signed_in"]);
}

TEST_F(AccountTest, AnEndlessLifetimeOfTheCodesKeepsTheEmailSignInForReuse) {
  // The lifetime is the largest unsigned 64-bit number. If it wrapped round when turned into a
  // deadline, the sign-in would seem expired and the second start would ask the service again,
  // making two device starts instead of one.
  service.script("POST /v1/device/start", 200,
                 R"({"device_code":"d","user_code":"U","verification_url":"https://v","interval_s":5,)"
                 R"("expires_s":18446744073709551615})");
  ok("account_email_start", R"({"email":"a@b.cn"})");
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_EQ(service.requests_to("POST /v1/device/start").size(), 1u);
  EXPECT_EQ(service.requests_to("POST /v1/email/start").size(), 2u);
}

TEST_F(AccountTest, APasswordSignsInWithTheDeviceIdentityAndTheSessionOutlivesARestart) {
  // The address is trimmed and put in lower case, but the password goes out with its spaces,
  // because they may be part of it.
  EXPECT_EQ(ok("account_password_sign_in", R"({"email":" A@B.cn","password":"  secret pw "})"), signed_in_as_lin());
  EXPECT_EQ(service.requests_to("POST /v1/password/sign_in").at(0).body,
            R"({"email":"a@b.cn","password":"  secret pw ","device_id":"device-xyz","device_name":"Mac"})");
  ASSERT_TRUE(stored());
  restart();
  // The name can come only from the stored session or from requests made with it, as the
  // application is new.
  EXPECT_EQ(ok("account_status")["name"], "Lin");
}

TEST_F(AccountTest, APasswordResetCleansTheCodeSignsInAndEndsAnEmailSignInInProgress) {
  // Leaves an e-mail sign-in open, so that the reset below has something to end.
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_TRUE(ok("account_password_code", R"({"email":"a@b.cn"})").is_null());
  EXPECT_TRUE(ok("account_password_code", R"({"email":"a@b.cn"})").is_null());
  EXPECT_EQ(service.requests_to("POST /v1/password/code").size(), 2u) << "no local limit";

  EXPECT_EQ(ok("account_password_reset", R"({"email":"a@b.cn","code":"12 34 56","password":" new pw "})"),
            signed_in_as_lin());
  EXPECT_EQ(service.requests_to("POST /v1/password/reset").at(0).body,
            R"({"email":"a@b.cn","code":"123456","password":" new pw ","device_id":"device-xyz","device_name":"Mac"})");
  // The reset signed in, which also ended the open e-mail sign-in, so its code can no longer be
  // confirmed.
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"a@b.cn","code":"1"})"), "验证码过期了，请重新发送");

  // A code of nothing but spaces is cleaned to an empty one and still sent; judging it is left to
  // the service.
  ok("account_password_reset", R"({"email":"a@b.cn","code":"   ","password":"p"})");
  EXPECT_EQ(service.requests_to("POST /v1/password/reset").at(1).body,
            R"({"email":"a@b.cn","code":"","password":"p","device_id":"device-xyz","device_name":"Mac"})");
}

// A known error code gets its own message; an answer without one is reported by its HTTP status. A
// 200 answer is not enough either: when a field such as access_token is missing, the sign-in fails
// and nothing is stored.
TEST_F(AccountTest, APasswordSignInThatFailsChangesNothing) {
  struct Case {
    int status;
    std::string body;
    const char* expected;
  } cases[] = {
      {401, R"({"error":"wrong_password"})", "邮箱或密码不对"},
      {400, R"({"error":"weak_password"})", "密码至少要 8 位"},
      {429, R"({"error":"slow_down"})", "太频繁了，等一分钟再试"},
      {400, R"({"error":"bad_request","message":"bad e-mail"})", "邮箱格式不对"},
      {503, "", "账号服务出错：503 Service Unavailable"},
      {200, R"({"account_id":"a","name":"n","region":"global","plan":"p","refresh_token":"r","access_expires_at":"x"})",
       "账号服务出错：unexpected answer: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    // Replaces the answer of the previous row, so each row sees only its own.
    service.script("POST /v1/password/sign_in", c.status, c.body);
    EXPECT_EQ(refused("account_password_sign_in", R"({"email":"a@b.cn","password":"p"})"), c.expected);
  }
  // Checked once after all the rows, so a session kept by any of them would be noticed here.
  EXPECT_FALSE(stored());
  EXPECT_EQ(ok("account_status"), signed_out());
  // Comes last, because the service is not brought up again in this test.
  service.down();
  EXPECT_EQ(refused("account_password_sign_in", R"({"email":"a@b.cn","password":"p"})"), "没有网络，连不上账号服务");
}

TEST_F(AccountTest, ADeviceSignInOpensTheVerificationPageAndCompletesWhenThePollBringsTheSession) {
  // Without a start there is no device code to ask about, so the poll is refused locally.
  EXPECT_EQ(refused("account_poll_sign_in"), "没有正在进行的登录");
  EXPECT_TRUE(service.requests().empty());

  service.script("POST /v1/device/start", 200,
                 R"({"device_code":"device-1","user_code":"USER-1","verification_url":")" + service.url() +
                     R"(/verify?c=1","interval_s":5,"expires_s":600})");
  // The page gets the user code and the address but not the device code, which stays in the
  // application.
  EXPECT_EQ(ok("account_start_sign_in"),
            json::Value::parse(R"({"user_code":"USER-1","url":")" + service.url() +
                               R"(/verify?c=1","interval_s":5,"expires_s":600})"));
  EXPECT_TRUE(eventually([&] { return browser.opened().size() == 1; }));
  EXPECT_EQ(browser.opened().at(0), service.url() + "/verify?c=1");

  service.script("POST /v1/device/poll", {{202, R"({"error":"pending"})", {}}, {200, SessionAnswer{}.json(), {}}});
  // A pending poll is no error: it returns the signed-out status, and the page can simply poll
  // again.
  EXPECT_EQ(ok("account_poll_sign_in"), signed_out());
  EXPECT_EQ(ok("account_poll_sign_in"), signed_in_as_lin());
  auto polls = service.requests_to("POST /v1/device/poll");
  ASSERT_EQ(polls.size(), 2u);
  // Repeated polls send the same device code and identity; nothing is started anew between them.
  EXPECT_EQ(polls[0].body, polls[1].body);
  EXPECT_EQ(refused("account_poll_sign_in"), "没有正在进行的登录");

  restart();
  EXPECT_EQ(ok("account_status")["signed_in"], true);
}

// Pending needs both status 202 and the error text. A 202 without a body is an error, and the same
// text under 400 is read as a session and fails on account_id.
TEST_F(AccountTest, APollErrorEndsTheDeviceSignInUnlessTheNetworkIsDown) {
  struct Case {
    int status;
    const char* body;
    const char* expected;
  } cases[] = {
      {202, "", "账号服务出错：202 Accepted"},
      {400, R"({"error":"pending"})", "账号服务出错：unexpected answer: missing field `account_id`"},
      {429, R"({"error":"slow_down"})", "太频繁了，等一分钟再试"},
      {401, R"({"error":"expired"})", "登录已过期，请重新登录"},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh start, since the error of the row before ended its sign-in.
    ok("account_start_sign_in");
    service.script("POST /v1/device/poll", c.status, c.body);
    EXPECT_EQ(refused("account_poll_sign_in"), c.expected);
    // The second poll shows that the progress is gone: it gets the local refusal and not the
    // scripted error again.
    EXPECT_EQ(refused("account_poll_sign_in"), "没有正在进行的登录") << c.status << " " << c.body;
  }

  ok("account_start_sign_in");
  service.script("POST /v1/device/poll", 200, SessionAnswer{}.json());
  // With no answer at all the service has not ended anything, so the sign-in is kept and the poll
  // succeeds once the service is back.
  service.down();
  EXPECT_EQ(refused("account_poll_sign_in"), "没有网络，连不上账号服务");
  ASSERT_TRUE(service.up());
  EXPECT_TRUE(ok("account_poll_sign_in")["signed_in"]);
}

TEST_F(AccountTest, TheLaterOfTwoStartsIsPolledAndACancelEndsBothSignIns) {
  // Two different device codes, so the body of the poll shows which start is in force.
  service.script("POST /v1/device/start",
                 {{200, R"({"device_code":"first","user_code":"U1","verification_url":"https://v","interval_s":5,"expires_s":600})", {}},
                  {200, R"({"device_code":"second","user_code":"U2","verification_url":"https://v","interval_s":5,"expires_s":600})", {}}});
  ok("account_start_sign_in");
  ok("account_start_sign_in");
  service.script("POST /v1/device/poll", 202, R"({"error":"pending"})");
  ok("account_poll_sign_in");
  EXPECT_NE(service.requests_to("POST /v1/device/poll").at(0).body.find(R"("device_code":"second")"), std::string::npos);

  // Puts an e-mail sign-in beside the device one, so that one cancel has both to end.
  ok("account_email_start", R"({"email":"a@b.cn"})");
  EXPECT_TRUE(ok("account_cancel_sign_in").is_null());
  // Cancelling with nothing in progress succeeds too, so the page need not know whether a sign-in
  // is open.
  EXPECT_TRUE(ok("account_cancel_sign_in").is_null());
  EXPECT_EQ(refused("account_poll_sign_in"), "没有正在进行的登录");
  EXPECT_EQ(refused("account_email_confirm", R"({"email":"a@b.cn","code":"1"})"), "验证码过期了，请重新发送");
}

TEST_F(AccountTest, AVerificationPageIsOpenedOnlyWhereASignInMayGo) {
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://account.example/verify", true},
      {"http://localhost:8080/verify?x=1", true},
      {"http://127.0.0.1/verify", true},
      {"http://localhost.evil.example/verify", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://account.example/verify", false},
      {"https://user:pw@account.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    service.script("POST /v1/device/start", 200,
                   std::string(R"({"device_code":"d","user_code":"U","verification_url":")") + c.url +
                       R"(","interval_s":5,"expires_s":600})");
    // The start succeeds and hands the address to the page even when it is not opened; the rule
    // limits only what the program opens itself.
    EXPECT_EQ(ok("account_start_sign_in")["url"], c.url);
    EXPECT_EQ(cloud::may_open(c.url), c.opened) << c.url;
    if (c.opened) expected.push_back(c.url);
  }
  // Waits for the expected number of pages, since they may open after the commands have returned.
  EXPECT_TRUE(eventually([&] { return browser.opened().size() == expected.size(); }));
  auto opened = browser.opened();
  // Pages may arrive in another order than they were asked for, so both lists are sorted and only
  // their contents count.
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace zuvod::commands_testing
