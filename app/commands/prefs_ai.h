// The AI gateway settings: which gateway the AI tasks talk to and which model
// aliases they ask for. Stored as JSON under settings key "ai".
#pragma once

#include <string>
#include <string_view>

#include "app/store/db.h"
#include "app/error.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::ai {

// The two gateways this build knows: staging (also the default base address)
// and production. A build may set its own with ZUVOD_AI_STAGING_URL and
// ZUVOD_AI_PROD_URL.
std::string_view staging_url();
std::string_view prod_url();

// The base address as it is used: trailing "/" removed, and addresses of
// gateways this build no longer serves replaced by the current ones.
std::string current_url(std::string_view base_url);

// Whether the key may be sent to this base address: any https address with
// a host, or plain http to this computer only (host exactly localhost,
// 127.0.0.1 or [::1], no user name or password, an optional port). Scheme
// and host are compared case-sensitively.
bool gateway_url_allowed(std::string_view url);

}  // namespace zuvod::ai

namespace zuvod {

struct AiSettings {
  std::string base_url{ai::staging_url()};
  std::string model = "gemini_pro";              // alias for plans, calibration, summaries
  std::string complete_model = "gemini_flash";   // alias for note completion; may be empty

  bool operator==(const AiSettings&) const = default;
};

}  // namespace zuvod

// base_url and model are required; complete_model defaults when missing.
ZUVOD_JSON_CODEC(zuvod::AiSettings);

namespace zuvod::commands {

inline constexpr std::string_view kAiKey = "ai";

// The stored settings (the default ones when there is no row), with the
// base address passed through ai::current_url. Unreadable text is
// AppError::Json.
AppResult<AiSettings> ai_settings(const Db& db);

// Cleans and checks the settings (https address, or http to this computer;
// a model alias), then stores them. A refusal keeps the stored ones.
AppStatus save_ai_settings(AppState& state, AiSettings settings);

}  // namespace zuvod::commands
