// Shared modules the program loads when a facility is first used (the
// keychain's), so that their libraries stay out of a run that never needs
// them. A module stays loaded for the rest of the process: the libraries
// under it leave threads behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::loader {

// Where `file` is looked for, in order: beside the program, then in
// `install_dir` (relative to the program's folder).
std::vector<std::filesystem::path> candidates(const std::filesystem::path& program, std::string_view file,
                                              std::string_view install_dir);

// Loads the first candidate that exists and returns its symbol `entry`; the
// error says what was tried or what the loader refused.
Result<void*> load_entry(std::string_view file, std::string_view install_dir, const std::string& entry);

// Whether a shared object whose path contains `name` is mapped into this
// process now.
bool mapped(std::string_view name);

}  // namespace zuvod::loader
