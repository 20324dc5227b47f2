// The simdjson parser the bulk readers share (json_check, summary_reader):
// one that refuses nesting deeper than json::parse allows, so a text it
// takes needs no depth scan of its own.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "core/json.h"

namespace zuvod::json {

simdjson::dom::parser bounded_parser();

// Whether `parser` may have taken `text` although parse would refuse it as
// too deep (only when the bound could not be set).
inline bool depth_unchecked(const simdjson::dom::parser& parser, std::string_view text) {
  return parser.max_depth() > kMaxDepth && too_deep(text);
}

}  // namespace zuvod::json
