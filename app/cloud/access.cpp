#include "app/cloud/access.h"

#include "app/ai/secrets.h"

namespace zuvod::cloud {

AppResult<AiAccess> ai_access(const AiSettings& settings) {
  auto key = secrets::api_key();
  if (!key) return err_of(std::move(key).error());
  return AiAccess{settings.base_url, settings.model, settings.complete_model, std::move(key).value()};
}

}  // namespace zuvod::cloud
