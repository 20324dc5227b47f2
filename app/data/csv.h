// The quoting step shared by every CSV the application writes.
#pragma once

#include <string>
#include <string_view>

namespace zuvod::data {

// The text with every double quote doubled. It adds no enclosing quotes: the
// writer decides whether a cell needs them.
std::string csv_quote(std::string_view text);

}  // namespace zuvod::data
