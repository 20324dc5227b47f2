#include "app/cloud/access.h"

#include "app/ai/secrets.h"
#include "app/cloud/ai_route.h"

namespace zuvod::cloud {

AppResult<AiAccess> own_key_access(const AiSettings& settings) {
  auto key = secrets::api_key();
  if (!key) return err_of(std::move(key).error());
  return AiAccess{settings.base_url, settings.model, settings.complete_model, std::move(key).value()};
}

AppResult<AiAccess> ai_access(const App& app, const AiSettings& settings) {
  if (auto route = session_ai_access(app)) {
    if (!*route) return err_of(std::move(*route).error());
    return AiAccess{std::move((*route)->base_url), settings.model, settings.complete_model, std::move((*route)->key)};
  }
  return own_key_access(settings);
}

}  // namespace zuvod::cloud
