// The application package: a POSIX tar (ustar) archive of the program's own
// files, read in memory by this small reader.
//
// The archive is what gets written beside the running program, so it may
// carry nothing but plain files with plain names: every entry is a regular
// file whose name is a single file name (no folder, no "..", no leading "/"
// or "."), of letters, digits and "._+-" only, starting with the program's
// name ("zadid-ize", "zadid-ize-window.so", ...), each name once. Links,
// devices, folders, pax or GNU extension headers, a bad header checksum or a
// truncated entry refuse the whole archive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::updates::archive {

inline constexpr std::string_view kProgramName = "zadid-ize";

struct Entry {
  std::string name;
  bool executable = false;  // any execute bit in the archive's mode
  std::string_view bytes;   // a view into the archive
};

// The entries in archive order, or why the archive is refused (a Chinese
// text for the update's failure message).
Result<std::vector<Entry>> read(std::string_view archive);

// Whether `name` may be one of the program's files.
bool program_file_name(std::string_view name);

}  // namespace zuvod::updates::archive
