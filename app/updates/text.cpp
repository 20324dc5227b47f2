/*
 * Tests text for white space and UTF-8, and decodes strict base64. For a key or signature the path
 * is trim, base64, then the UTF-8 check, and a failure at either of the last two steps gives an
 * empty optional. The functions share no state.
 */
#include "app/updates/text.h"
#include "core/unitext.h"

#include <sodium.h>
#include <utf8.h>

#include <cstdint>

namespace zuvod::updates {

namespace {

}  // namespace

bool has_space(std::string_view text) {
  for (char32_t c : unitext::decode(text))
    if (unitext::is_white(c)) return true;
  return false;
}

bool is_utf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters give at most three bytes, so "TQ==" gets room for 3 and is cut to 1 below.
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
  auto bytes = decode_base64(unitext::trim(text));
  if (!bytes || !is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace zuvod::updates
