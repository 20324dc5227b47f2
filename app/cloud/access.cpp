#include "app/cloud/access.h"

#include <fmt/format.h>

#include "app/secrets/secrets.h"
#include "app/cloud/ai_route.h"
#include "app/tasks.h"

namespace zuvod::cloud {

AppResult<AiAccess> own_key_access(const AiSettings& settings) {
  // The lookup may run gcloud for tens of seconds: a worker of its own runs
  // it, and whatever breaks there comes back as this request's error.
  auto job = tasks::wait_job<AppResult<std::string>>([] { return secrets::api_key(); });
  if (!job) return err_of(AppError::ai(fmt::format("后台任务出错：{}", job.error())));
  auto key = TRY(std::move(job).value());
  // This computer's key goes only where the settings page would let it: an
  // address restored from elsewhere or edited by hand falls back to the
  // default. Checked here, where the key meets the address, and not on every
  // read of the settings, so showing them never loads the network module.
  return AiAccess{ai::usable_url(settings.base_url), settings.model, settings.complete_model, std::move(key)};
}

AppResult<AiAccess> ai_access(const App& app, const AiSettings& settings) {
  if (auto route = session_ai_access(app)) {
    auto routed = TRY(std::move(*route));
    return AiAccess{std::move(routed.base_url), settings.model, settings.complete_model, std::move(routed.key)};
  }
  return own_key_access(settings);
}

}  // namespace zuvod::cloud
