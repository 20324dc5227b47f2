// Finding the program's companion files (the keychain helper) beside the
// program or in its install folder, and whether a shared object is mapped
// into this process.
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

// The first candidate that exists; the error says what was tried.
Result<std::filesystem::path> locate(std::string_view file, std::string_view install_dir);

// Whether a shared object whose path contains `name` is mapped into this
// process now.
bool mapped(std::string_view name);

}  // namespace zuvod::loader
