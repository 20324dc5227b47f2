// The values the account client reads from the service and hands on: the
// signed-in session, the three answer records, the account region and the
// account status the settings page receives.
//
// Answers are read strictly (unknown keys skipped, a repeated or missing key
// or a wrong type refused) and the reader's errors name keys and types only,
// never a value: a session answer carries tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zuvod::account {

enum class Region { global, china };

// The signed-in account. The access token is not part of it: the client's
// token cache holds that.
struct Session {
  std::string account_id;
  std::string name;
  std::string plan;
  Region region = Region::global;
  std::string expires_at;  // the access expiry as the service wrote it
  std::string refresh_secret;

  bool operator==(const Session&) const = default;
};

// The answer of every request that creates or refreshes a session.
struct SessionOut {
  std::string account_id;
  std::string name;
  Region region = Region::global;
  std::string plan;
  std::string refresh_token;
  std::string access_token;
  std::string access_expires_at;
};

// The answer of a device sign-in start.
struct StartOut {
  std::string device_code;
  std::string user_code;
  std::string verification_url;
  std::uint64_t interval_s = 0;
  std::uint64_t expires_s = 0;
};

struct FeatureUse {
  std::string feature;
  double amount = 0;
};

struct Usage {
  double credit_left = 0;
  double used_this_month = 0;
  std::vector<FeatureUse> by_feature;
};

// The answer of GET "/v1/me".
struct MeOut {
  Usage usage;
  std::optional<bool> has_password;  // unknown when absent or null
};

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> name;
  std::optional<std::string> plan;
  std::optional<Region> region;
  std::optional<Usage> usage;
  std::optional<bool> has_password;

  // Signed in exactly when a session is given; has_password stays unknown.
  static AccountStatus of(const std::optional<Session>& session, std::optional<Usage> usage);
};

// Readers of a parsed answer (or stored text); the error is the reader's
// own text, which names keys and types only.
Result<SessionOut> read_session_out(const json::Document& body);
Result<StartOut> read_start_out(const json::Document& body);
Result<MeOut> read_me_out(const json::Document& body);

// The session as the keychain keeps it: one compact JSON object with the
// members account_id, name, region, plan, expires_at, refresh_secret.
std::string stored_text(const Session& session);
Result<Session> read_stored(std::string_view text);

}  // namespace zuvod::account

template <>
struct zuvod::json::EnumNames<zuvod::account::Region> {
  static constexpr std::string_view type = "Region";
  static constexpr std::array<std::string_view, 2> names{"global", "china"};
};

ZUVOD_JSON_CODEC(zuvod::account::FeatureUse);
ZUVOD_JSON_CODEC(zuvod::account::Usage);
ZUVOD_JSON_CODEC(zuvod::account::AccountStatus);
