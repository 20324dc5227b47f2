// The process environment, read only: the desktop's variables, a key or an
// address set from outside, the test programs' switches.
#pragma once

#include <optional>
#include <string>

namespace zuvod::env {

// The variable's value, empty ones included; nothing when it is not set.
std::optional<std::string> get(const char* name);

// The value, or "" when the variable is not set.
std::string get_or_empty(const char* name);

}  // namespace zuvod::env
