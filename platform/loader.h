// Finding the program's companion files (the keychain helper, the network
// and window modules) beside the program or in its install folder, loading
// a module's entry point, and whether a shared object is mapped into this
// process.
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

// Why no entry point came of a module: none of the candidates exists
// (`tried` lists them), the one found would not load (`detail` has the
// loader's words), or it lacks the entry (a module of another build).
struct LoadFailure {
  enum class Kind { missing, unloadable, no_entry } kind;
  std::vector<std::filesystem::path> tried;
  std::filesystem::path file;
  std::string detail;

  // The candidates tried, joined by `separator`, for a message.
  std::string tried_text(std::string_view separator) const;
};

// Loads the first of `candidates` that exists and gives its symbol `entry`.
// The module then stays loaded for the rest of the process: what it starts
// (pools, GTK's threads and handlers) outlives any one use. A module without
// the entry is unloaded again.
Result<void*, LoadFailure> load_entry(const std::vector<std::filesystem::path>& candidates, const char* entry);

// Whether a shared object whose path contains `name` is mapped into this
// process now.
bool mapped(std::string_view name);

}  // namespace zuvod::loader
