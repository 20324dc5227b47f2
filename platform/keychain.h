// The desktop keychain (the Secret Service): one secret per account name
// under the application's service name. Each operation runs in a short-lived
// helper program (keychain_module.h), so libsecret and GLib never enter this
// process. Secrets pass through here only; nothing is logged or written
// elsewhere, and they travel to the helper on a pipe, never in its arguments
// or environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zuvod::keychain {

inline constexpr std::string_view service = "app.tavro.mvp";

// How long one operation may take; a Secret Service that hangs on D-Bus
// must not hold its caller for ever.
inline constexpr std::chrono::seconds time_limit{25};

// The secret stored for this account, or nothing when there is none.
// A keychain that cannot be reached gives AppError::Keychain with the
// library's words.
AppResult<std::optional<std::string>> read(std::string_view account);

// A read that also tells a keychain that gave no answer within the limit
// (`silent`: the helper was killed) from one that answered, so that a
// caller can stop waiting on it for a while.
struct Reading {
  AppResult<std::optional<std::string>> result;
  bool silent = false;
};
Reading read_from(const std::filesystem::path& helper, std::string_view account, std::chrono::milliseconds limit);
// The same through the helper beside the program, within `time_limit`.
Reading reading(std::string_view account);

// Stores or replaces the secret; `label` is what the keychain shows.
AppStatus write(std::string_view account, std::string_view secret, std::string_view label);

// Removes the account's secret; a missing one is not an error.
AppStatus remove(std::string_view account);

// Under the three above, open to tests: sends `request` to the helper
// program `helper` and gives its answer's fields after the status ("ok"),
// nothing for "none", or AppError::Keychain. Past `limit` the helper and
// all it started are killed.
AppResult<std::optional<std::vector<std::string>>> ask(const std::filesystem::path& helper,
                                                        const std::vector<std::string_view>& request,
                                                        std::chrono::milliseconds limit, bool* silent = nullptr);

}  // namespace zuvod::keychain
