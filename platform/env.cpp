/*
 * Reads environment variables through getenv and copies each value, so callers hold no pointer
 * into the environment.
 */
#include "platform/env.h"

#include <cstdlib>

namespace zuvod::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string get_or_empty(const char* name) { return get(name).value_or(std::string()); }

}  // namespace zuvod::env
