// Reads the Python literal a roast log of the outside roasting program is
// saved as (a dict of lists, numbers and strings) into our JSON value type.
// Pure: no state between calls, no file access, any thread.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zuvod::pyliteral {

// Containers nest at most this deep (the top-level value is at depth 1).
// Real logs nest three levels; the bound keeps a hostile file from
// exhausting the stack through recursion.
inline constexpr int kMaxDepth = 64;

// The whole text of one file. The error is a Chinese message followed by
// the 1-based byte position it refers to: "文件不完整（第 1 个字符附近）".
Result<json::Value> parse(std::string_view text);

}  // namespace zuvod::pyliteral
