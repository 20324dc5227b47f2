// The account-service client against a loopback stand-in: how every answer
// of the service becomes an answer or an error, the access-token cache and
// its refresh, and the authorised requests of the sync.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "account/client.h"
#include "fixtures/fake_account.h"
#include "fixtures/flood_peer.h"
#include "fixtures/loopback.h"

namespace zuvod::account {
namespace {

using testing_support::FakeAccount;
using testing_support::Scripted;
using testing_support::SessionAnswer;
using Kind = AccountError::Kind;

// 2026-01-01T00:00:00Z
constexpr std::int64_t kNewYear = 1767225600;

// Gives each test a scripted service of its own, a clock it can set and a client bound to both.
// The members are initialised in order of declaration: service must come before accounts, whose
// initialiser asks it for its URL. The clock starts an hour before kNewYear.
class ClientTest : public ::testing::Test {
 protected:
  // The clock callback captures the fixture and reads now whenever it runs, so a test moves time
  // by assigning to now. A failed make records a test failure and gives a null pointer.
  std::shared_ptr<HttpAccounts> client(const std::string& base) {
    auto made = HttpAccounts::make(base, "device-xyz", "Mac", [this] { return now.load(); });
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : nullptr;
  }

  // Feeds an answer straight to take_session, with no request made, which also puts its access
  // token in the client's cache.
  Session session_of(const SessionAnswer& a) {
    auto doc = json::parse(a.json());
    auto s = accounts->take_session(*doc);
    EXPECT_TRUE(s.ok()) << s.error().display();
    return s.ok() ? *s : Session{};
  }

  FakeAccount service;
  std::atomic<std::int64_t> now{kNewYear - 3600};
  std::shared_ptr<HttpAccounts> accounts = client(service.url());
};

// What one outcome of the request routine looks like in the table below.
std::string outcome(const AccountResult<Answer>& r) {
  if (r.ok()) return "answer " + std::to_string(r->status);
  return r.error().display();
}

// Runs one table through call to pin down how status and body combine. A 202 with a JSON body is
// an answer while an empty 202 is an error; a 400 with the code pending is an answer too. An
// unknown code falls back on the message, and without a usable message on the status line: error 5
// with "numbered" shows numbered, message 7 at 404 shows 404 Not Found. The e-mail text is matched
// to the letter, so a capital E gets the general sentence.
TEST_F(ClientTest, EveryStatusAndBodyBecomesAnAnswerOrOneError) {
  struct Case {
    int status;
    const char* body;
    const char* expected;
  } cases[] = {
      {200, R"({"ok":true})", "answer 200"},
      {200, R"({"error":"expired"})", "answer 200"},  // a success is not examined
      {204, "", "answer 204"},
      {200, "not json", "answer 200"},
      {202, R"({"error":"pending"})", "answer 202"},
      {202, "", "账号服务出错：202 Accepted"},
      {400, R"({"error":"pending"})", "answer 400"},
      {401, R"({"error":"expired"})", "登录已过期，请重新登录"},
      {401, R"({"error":"not_signed_in"})", "登录已过期，请重新登录"},
      {400, R"({"error":"bad_code"})", "验证码不对"},
      {400, R"({"error":"bad_request","message":"not an e-mail address"})", "邮箱格式不对"},
      {400, R"({"error":"bad_request","message":"not an E-mail address"})", "账号服务出错：not an E-mail address"},
      {400, R"({"error":"bad_request","message":"too long"})", "账号服务出错：too long"},
      {400, R"({"error":"bad_request"})", "账号服务出错：400 Bad Request"},
      {429, R"({"error":"slow_down"})", "太频繁了，等一分钟再试"},
      {402, R"({"error":"no_credit"})", "AI 点数用完了"},
      {401, R"({"error":"wrong_password"})", "邮箱或密码不对"},
      {400, R"({"error":"weak_password"})", "密码至少要 8 位"},
      {418, R"({"error":"teapot","message":"short and stout"})", "账号服务出错：short and stout"},
      {400, R"({"error":5,"message":"numbered"})", "账号服务出错：numbered"},
      {400, R"({})", "账号服务出错：400 Bad Request"},
      {400, R"(["message"])", "账号服务出错：400 Bad Request"},
      {500, "<html><body>oops</body></html>", "账号服务出错：500 Internal Server Error"},
      {599, "", "账号服务出错：599 <unknown status code>"},
      {404, R"({"message":7})", "账号服务出错：404 Not Found"},
  };
  for (const auto& c : cases) {
    service.script("POST /v1/x", c.status, c.body);
    const json::Ordered body = json::Ordered::object();
    EXPECT_EQ(outcome(accounts->call(Method::post, "/v1/x", std::nullopt, &body)), c.expected)
        << c.status << " " << c.body;
  }
}

TEST_F(ClientTest, SendsTheBodyAsJsonAndTheTokenAsBearerAndNothingElseWithout) {
  json::Ordered body = json::Ordered::object();
  body["device_code"] = "d";
  body["device_id"] = "i";
  ASSERT_TRUE(accounts->call(Method::post, "/v1/device/poll", std::string("tok en"), &body).ok());
  ASSERT_TRUE(accounts->call(Method::get, "/v1/me", std::nullopt, nullptr).ok());
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"device_code":"d","device_id":"i"})") << "keys in the order written";
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].authorization, "Bearer tok en");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].authorization, "");
  EXPECT_EQ(seen[1].content_type, "");
}

// The base is judged when a request is made, not when the client is built: client() expects make
// to succeed for each base here, and the refusal comes from call as a Server error.
TEST_F(ClientTest, TrailingSlashesOfTheBaseAreDroppedAndAnAddressThatMayNotCarryASignInIsRefused) {
  auto slashed = client(service.url() + "//");
  EXPECT_EQ(slashed->base(), service.url());
  ASSERT_TRUE(slashed->call(Method::get, "/v1/me", std::nullopt, nullptr).ok());
  EXPECT_EQ(service.requests_to("GET /v1/me").size(), 1u);

  EXPECT_EQ(client("///")->base(), "");

  // A host that merely begins with localhost, a private network address over plain http, and a
  // scheme other than http. Each is tried with a token, which must not turn up in the error text.
  for (const char* base : {"http://localhost.evil.example", "http://10.0.0.1:8080", "ftp://127.0.0.1"}) {
    auto refused = client(base)->call(Method::get, "/v1/me", std::string("secret-token"), nullptr);
    ASSERT_FALSE(refused.ok()) << base;
    EXPECT_EQ(refused.error().kind(), Kind::Server) << base;
    EXPECT_EQ(refused.error().display().find("secret-token"), std::string::npos);
  }
}

TEST_F(ClientTest, NoConnectionIsNoNetwork) {
  auto nobody = client("http://127.0.0.1:" + std::to_string(testing_support::free_port()));
  auto r = nobody->call(Method::get, "/v1/me", std::nullopt, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AccountError(Kind::Network));
}

// Connected, but the answer drips slower than the time-out allows: the
// user is told the service did not answer in time, not that there is no
// network.
TEST_F(ClientTest, AServiceThatDripsPastTheTimeOutTimedOutRatherThanNoNetwork) {
  // The answer opens a JSON object and then trickles spaces, so it is the clock that has to stop
  // the read. At a piece every 100 ms about ten arrive within the one-second limit, far under the
  // 1000 bytes allowed below.
  testing_support::FloodPeer drip("{", " ", "application/json");
  drip.dripping(std::chrono::milliseconds(100));
  auto dripping = client(drip.url());
  auto doc = json::parse(SessionAnswer{}.json());
  auto s = dripping->take_session(*doc);
  ASSERT_TRUE(s.ok());
  auto pushed = dripping->post_authed(*s, "/v1/sync/push", json::Ordered::object(), std::chrono::seconds(1));
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error(), AccountError(Kind::TimedOut));
  EXPECT_EQ(pushed.error().display(), "账号服务没有及时回应，请稍后再试");
  EXPECT_LT(drip.sent(), std::size_t{1000}) << "the client gave up at its time-out";
}

// The service's own words reach the page, but never more than a sentence's
// worth of them, whatever their script.
TEST_F(ClientTest, AServiceMessageIsCutTo300Characters) {
  std::string chinese;
  for (int i = 0; i < 1000; ++i) chinese += "错";
  // The ellipsis counts towards the 300, so a longer text keeps 299 characters. Characters are
  // counted rather than bytes: 错 takes 3 bytes in UTF-8, so 299 of them are 897 bytes. The ASCII
  // row stays just under the 4 MiB limit on a body, so what it meets is the cut and not that
  // limit.
  struct Case {
    const char* what;
    std::string message;
    std::string kept;
  } cases[] = {
      {"3.9 MB of ASCII", std::string(3'900'000, 'm'), std::string(299, 'm') + "…"},
      {"1,000 Chinese characters", chinese, chinese.substr(0, 299 * 3) + "…"},
      {"exactly 300", std::string(300, 'k'), std::string(300, 'k')},
  };
  for (const auto& c : cases) {
    json::Ordered answer = json::Ordered::object();
    answer["error"] = "teapot";
    answer["message"] = c.message;
    service.script("POST /v1/x", 418, answer.dump());
    const json::Ordered body = json::Ordered::object();
    auto r = accounts->call(Method::post, "/v1/x", std::nullopt, &body);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().display(), "账号服务出错：" + c.kept) << c.what;
  }
}

TEST_F(ClientTest, ASessionAnswerFillsTheTokenCacheAndAnUnreadableOneLeavesIt) {
  SessionAnswer a;
  // Eight in the morning at +08:00 is midnight UTC, so the cache is expected to hold kNewYear
  // while the Session keeps the text as it was sent.
  a.access_expires_at = "2026-01-01T08:00:00+08:00";
  const Session s = session_of(a);
  EXPECT_EQ(s, (Session{"acc-1", "Lin", "pro", Region::global, "2026-01-01T08:00:00+08:00", "refresh-1"}));
  auto cached = accounts->cached_token();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->account_id, "acc-1");
  EXPECT_EQ(cached->access_token, "access-1");
  EXPECT_EQ(cached->expires_at, kNewYear);

  // This answer has a readable account_id but no name; the failure must leave the cache with acc-1
  // rather than half updated.
  auto unreadable = accounts->take_session(*json::parse(R"({"account_id":"acc-2"})"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().display(), "账号服务出错：unexpected answer: missing field `name`");
  EXPECT_EQ(accounts->cached_token()->account_id, "acc-1");

  // An expiry in a form that cannot be read counts ten minutes from now.
  a.access_expires_at = "tomorrow";
  session_of(a);
  EXPECT_EQ(accounts->cached_token()->expires_at, now.load() + 600);
}

// The token expires at kNewYear, and the clock is put on either side of the boundary. A token is
// reused only with more than 120 seconds left; at exactly 120 a refresh runs, which trades the
// session's refresh token without a bearer header and puts the new access token in the cache.
TEST_F(ClientTest, ATokenWith121SecondsLeftIsReusedAnd120SecondsLeftIsRefreshed) {
  SessionAnswer first;
  first.access_expires_at = "2026-01-01T00:00:00Z";
  const Session s = session_of(first);
  SessionAnswer refreshed;
  refreshed.access_token = "access-2";
  refreshed.refresh_token = "refresh-2";
  service.script("POST /v1/session/refresh", 200, refreshed.json());

  now = kNewYear - 121;
  EXPECT_EQ(accounts->access_token(s).value_or(""), "access-1");
  EXPECT_TRUE(service.requests().empty());

  now = kNewYear - 120;
  EXPECT_EQ(accounts->access_token(s).value_or(""), "access-2");
  auto refreshes = service.requests_to("POST /v1/session/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(refreshes[0].authorization, "");
  EXPECT_EQ(accounts->cached_token()->access_token, "access-2");
}

// The cached token is matched by account as well as by time: acc-1's is fresh, yet a session of
// acc-2 must bring about a refresh.
TEST_F(ClientTest, AFreshTokenOfAnotherAccountIsNeverLentOut) {
  session_of(SessionAnswer{});  // acc-1, fresh for decades
  Session other{"acc-2", "Mo", "free", Region::china, "", "refresh-of-2"};

  SessionAnswer for_other;
  for_other.account_id = "acc-2";
  for_other.access_token = "access-of-2";
  service.script("POST /v1/session/refresh", 200, for_other.json());
  EXPECT_EQ(accounts->access_token(other).value_or(""), "access-of-2");
  EXPECT_EQ(service.requests_to("POST /v1/session/refresh").size(), 1u);

  // A refresh the service answers for yet another account lends nothing.
  accounts->clear_tokens();
  // The cache has to be empty here, or the fresh access-of-2 would be reused and no refresh sent.
  // The default answer belongs to acc-1, so it does not fit the session of acc-2.
  service.script("POST /v1/session/refresh", 200, SessionAnswer{}.json());
  auto mixed = accounts->access_token(other);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().kind(), Kind::Server);
  EXPECT_EQ(mixed.error().display().find("access-1"), std::string::npos);
}

TEST_F(ClientTest, ARefusedRefreshIsExpiredAndAnUnreachableOneIsNoNetwork) {
  // This session is built by hand and not passed to take_session, so the cache is empty and
  // access_token has to refresh. The 401 leaves the cache empty, which is why the second call
  // reaches for the service again.
  const Session s{"acc-1", "Lin", "pro", Region::global, "", "refresh-1"};
  service.script("POST /v1/session/refresh", 401, R"({"error":"expired"})");
  EXPECT_EQ(accounts->access_token(s).error(), AccountError(Kind::Expired));
  service.down();
  EXPECT_EQ(accounts->access_token(s).error(), AccountError(Kind::Network));
}

// post_authed is checked only for success or error; send_authed also returns the parsed body, null
// when it is empty. Unlike call, both accept an empty 202. Both know the two expired codes, but
// slow_down has its own sentence only in post_authed and bad_code in neither, so there the message
// or the status line shows.
TEST_F(ClientTest, AuthorisedRequestsMapFewerCodesThanTheRequestRoutine) {
  const Session s = session_of(SessionAnswer{});
  struct Case {
    int status;
    const char* body;
    const char* posted;  // post_authed
    const char* sent;    // send_authed
  } cases[] = {
      {202, "", "ok", "null"},
      {200, "", "ok", "null"},
      {200, R"({"rows":[1]})", "ok", R"({"rows":[1]})"},
      {401, R"({"error":"expired"})", "登录已过期，请重新登录", "登录已过期，请重新登录"},
      {401, R"({"error":"not_signed_in"})", "登录已过期，请重新登录", "登录已过期，请重新登录"},
      {429, R"({"error":"slow_down"})", "太频繁了，等一分钟再试", "账号服务出错：429 Too Many Requests"},
      {429, R"({"error":"slow_down","message":"later"})", "太频繁了，等一分钟再试", "账号服务出错：later"},
      {400, R"({"error":"bad_code"})", "账号服务出错：400 Bad Request", "账号服务出错：400 Bad Request"},
      {500, "<html></html>", "账号服务出错：500 Internal Server Error", "账号服务出错：500 Internal Server Error"},
  };
  const json::Ordered body = json::Ordered::object();
  for (const auto& c : cases) {
    // One script call answers both requests below, so the two routines are compared on the same
    // reply.
    service.script("POST /v1/sync/push", c.status, c.body);
    auto posted = accounts->post_authed(s, "/v1/sync/push", body, std::chrono::seconds(180));
    EXPECT_EQ(posted.ok() ? "ok" : posted.error().display(), c.posted) << c.status << " " << c.body;
    auto sent = accounts->send_authed(s, Method::post, "/v1/sync/push", &body);
    EXPECT_EQ(sent.ok() ? json::dump(*sent) : sent.error().display(), c.sent) << c.status << " " << c.body;
  }
  for (const auto& r : service.requests_to("POST /v1/sync/push")) EXPECT_EQ(r.authorization, "Bearer access-1");
}

// Bodies are compared as text, so key order counts, and passwords keep their outer spaces.
// Sign-in, reset and poll add device_id and device_name; confirming an e-mail code and changing a
// password do not.
TEST_F(ClientTest, TheSignInRequestsCarryTheirBodiesAndTheDeviceIdentity) {
  ASSERT_TRUE(accounts->password_sign_in("a@b.c", " pass word ").ok());
  ASSERT_TRUE(accounts->password_reset("a@b.c", "123456", "pw").ok());
  ASSERT_TRUE(accounts->email_confirm("a@b.c", "U-1", "42").ok());
  ASSERT_TRUE(accounts->change_password("tok", std::nullopt, "new password").ok());
  ASSERT_TRUE(accounts->change_password("tok", std::string(" old "), "new password").ok());
  // A poll has two layers: the result says whether the request worked, the optional inside it
  // whether there is a session yet. A 202 pending, scripted further down, gives success with an
  // empty optional.
  auto poll = accounts->device_poll("device-7");
  ASSERT_TRUE(poll.ok());
  ASSERT_TRUE(poll->has_value());
  EXPECT_EQ((*poll)->account_id, "acc-1");

  auto body_of = [&](const std::string& route, std::size_t i = 0) { return service.requests_to(route).at(i).body; };
  EXPECT_EQ(body_of("POST /v1/password/sign_in"),
            R"({"email":"a@b.c","password":" pass word ","device_id":"device-xyz","device_name":"Mac"})");
  EXPECT_EQ(body_of("POST /v1/password/reset"),
            R"({"email":"a@b.c","code":"123456","password":"pw","device_id":"device-xyz","device_name":"Mac"})");
  EXPECT_EQ(body_of("POST /v1/email/confirm"), R"({"email":"a@b.c","user_code":"U-1","code":"42"})");
  EXPECT_EQ(body_of("POST /v1/password/change", 0), R"({"current":null,"password":"new password"})");
  EXPECT_EQ(body_of("POST /v1/password/change", 1), R"({"current":" old ","password":"new password"})");
  EXPECT_EQ(body_of("POST /v1/device/poll"), R"({"device_code":"device-7","device_id":"device-xyz","device_name":"Mac"})");

  service.script("POST /v1/device/poll", 202, R"({"error":"pending"})");
  auto waiting = accounts->device_poll("device-7");
  ASSERT_TRUE(waiting.ok());
  EXPECT_FALSE(waiting->has_value());
}

// A service that sends without end (or announces more than it may) is cut
// off at 4 MiB with its own sentence, and the process stays small; a large
// but finite answer below that is still read.
TEST_F(ClientTest, ABodyPast4MiBIsRefusedWithASentenceAndTheProcessStaysSmall) {
  const std::string too_large = "账号服务出错：回答太大（超过 4 MiB），没有读完";
  {
    // The array is opened and fed valid entries padded with 64 KiB of spaces, but not closed, so
    // the body stays plausible until the size limit stops it.
    testing_support::FloodPeer endless(R"({"usage":{"credit_left":1,"used_this_month":0,"by_feature":[)",
                                       std::string(R"(["plan",1],)") + std::string(64 * 1024, ' '),
                                       "application/json");
    // Peak memory does not fall again, so earlier tests count in it; taking it first makes the
    // check below one of growth.
    const long before = testing_support::peak_rss_mib();
    auto me = client(endless.url())->me("token");
    ASSERT_FALSE(me.ok());
    EXPECT_EQ(me.error().display(), too_large);
    EXPECT_LT(endless.sent(), std::size_t{64} << 20) << "the peer would have sent 512 MiB";
    EXPECT_LT(testing_support::peak_rss_mib(), before + 128);
  }
  {
    // Announced with its length: refused before it is read.
    const std::string huge = R"({"message":")" + std::string(5 << 20, 'x') + R"("})";
    service.script("GET /v1/me", 200, huge);
    auto me = accounts->me("token");
    ASSERT_FALSE(me.ok());
    EXPECT_EQ(me.error().display(), too_large);
  }
  {
    // 100,000 entries of 7 bytes and the commas between them make 799,999 bytes, well inside 4
    // MiB, so the full count must come back.
    std::string by_feature;
    for (int i = 0; i < 100'000; ++i) by_feature += std::string(i ? "," : "") + R"(["f",1])";
    service.script("GET /v1/me", 200,
                   R"({"usage":{"credit_left":2,"used_this_month":0,"by_feature":[)" + by_feature + "]}}");
    auto me = accounts->me("token");
    ASSERT_TRUE(me.ok()) << me.error().display();
    EXPECT_EQ(me->usage.by_feature.size(), 100'000u);
  }
}

}  // namespace
}  // namespace zuvod::account
