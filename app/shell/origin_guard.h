// The origin's security checks, each on the text of a request: the key the
// origin makes and compares in constant time, the key cookie, and the
// X-Zuvod-Ipc tag that names a call's page and number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/origin_request.h"

namespace zuvod::shell::origin_guard {

// The only address the origin listens on, and so the host every request
// must name.
inline constexpr std::string_view kLoopback = "127.0.0.1";
inline constexpr std::size_t kKeyBytes = 32;  // 256 bits

// Lowercase hex of `bytes` fresh random bytes.
std::string random_hex(std::size_t bytes);

// A key in the form random_hex gives: lowercase hex of kKeyBytes bytes.
bool made_here(std::string_view key);

// Whether `given` is `secret` (never when the secret is empty), compared in
// constant time.
bool same_secret(std::string_view given, std::string_view secret);

// Without its leading and trailing spaces and tabs.
std::string_view trim(std::string_view text);

// Whether any key cookie the request carries holds `key`.
bool has_key_cookie(const Request& req, std::string_view key);

struct IpcTag {
  std::string page;
  std::uint64_t seq = 0;
};

// "PAGE.SEQ": PAGE a short id of letters, digits, '-' and '_'; SEQ from 1.
std::optional<IpcTag> parse_ipc_tag(std::string_view text);

}  // namespace zuvod::shell::origin_guard
