/*
 * Turns a list of byte strings into one length-prefixed text and back; decode accepts only text
 * that encode's framing accounts for to the last byte.
 */
#include "platform/keychain_wire.h"

#include <charconv>

namespace zuvod::keychain::wire {

namespace {

// Far above any secret; keeps a garbled length from asking for gigabytes.
constexpr std::size_t kLongestField = 16u << 20;

}  // namespace

// The fields "read" and "a" become "4:read,1:a,"; an empty field is "0:,".
std::string encode(const std::vector<std::string_view>& fields) {
  std::string text;
  for (std::string_view field : fields) {
    text += std::to_string(field.size());
    text += ':';
    text += field;
    text += ',';
  }
  return text;
}

std::optional<std::vector<std::string>> decode(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, length);
    // A length such as "4x" stops short of the colon and is refused. The cap also keeps length + 1
    // below from wrapping.
    if (ec != std::errc{} || end != text.data() + colon || length > kLongestField) return std::nullopt;
    text.remove_prefix(colon + 1);
    if (text.size() < length + 1 || text[length] != ',') return std::nullopt;
    fields.emplace_back(text.substr(0, length));
    text.remove_prefix(length + 1);
  }
  return fields;
}

}  // namespace zuvod::keychain::wire
