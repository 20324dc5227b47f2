// The one client of the account service, shared by the sign-in commands,
// the account status, the AI access and the background sync for the life of
// the process. It holds the service's base address, this installation's
// identity, one pooled HTTP client, the access-token cache and what the
// service last said about the account's password.
//
// Every request here blocks its caller; run them on the task pool. No lock
// is held across a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/clock.h"
#include "account/error.h"
#include "account/records.h"
#include "core/json.h"

namespace zuvod::http {
class Client;
}

namespace zuvod::account {

enum class Method { get, post };

// The service's answers are small JSON objects (a stock page of a few
// hundred records stays far below a megabyte); a body past this is a
// service gone wrong, and is not read on. It also bounds the session we
// keep in the keychain, which is written from such an answer.
inline constexpr std::size_t kLongestBody = 4 * 1024 * 1024;

// An answer the request routine handed over: the status and the body as
// JSON (null when it was empty or not JSON).
struct Answer {
  long status = 0;
  json::Document body;
};

struct CachedToken {
  std::string account_id;
  std::string access_token;
  std::int64_t expires_at = 0;  // whole Unix seconds
};

// Whole Unix seconds; tests pass a clock they hold still.
using Clock = std::function<std::int64_t()>;

class HttpAccounts {
 public:
  // Every trailing "/" of the base is dropped. Fails only when the HTTP
  // facility cannot be set up at all.
  static Result<std::shared_ptr<HttpAccounts>> make(std::string_view base, std::string device_id,
                                                   std::string device_name, Clock clock = now_clock());
  static Clock now_clock();

  const std::string& base() const { return base_; }
  const std::string& device_id() const { return device_id_; }
  const std::string& device_name() const { return device_name_; }

  // One exchange: the answer of a 2xx status other than 202 (or of any
  // status whose body says "pending"), else the error the body names.
  AccountResult<Answer> call(Method method, std::string_view path, const std::optional<std::string>& token,
                             const json::Ordered* body) const;

  // Reads a session answer and puts its access token into the cache.
  AccountResult<Session> take_session(const json::Document& body);

  // A cached token of this account with more than 120 s left, or a fresh one.
  AccountResult<std::string> access_token(const Session& session);
  // Authorised requests of the sync and the weekly brief.
  AccountResult<void> post_authed(const Session& session, std::string_view path, const json::Ordered& body,
                                  std::chrono::seconds timeout);
  // The same with the body's JSON text as the caller wrote it (the sync's
  // roasts, written from the texts they are stored as).
  AccountResult<void> post_authed_text(const Session& session, std::string_view path, std::string body,
                                       std::chrono::seconds timeout);
  AccountResult<json::Value> send_authed(const Session& session, Method method, std::string_view path,
                                         const json::Ordered* body);

  // The sign-in requests.
  AccountResult<void> email_start(const std::string& email, const std::string& user_code) const;
  AccountResult<void> email_confirm(const std::string& email, const std::string& user_code,
                                    const std::string& code) const;
  AccountResult<Answer> password_sign_in(const std::string& email, const std::string& password) const;
  AccountResult<void> password_code(const std::string& email) const;
  AccountResult<Answer> password_reset(const std::string& email, const std::string& code,
                                       const std::string& password) const;
  AccountResult<StartOut> device_start() const;
  // The session once the user confirmed; nothing while still waiting.
  AccountResult<std::optional<Session>> device_poll(const std::string& device_code);
  // GET "/v1/me" with the token.
  AccountResult<MeOut> me(const std::string& token) const;
  AccountResult<void> change_password(const std::string& token, const std::optional<std::string>& current,
                                      const std::string& password) const;
  AccountResult<void> sign_out(const std::string& token) const;

  std::optional<CachedToken> cached_token() const;
  void clear_tokens();
  std::optional<bool> has_password() const;
  void set_has_password(std::optional<bool> value);

 private:
  HttpAccounts(std::string base, std::string device_id, std::string device_name, Clock clock,
               std::shared_ptr<http::Client> client);

  // Sends one request; a failure to get an answer is Network or Server.
  // `body` is the request's JSON text; none sends no body.
  AccountResult<Answer> exchange(Method method, std::string_view path, const std::optional<std::string>& token,
                              std::optional<std::string> body, std::optional<std::chrono::milliseconds> timeout) const;
  AccountResult<Answer> authed(const Session& session, Method method, std::string_view path,
                            std::optional<std::string> body, std::chrono::milliseconds timeout);

  struct Taken {
    Session session;
    std::string access_token;
  };
  AccountResult<Taken> take(const json::Document& body);

  std::string base_;
  std::string device_id_;
  std::string device_name_;
  Clock clock_;
  std::shared_ptr<http::Client> client_;
  mutable std::mutex tokens_mutex_;
  std::optional<CachedToken> tokens_;
  mutable std::mutex has_password_mutex_;
  std::optional<bool> has_password_;
};

// The status text of an answer: "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

}  // namespace zuvod::account
