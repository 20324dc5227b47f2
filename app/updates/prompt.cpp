/*
 * Returns a copy of the built-in text for every name.
 */
#include "app/updates/prompt.h"

namespace zuvod::updates {

std::string prompt(std::string_view, std::string_view builtin) { return std::string(builtin); }

}  // namespace zuvod::updates
