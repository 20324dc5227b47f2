// The AI gateway settings (which gateway, which model aliases), the rule for
// the addresses a key may go to, and the language section every structured
// task adds for an English interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/error.h"

namespace zuvod {
class Db;
}

namespace zuvod::ai {

// The settings key the gateway settings are kept under.
inline constexpr std::string_view kSettingsKey = "ai";

// The two gateways this build knows: staging (also the default base address)
// and production. A build may set its own with ZUVOD_AI_STAGING_URL and
// ZUVOD_AI_PROD_URL.
std::string_view staging_url();
std::string_view prod_url();
// The addresses of the earlier deployment, which current_url moves to the
// current staging and production gateways.
std::string_view earlier_staging_url();
std::string_view earlier_prod_url();

// The alias of note completion when the settings name none.
std::string_view default_complete_model();

// The base address as it is used: every trailing "/" removed, then an
// earlier address (exactly, case and all) replaced by its current one.
std::string current_url(std::string_view base_url);

// Whether the settings page may store this base address: written with a
// lower-case scheme and no blank or control character, and an address the
// key may travel to (http::may_carry_secret); plain http only to this
// computer, its host written in lower case.
bool gateway_url_allowed(std::string_view url);

// The base address the stored one stands for: current_url of it, or the
// default (staging) one when that breaks gateway_url_allowed, as when no
// address is stored. A store restored from elsewhere or edited by hand must
// not send this computer's key where the settings page would not.
std::string usable_url(std::string_view stored);

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};

// For language exactly "en": the first system message gets the section
// asking for English sentences; anything else leaves the messages alone.
std::vector<ChatMessage> in_language(std::vector<ChatMessage> messages, std::string_view language);

}  // namespace zuvod::ai

namespace zuvod {

struct AiSettings {
  std::string base_url{ai::staging_url()};
  std::string model = "gemini_pro";              // alias for plans, calibration, summaries
  std::string complete_model{ai::default_complete_model()};  // alias for note completion; may be empty

  bool operator==(const AiSettings&) const = default;
};

}  // namespace zuvod

// base_url and model are required; complete_model defaults when missing.
ZUVOD_JSON_CODEC(zuvod::AiSettings);

namespace zuvod::ai {

// After a restore into `restored`: its gateway settings keep their model
// aliases but take this computer's gateway address from `own_text` (the
// settings text this computer had, none when it had none: the default
// address), because the key the requests carry belongs to this computer.
// Restored settings that do not read are left to fail as they would.
AppStatus keep_own_gateway(const std::optional<std::string>& own_text, Db& restored);

}  // namespace zuvod::ai
ZUVOD_JSON_CODEC(zuvod::ai::ChatMessage);
