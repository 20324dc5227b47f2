/*
 * Reads and stores the AI gateway settings as one JSON row. Saving trims and checks the fields
 * before it locks the database; reading passes the address through ai::current_url each time and
 * does not write the result back.
 */
#include "app/commands/prefs_ai.h"

#include <utility>

#include "app/state.h"
#include "app/devices/machine.h"
#include "core/unitext.h"

namespace zuvod::commands {

AppResult<AiSettings> ai_settings(const Db& db) {
  auto text = TRY(db.get_setting(kAiKey));
  AiSettings settings;
  if (text) {
    settings = TRY(db::read_json<AiSettings>(*text));
  }
  settings.base_url = ai::current_url(settings.base_url);
  return settings;
}

AppStatus save_ai_settings(AppState& state, AiSettings settings) {
  std::string_view base_url = unitext::trim(settings.base_url);
  if (!ai::gateway_url_allowed(base_url))
    return err_of(AppError::invalid("网关地址必须以 https:// 开头（本机调试可以用 http://localhost）"));
  const std::string_view model = unitext::trim(settings.model);
  if (model.empty()) return err_of(AppError::invalid("模型别名不能为空"));
  while (base_url.ends_with('/')) base_url.remove_suffix(1);

  // The views point into settings, so their text is copied here. Unlike the model, complete_model
  // may be empty.
  const AiSettings cleaned{std::string(base_url), std::string(model),
                           std::string(unitext::trim(settings.complete_model))};
  return state.db.lock()->put_json(kAiKey, cleaned);
}

}  // namespace zuvod::commands
