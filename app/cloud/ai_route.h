// Where an AI gateway request goes while someone is signed in: the account
// service's own gateway, with the account's access token as the key, once
// the account is known to have credit left.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"
#include "platform/error.h"

namespace zuvod::cloud {

struct AiRoute {
  std::string base_url;  // the service's base followed by "/ai"
  std::string key;       // the account's access token
};

// Nothing when the cloud state is not ready or nobody is signed in (the
// request then uses the AI settings and the gateway key). Otherwise the
// route, or the error that stops the request: an expired sign-in signs out
// locally, and credit at 0 or below refuses ("AI 点数用完了，充值后才能继续用 AI").
std::optional<AppResult<AiRoute>> session_ai_access(const App& app);

}  // namespace zuvod::cloud
