// Times and texts the account client exchanges with the service: the access
// expiry it reads, the clock it compares it with, and query values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuvod::account {

// The system clock in whole Unix seconds; 0 before 1970.
std::int64_t now_s();

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z", nothing or an
// offset "+HH:MM"/"-HH:MM", as Unix seconds. Fields are read at fixed
// places and not range-checked; the separators are not looked at. Nothing
// when the text cannot be read.
std::optional<std::int64_t> parse_expiry(std::string_view text);

// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string encode_query_value(std::string_view text);

}  // namespace zuvod::account
