// The desktop keychain (the Secret Service, through libsecret): one secret
// per account name under the application's service name. Secrets pass
// through here only; nothing is logged or written elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace zuvod::keychain {

inline constexpr std::string_view service = "app.tavro.mvp";

// The secret stored for this account, or nothing when there is none.
// A keychain that cannot be reached gives AppError::Keychain with the
// library's words.
AppResult<std::optional<std::string>> read(std::string_view account);

// Stores or replaces the secret; `label` is what the keychain shows.
AppStatus write(std::string_view account, std::string_view secret, std::string_view label);

// Removes the account's secret; a missing one is not an error.
AppStatus remove(std::string_view account);

}  // namespace zuvod::keychain
