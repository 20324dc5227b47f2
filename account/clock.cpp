/*
 * Reads the system clock, turns the service's expiry text into Unix seconds comparable with it,
 * and percent-encodes query values, all without shared state.
 */
#include "account/clock.h"

#include <chrono>

#include "core/civil.h"

namespace zuvod::account {

std::int64_t now_s() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

namespace {

// A decimal integer filling the whole field, with an optional sign.
std::optional<std::int64_t> field(std::string_view text, std::size_t at, std::size_t length) {
  return civil::signed_decimal(text.substr(at, length));
}

using civil::days_from_civil;

bool is_digit_or_dot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::optional<std::int64_t> parse_expiry(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const auto year = field(text, 0, 4), month = field(text, 5, 2), day = field(text, 8, 2);
  const auto hour = field(text, 11, 2), minute = field(text, 14, 2), second = field(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  // The seconds end at index 19. A fraction is skipped, not rounded: 09.999 counts as 9.
  std::size_t at = 19;
  while (at < text.size() && is_digit_or_dot(text[at])) ++at;
  const std::string_view rest = text.substr(at);

  std::int64_t offset = 0;
  char sign = '+';
  if (!rest.empty() && rest != "Z") {
    if (rest.size() < 6) return std::nullopt;
    // In "+08:00" the sign is at 0, the hours at 1 and the minutes at 4.
    const auto oh = field(rest, 1, 2), om = field(rest, 4, 2);
    if (!oh || !om) return std::nullopt;
    sign = rest[0];
    offset = *oh * 3600 + *om * 60;
  }
  const std::int64_t local = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // A zone ahead of UTC shows a later local time, so its offset is taken off:
  // "1970-01-02T08:00:00+08:00" is 115200 local, less 28800, giving 86400.
  return sign == '-' ? local + offset : local - offset;
}

std::string encode_query_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, since a negative char would index outside `hex`. Encoding goes byte by byte: a space
  // becomes %20, "é" in UTF-8 %C3%A9.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace zuvod::account
