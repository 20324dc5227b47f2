// The prompt texts of the AI tasks: the built-in text of each, which a
// loaded content pack may replace.
#pragma once

#include <string>
#include <string_view>

namespace zuvod::updates {

// The text for `name`: the content pack's when one is loaded and holds more
// than white space under that name, otherwise the built-in text. This build
// loads no content packs yet.
std::string prompt(std::string_view name, std::string_view builtin);

}  // namespace zuvod::updates
