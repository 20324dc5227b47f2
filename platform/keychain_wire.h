// What the program and its keychain helper (zadid-ize-keychain) say to each
// other over the helper's standard input and output: a list of fields, each
// written as its byte length in decimal, a colon, the bytes and a comma, so
// any byte of a secret (newlines included) passes unchanged.
//
// Request:  operation ("read", "write", "remove"), service, account, and for
//           a write the secret and its label.
// Answer:   "ok" (and for a read the secret), "none" (a read found nothing)
//           or "error" and the keychain's words.
// Built into the program and into the helper; it uses the standard library only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvod::keychain::wire {

// The longest request the helper reads; past it the helper answers "error"
// without reading on. The largest secret the program stores is the cloud
// session, written from an account-service answer of at most
// account::kLongestBody (4 MiB); names and the label are a few dozen bytes.
// Twice that leaves room for a session that grows, and still keeps a
// runaway writer from costing the helper more than a few megabytes.
inline constexpr std::size_t kLongestRequest = 8u << 20;

std::string encode(const std::vector<std::string_view>& fields);

// The fields, or nothing when `text` is not exactly a list of whole fields.
std::optional<std::vector<std::string>> decode(std::string_view text);

}  // namespace zuvod::keychain::wire
