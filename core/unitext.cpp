/*
 * Trims, repairs, counts and cuts UTF-8 text by code point, using the utfcpp library. trim works
 * on the bytes in place and returns a view into its argument, so that text must outlive the
 * result. The other functions pass through repair, directly or by way of decode, and so work on
 * valid text; encode is the way back.
 */
#include "core/unitext.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace zuvod::unitext {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length in bytes of the valid white character starting at `at`, or 0.
std::size_t white_at(std::string_view text, std::size_t at) {
  auto it = text.begin() + static_cast<std::ptrdiff_t>(at);
  auto start = it;
  std::uint32_t c = 0;
  // On success validate_next moves `it` past the character, which gives its length below.
  if (utf8::internal::validate_next(it, text.end(), c) != utf8::internal::UTF8_OK) return 0;
  return is_white(c) ? static_cast<std::size_t>(it - start) : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The character must end exactly at `end`. For "a" and U+3000 (61 E3 80 80) start is 1, n is 3
    // and end drops to 1; for a space followed by a stray 80 the space ends too early and trimming
    // stops.
    const std::size_t n = white_at(text.substr(0, end), start);
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out), 0xFFFD);
  return out;
}

std::u32string decode(std::string_view text) {
  // Repairing first matters because utf8::next throws on invalid input.
  const std::string valid = repair(text);
  std::u32string out;
  out.reserve(valid.size());
  for (auto it = valid.begin(); it != valid.end();) out.push_back(static_cast<char32_t>(utf8::next(it, valid.end())));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
  return out;
}

std::size_t char_count(std::string_view text) { return decode(text).size(); }

std::string limit_chars(std::string_view text, std::size_t max_chars) {
  std::u32string chars = decode(text);
  if (chars.size() <= max_chars) return repair(text);
  // Without this, max_chars - 1 would wrap around. With a limit of 5, "abcdefg" keeps "abcd" and
  // gains the ellipsis.
  if (max_chars == 0) return {};
  chars.resize(max_chars - 1);
  chars.push_back(U'\u2026');
  return encode(chars);
}

}  // namespace zuvod::unitext
