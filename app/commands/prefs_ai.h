// Reading and storing the AI gateway settings (settings key "ai").
#pragma once

#include <string>
#include <string_view>

#include "app/ai/settings.h"
#include "app/store/db.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::commands {

struct AppState;

inline constexpr std::string_view kAiKey = ai::kSettingsKey;

// The stored settings (the default ones when there is no row), the address
// as ai::current_url reads it; the address this computer's key may go to is
// decided where the key is added (cloud::own_key_access, ai::usable_url). Unreadable text is
// AppError::Json.
AppResult<AiSettings> ai_settings(const Db& db);

// Cleans and checks the settings (https address, or http to this computer;
// a model alias), then stores them. A refusal keeps the stored ones.
AppStatus save_ai_settings(AppState& state, AiSettings settings);

}  // namespace zuvod::commands
