/*
 * Makes the origin's hex key and reads the key cookie and the call tag out of request text.
 * has_key_cookie cuts each Cookie header into pairs and hands the values under the cookie's name
 * to same_secret; parse_ipc_tag yields a whole tag or nothing. No state is kept between calls.
 */
#include "app/shell/origin_guard.h"

#include <sodium.h>

#include <cctype>
#include <vector>

#include "app/shell/origin.h"

namespace zuvod::shell::origin_guard {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  // One char beyond the digits, for the NUL sodium_bin2hex writes: 32 bytes need 65, and pop_back
  // leaves 64.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  auto text = hex(raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  return text;
}

bool made_here(std::string_view key) {
  return key.size() == kKeyBytes * 2 &&
         key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool same_secret(std::string_view given, std::string_view secret) {
  // Sizes must match first, since sodium_memcmp reads secret.size() bytes from both sides.
  return given.size() == secret.size() && !secret.empty() &&
         sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_key_cookie(const Request& req, std::string_view key) {
  bool found = false;
  const auto count = req.header_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = req.header("Cookie", i);
    std::string_view header = value;
    while (!header.empty()) {
      auto end = header.find(';');
      auto pair = trim(header.substr(0, end));
      // After the last pair end is npos, and end + 1 would wrap to 0 and take the same header
      // again without end.
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != kKeyCookie) continue;
      // Every candidate is compared, so the time taken tells nothing either.
      found = same_secret(trim(pair.substr(eq + 1)), key) || found;
    }
  }
  return found;
}

std::optional<IpcTag> parse_ipc_tag(std::string_view text) {
  auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto page = text.substr(0, dot);
  auto seq = text.substr(dot + 1);
  if (page.empty() || page.size() > 64) return std::nullopt;
  for (char c : page) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  }
  // Fifteen digits cannot overflow 64 bits, so the loop below needs no check. Refusing a leading
  // zero rules out 0 and second spellings such as "07"; "tab-1.42" gives page "tab-1" and seq 42.
  if (seq.empty() || seq.size() > 15 || seq.front() == '0') return std::nullopt;
  IpcTag tag{std::string(page), 0};
  for (char c : seq) {
    if (c < '0' || c > '9') return std::nullopt;
    tag.seq = tag.seq * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return tag;
}

}  // namespace zuvod::shell::origin_guard
