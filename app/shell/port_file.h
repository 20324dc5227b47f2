// The origin's port, remembered in the data folder so that it stays the same
// from one launch to the next: the page's browser storage ("lang",
// "tempUnit", ...) belongs to the origin, port included.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace zuvod::shell::port_file {

// The file, inside the data folder, that holds the remembered port.
std::filesystem::path path_in(const std::filesystem::path& data_dir);

// The remembered port, or nothing when there is none or the file does not
// hold exactly one port number (1-65535).
std::optional<int> read(const std::filesystem::path& data_dir);

// Replaces the remembered port (whole file or nothing, readable by the user only).
Status remember(const std::filesystem::path& data_dir, int port);

}  // namespace zuvod::shell::port_file
