/*
 * Decides whether a request goes through the signed-in account and builds its address and key. It
 * takes a copy of the session, gets an access token for it, and asks the service for the credit
 * left before handing the token out.
 */
#include "app/cloud/ai_route.h"

#include <utility>

#include "app/cloud/cloud.h"

namespace zuvod::cloud {

namespace {

using account::AccountError;

// The token, once the account is known to have credit left.
account::AccountResult<std::string> checked_token(Cloud& cloud, const account::Session& session) {
  auto token = TRY(cloud.accounts().access_token(session));
  auto me = TRY(cloud.accounts().me(token));
  if (me.usage.credit_left <= 0) return err_of(AccountError(AccountError::Kind::NoCredit));
  return token;
}

}  // namespace

std::optional<AppResult<AiRoute>> session_ai_access(const App& app) {
  auto cloud = ready(app);
  if (!cloud) return std::nullopt;
  const auto session = cloud->session.get();
  if (!session) return std::nullopt;
  auto token = checked_token(*cloud, *session);
  if (!token) {
    // Done before the error is moved out on the next line.
    forget_if_expired(*cloud, *session, token.error());
    return AppResult<AiRoute>(err_of(account_error(std::move(token).error())));
  }
  return AppResult<AiRoute>(AiRoute{cloud->accounts().base() + "/ai", std::move(token).value()});
}

}  // namespace zuvod::cloud
