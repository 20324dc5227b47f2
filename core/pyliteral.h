// Reads the Python literal a roast log of the outside roasting program is
// saved as (a dict of lists, numbers and strings) into our JSON value type.
// Pure: no state between calls, no file access, any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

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

// What a reader of a dict wants of it, read without building the rest.
struct Picked {
  bool dict = false;  // the text is a dict; otherwise the rest stays empty
  // The kept keys' values as parse gives them (a key given twice keeps its
  // later value).
  json::Value kept = json::Value::object();
  // Per number key, its value as plain numbers: a sequence's elements, NaN
  // for an element that is no number (None, text, a container, a number too
  // large for a double); empty for a value that is no sequence and for a
  // missing key.
  std::vector<std::vector<double>> numbers;
};

// The text read as parse reads it, refused exactly where parse refuses it,
// but of a top-level dict only the `kept` keys' values are built, and the
// `numbers` keys' values are read as plain numbers. Everything else is
// checked and let go: a long log costs its numbers as doubles rather than
// a generic value per number.
Result<Picked> pick(std::string_view text, std::span<const std::string_view> kept,
                    std::span<const std::string_view> numbers);

}  // namespace zuvod::pyliteral
