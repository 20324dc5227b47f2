// The per-user application-data folder: "$XDG_DATA_HOME/app.tavro.mvp",
// or "~/.local/share/app.tavro.mvp" when XDG_DATA_HOME is unset, empty or
// not an absolute path. It holds the store and everything the program keeps
// between runs, so it is private to the user (0700).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace zuvod::data_dir {

inline constexpr const char* kIdentifier = "app.tavro.mvp";

// Reads one environment variable; tests hand in their own.
using Env = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// Where the folder is; fails when neither XDG_DATA_HOME nor a home folder
// can be found.
Result<std::filesystem::path> locate(const Env& env = process_env);

// Creates the folder with its parents: the missing parents as the process
// mask allows, the folder itself 0700. An existing folder is made private
// again: 0700, with its files 0600 and its folders 0700.
Status create(const std::filesystem::path& folder);

}  // namespace zuvod::data_dir
