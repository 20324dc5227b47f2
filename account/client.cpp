/*
 * Turns account operations into single HTTP requests, and their answers into sessions, values or
 * AccountErrors. Two paths lead to exchange(), which does the sending: call() maps the service's
 * error codes and serves the sign-in requests and the token refresh, while authed() first gets a
 * bearer token from access_token() and leaves the status to its callers. take() turns a session
 * answer into a Session and fills the token cache on the way, so a device poll and a refresh both
 * renew it. The cache and the password flag have a mutex each, released before a request goes out.
 */
#include "account/client.h"

#include <fmt/format.h>

#include <utility>

#include "platform/http.h"

namespace zuvod::account {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kTotalTimeout = std::chrono::seconds(30);
// Passed per request by send_authed(), in place of the client-wide total set in make().
constexpr auto kStockTimeout = std::chrono::seconds(120);
// A token is reused only while more than this is left of it.
constexpr std::int64_t kTokenMargin = 120;
// An expiry the service wrote in a form we cannot read counts this long.
constexpr std::int64_t kUnreadableExpiryLife = 600;

// A 202 passes here too: call() singles it out itself, while the authorised helpers take it as
// done.
bool success(long status) { return status >= 200 && status <= 299; }

// The pointer reaches into `v`, so it is good only while that value lives unchanged. Null covers a
// body that is no object, a missing key and a member that is not a string.
const std::string* text_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The service's own message, else the status text.
AccountError server_error(const Answer& a) {
  // A message that is present but empty still wins over the status text.
  if (const auto* message = text_member(a.body.value, "message")) return AccountError::server(*message);
  return AccountError::server(status_text(a.status));
}

// The codes the request routine knows; nothing for "pending" and unknown ones.
std::optional<AccountError> named_error(const std::string& code, const json::Value& body) {
  using K = AccountError::Kind;
  // Both codes become Expired, so the NotSignedIn kind does not come from an answer here.
  if (code == "expired" || code == "not_signed_in") return AccountError(K::Expired);
  if (code == "bad_code") return AccountError(K::BadCode);
  if (code == "slow_down") return AccountError(K::SlowDown);
  if (code == "no_credit") return AccountError(K::NoCredit);
  if (code == "wrong_password") return AccountError(K::WrongPassword);
  if (code == "weak_password") return AccountError(K::WeakPassword);
  // Only a bad_request whose message contains "e-mail", in exactly that case, is a BadEmail;
  // others fall through to nothing, and call() then shows the service's own message.
  if (code == "bad_request") {
    const auto* message = text_member(body, "message");
    if (message && message->find("e-mail") != std::string::npos) return AccountError(K::BadEmail);
  }
  return std::nullopt;
}

// Members are sent in the order listed. Values are strings only, which is why change_password()
// builds its body by hand: it needs a null.
json::Ordered object_of(std::initializer_list<std::pair<const char*, std::string>> members) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

AccountResult<void> dropped(AccountResult<Answer> answer) {
  TRY(std::move(answer));
  return {};
}

// A body's JSON text as it is sent: text that is not UTF-8 replaced, never
// refused.
std::optional<std::string> body_text(const json::Ordered* body) {
  // No body differs from an empty object: the latter is sent as "{}" with a content type.
  if (!body) return std::nullopt;
  // -1 keeps the text on one line and `false` leaves non-ASCII characters unescaped. The library's
  // default handler would throw on bad UTF-8.
  return body->dump(-1, ' ', false, json::Ordered::error_handler_t::replace);
}

}  // namespace

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(http::reason_phrase(status));
}

Clock HttpAccounts::now_clock() { return [] { return now_s(); }; }

// The base is trimmed so that joining it with a path such as "/v1/me" gives a single slash between
// them.
Result<std::shared_ptr<HttpAccounts>> HttpAccounts::make(std::string_view base, std::string device_id,
                                                        std::string device_name, Clock clock) {
  http::Options options;
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kTotalTimeout;
  // An answer past this limit comes back from send() as too_large, which exchange() words for the
  // user.
  options.max_body = kLongestBody;
  auto client = TRY(http::Client::make(options));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HttpAccounts>(new HttpAccounts(std::string(base), std::move(device_id),
                                                        std::move(device_name), std::move(clock),
                                                        std::move(client)));
}

HttpAccounts::HttpAccounts(std::string base, std::string device_id, std::string device_name, Clock clock,
                           std::shared_ptr<http::Client> client)
    : base_(std::move(base)),
      device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      clock_(std::move(clock)),
      client_(std::move(client)) {}

// An answer of any status, 404 or 500 included, is a success here; an error means that no whole
// answer was obtained. Both checks come before the body and the token are put on the request, so a
// refused address gets neither.
AccountResult<Answer> HttpAccounts::exchange(Method method, std::string_view path,
                                             const std::optional<std::string>& token, std::optional<std::string> body,
                                             std::optional<std::chrono::milliseconds> timeout) const {
  http::Request request;
  request.method = method == Method::get ? "GET" : "POST";
  request.url = base_ + std::string(path);
  // Without the network module no address can be judged: say that, not
  // that the address is wrong.
  if (auto loaded = http::load_network(); !loaded) return err_of(AccountError::server(loaded.error()));
  // Passwords and tokens never travel in the clear to another host.
  if (!http::may_carry_secret(request.url))
    return err_of(AccountError::server("the account service address is neither https nor this computer"));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*body);
  }
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  // Nothing here leaves the limit to the client's own options; call() relies on that.
  request.total_timeout = timeout;

  auto sent = client_->send(request);
  if (!sent) {
    const auto& failure = sent.error();
    if (failure.kind == http::FailureKind::connect) return err_of(AccountError(AccountError::Kind::Network));
    // Connected, but the answer did not come whole in time (a service that
    // drips): that is no missing network.
    if (failure.kind == http::FailureKind::timeout) return err_of(AccountError(AccountError::Kind::TimedOut));
    // The shift turns bytes into MiB: 4 * 1024 * 1024 >> 20 is 4.
    if (failure.kind == http::FailureKind::too_large)
      return err_of(AccountError::server(fmt::format("回答太大（超过 {} MiB），没有读完", kLongestBody >> 20)));
    return err_of(AccountError::server(failure.text));
  }
  Answer answer;
  answer.status = sent->status;
  // A body that is empty or not JSON counts as null.
  if (auto doc = json::parse(sent->body)) answer.body = std::move(doc).value();
  return answer;
}

AccountResult<Answer> HttpAccounts::call(Method method, std::string_view path,
                                         const std::optional<std::string>& token, const json::Ordered* body) const {
  auto answer = TRY(exchange(method, path, token, body_text(body), std::nullopt));
  // A 202 goes on to the error check and is returned only when its body says "pending". A 202 with
  // an empty body ends as the server error "202 Accepted".
  if (success(answer.status) && answer.status != 202) return answer;
  const json::Value& v = answer.body.value;
  if (v.is_object() && !v.empty()) {
    if (const auto* code = text_member(v, "error")) {
      // Returned as an answer whatever the status, so a caller that cares has to look at the
      // status or the body itself.
      if (*code == "pending") return answer;
      if (auto known = named_error(*code, v)) return err_of(std::move(*known));
    }
  }
  // Reached for a code named_error() does not know, and for a body with no readable "error" text.
  return err_of(server_error(answer));
}

// The body is read before the cache is touched, so an unreadable answer leaves the old token in
// place. A readable one replaces the cached token, whichever account that belonged to.
AccountResult<HttpAccounts::Taken> HttpAccounts::take(const json::Document& body) {
  auto out = read_session_out(body);
  if (!out) return err_of(unexpected_answer(out.error()));
  // With the clock at 1000, an unreadable expiry becomes 1600. access_token() wants more than 120
  // s left, so it reuses that token up to 1479 and refreshes from 1480 on.
  const std::int64_t expires = parse_expiry(out->access_expires_at).value_or(clock_() + kUnreadableExpiryLife);
  {
    std::lock_guard<std::mutex> lock(tokens_mutex_);
    tokens_ = CachedToken{out->account_id, out->access_token, expires};
  }
  Session session{out->account_id, out->name, out->plan, out->region, out->access_expires_at, out->refresh_token};
  // The token is moved out only now, after the cache has taken its copy.
  return Taken{std::move(session), std::move(out->access_token)};
}

// The access token is dropped from the result because take() has already cached it; access_token()
// hands it out from there.
AccountResult<Session> HttpAccounts::take_session(const json::Document& body) {
  auto taken = TRY(take(body));
  return std::move(taken.session);
}

// Answers from the cache when it can, else trades the session's refresh secret for a new token.
// The first lock ends with its block, so other threads can use the cache during the request.
AccountResult<std::string> HttpAccounts::access_token(const Session& session) {
  {
    std::lock_guard<std::mutex> lock(tokens_mutex_);
    // The account is compared because the cache holds one token for the whole process, and it may
    // stem from another sign-in.
    if (tokens_ && tokens_->account_id == session.account_id && tokens_->expires_at - clock_() > kTokenMargin)
      return tokens_->access_token;
  }
  const json::Ordered body = object_of({{"refresh_token", session.refresh_secret}});
  // No bearer token goes along: the refresh secret in the body is the credential.
  auto answer = TRY(call(Method::post, "/v1/session/refresh", std::nullopt, &body));
  // This also caches the token, under the account named in the answer. If the check below fails,
  // the entry stays, but its account id keeps it from being handed to this session.
  auto taken = TRY(take(answer.body));
  // A refresh answered for another account must not lend its token to this one.
  if (taken.session.account_id != session.account_id)
    return err_of(unexpected_answer("the refreshed session belongs to another account"));
  std::lock_guard<std::mutex> lock(tokens_mutex_);
  // A sign-out cleared the cache while the refresh was under way.
  if (!tokens_) return err_of(AccountError(AccountError::Kind::Expired));
  return std::move(taken.access_token);
}

// If no token can be had, nothing is sent. The request goes out once, and a token the service
// turns down comes back as an ordinary status for the caller to map.
AccountResult<Answer> HttpAccounts::authed(const Session& session, Method method, std::string_view path,
                                           std::optional<std::string> body, std::chrono::milliseconds timeout) {
  const std::string token = TRY(access_token(session));
  return exchange(method, path, token, std::move(body), timeout);
}

AccountResult<void> HttpAccounts::post_authed(const Session& session, std::string_view path,
                                              const json::Ordered& body, std::chrono::seconds timeout) {
  // Dereferencing is sound because body_text() returns nothing only for a null pointer.
  return post_authed_text(session, path, *body_text(&body), timeout);
}

AccountResult<void> HttpAccounts::post_authed_text(const Session& session, std::string_view path, std::string body,
                                                   std::chrono::seconds timeout) {
  auto answer = TRY(authed(session, Method::post, path, std::move(body), timeout));
  if (success(answer.status)) return {};
  // Just these codes get a kind of their own; the rest, "no_credit" for instance, keep the
  // service's message as a Server error. send_authed() treats "slow_down" that way too.
  const auto* code = text_member(answer.body.value, "error");
  if (code && (*code == "expired" || *code == "not_signed_in")) return err_of(AccountError(AccountError::Kind::Expired));
  if (code && *code == "slow_down") return err_of(AccountError(AccountError::Kind::SlowDown));
  return err_of(server_error(answer));
}

AccountResult<json::Value> HttpAccounts::send_authed(const Session& session, Method method, std::string_view path,
                                                     const json::Ordered* body) {
  auto answer = TRY(authed(session, method, path, body_text(body), kStockTimeout));
  // Only the JSON value leaves here; the record of duplicate keys kept beside it in the document
  // is dropped.
  if (success(answer.status)) return std::move(answer.body.value);
  const auto* code = text_member(answer.body.value, "error");
  if (code && (*code == "expired" || *code == "not_signed_in")) return err_of(AccountError(AccountError::Kind::Expired));
  return err_of(server_error(answer));
}

AccountResult<void> HttpAccounts::email_start(const std::string& email, const std::string& user_code) const {
  const auto body = object_of({{"email", email}, {"user_code", user_code}});
  return dropped(call(Method::post, "/v1/email/start", std::nullopt, &body));
}

AccountResult<void> HttpAccounts::email_confirm(const std::string& email, const std::string& user_code,
                                                const std::string& code) const {
  const auto body = object_of({{"email", email}, {"user_code", user_code}, {"code", code}});
  return dropped(call(Method::post, "/v1/email/confirm", std::nullopt, &body));
}

// Hands back the raw answer and leaves the cache alone. The body has to go through take_session()
// to become a Session with a cached token.
AccountResult<Answer> HttpAccounts::password_sign_in(const std::string& email, const std::string& password) const {
  const auto body = object_of(
      {{"email", email}, {"password", password}, {"device_id", device_id_}, {"device_name", device_name_}});
  return call(Method::post, "/v1/password/sign_in", std::nullopt, &body);
}

AccountResult<void> HttpAccounts::password_code(const std::string& email) const {
  const auto body = object_of({{"email", email}});
  return dropped(call(Method::post, "/v1/password/code", std::nullopt, &body));
}

// Like password_sign_in(), it names this device and returns the answer unread.
AccountResult<Answer> HttpAccounts::password_reset(const std::string& email, const std::string& code,
                                                   const std::string& password) const {
  const auto body = object_of({{"email", email},
                               {"code", code},
                               {"password", password},
                               {"device_id", device_id_},
                               {"device_name", device_name_}});
  return call(Method::post, "/v1/password/reset", std::nullopt, &body);
}

AccountResult<StartOut> HttpAccounts::device_start() const {
  // An empty object rather than a null pointer, so that the POST still carries a JSON body.
  const json::Ordered body = json::Ordered::object();
  auto answer = TRY(call(Method::post, "/v1/device/start", std::nullopt, &body));
  auto start = read_start_out(answer.body);
  if (!start) return err_of(unexpected_answer(start.error()));
  return std::move(start).value();
}

AccountResult<std::optional<Session>> HttpAccounts::device_poll(const std::string& device_code) {
  const auto body =
      object_of({{"device_code", device_code}, {"device_id", device_id_}, {"device_name", device_name_}});
  auto answer = TRY(call(Method::post, "/v1/device/poll", std::nullopt, &body));
  // call() lets a 202 through only when the body says "pending", so this status is enough to know
  // that the user has not confirmed yet.
  if (answer.status == 202) return std::optional<Session>();
  auto session = TRY(take_session(answer.body));
  return std::optional<Session>(std::move(session));
}

// The token is used as given, with no look at the cache or its expiry. What the answer says about
// the password is not stored; that takes set_has_password().
AccountResult<MeOut> HttpAccounts::me(const std::string& token) const {
  auto answer = TRY(call(Method::get, "/v1/me", token, nullptr));
  auto me = read_me_out(answer.body);
  if (!me) return err_of(unexpected_answer(me.error()));
  return std::move(me).value();
}

AccountResult<void> HttpAccounts::change_password(const std::string& token, const std::optional<std::string>& current,
                                                  const std::string& password) const {
  json::Ordered body = json::Ordered::object();
  // The member is present in both cases: without a current password it is sent as null, not left
  // out.
  body["current"] = current ? json::Ordered(*current) : json::Ordered(nullptr);
  body["password"] = password;
  return dropped(call(Method::post, "/v1/password/change", token, &body));
}

// Only tells the service. The cached token stays until clear_tokens() is called.
AccountResult<void> HttpAccounts::sign_out(const std::string& token) const {
  const json::Ordered body = json::Ordered::object();
  return dropped(call(Method::post, "/v1/session/sign_out", token, &body));
}

// Gives a copy taken under the lock, without checking the account or the expiry.
std::optional<CachedToken> HttpAccounts::cached_token() const {
  std::lock_guard<std::mutex> lock(tokens_mutex_);
  return tokens_;
}

void HttpAccounts::clear_tokens() {
  std::lock_guard<std::mutex> lock(tokens_mutex_);
  tokens_.reset();
}

// Three states: yes, no, and nothing while no answer has been recorded.
std::optional<bool> HttpAccounts::has_password() const {
  std::lock_guard<std::mutex> lock(has_password_mutex_);
  return has_password_;
}

void HttpAccounts::set_has_password(std::optional<bool> value) {
  std::lock_guard<std::mutex> lock(has_password_mutex_);
  has_password_ = value;
}

}  // namespace zuvod::account
