#include "app/updates/text.h"

#include <sodium.h>
#include <utf8.h>

#include <cstdint>

namespace zuvod::updates {

namespace {

bool is_white(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The white-space character that starts at `at`, as its length in bytes; 0
// when none does (a byte that is not UTF-8 is never white space).
std::size_t white_at(std::string_view text, std::size_t at) {
  auto it = text.begin() + static_cast<std::ptrdiff_t>(at);
  const auto start = it;
  std::uint32_t c = 0;
  if (utf8::internal::validate_next(it, text.end(), c) != utf8::internal::UTF8_OK || !is_white(c)) return 0;
  return static_cast<std::size_t>(it - start);
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = white_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && text.size() - start < 4) --start;
    if (white_at(text, start) != text.size() - start) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool has_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (white_at(text, i) != 0) return true;
  return false;
}

bool is_utf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters to ignore, and libsodium refuses missing padding and
  // leftover bits, so only the one canonical spelling decodes.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<std::string> decode_text(std::string_view text) {
  auto bytes = decode_base64(trim_space(text));
  if (!bytes || !is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace zuvod::updates
