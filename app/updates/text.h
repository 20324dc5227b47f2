// The text rules the update channel and its signed files share: Unicode
// white space, UTF-8 and the strict base64 of keys and signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvod::updates {

// Whether the text holds a Unicode White_Space character anywhere.
bool has_space(std::string_view text);

bool is_utf8(std::string_view bytes);

// Standard base64 ("+/" alphabet) with canonical "=" padding and nothing
// else inside: no white space, no line break, no stray bits.
std::optional<std::string> decode_base64(std::string_view text);

// A key or signature as the channel hands it over: trimmed, decoded from
// base64, and required to be UTF-8 text. Nothing on any failure.
std::optional<std::string> decode_text(std::string_view text);

}  // namespace zuvod::updates
