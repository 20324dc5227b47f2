// Private files and atomic replacement: files that hold the user's data are
// owner-only from the moment they exist, and a file that replaces another
// is complete and on disk before it takes the other's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::files {

// Makes sure `file` exists with mode 0600 (an existing file is left as it
// is). Quietly does nothing when it cannot: the caller's next open reports.
void create_private(const std::filesystem::path& file);

// Creates `file` empty with mode 0600; fails when it already exists.
Status create_private_new(const std::filesystem::path& file);

// Takes group and other access off an existing regular file; a file that
// cannot be changed is left as it is.
void restrict_to_owner(const std::filesystem::path& file);

// Flushes a file's data, or a folder's entries, to disk; failures are
// ignored (the data is still there, only its durability is not known).
void sync_file(const std::filesystem::path& file);
void sync_folder(const std::filesystem::path& folder);

// Renames the complete file `temp` over `target`; on failure `temp` is
// removed and the error is the system's message.
Status replace(const std::filesystem::path& temp, const std::filesystem::path& target);

// Writes `text` to `temp` (mode 0600), flushes it to disk and renames it
// over `target`, so `target` is either the old file or the whole new one.
Status write_replacing(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view text);

// The error of read_regular for a file longer than its limit.
inline constexpr std::string_view kTooLarge = "file too large";

// The whole content of a regular file. Anything else (a FIFO, a device, a
// folder) is refused without waiting on it; the error is the system's text.
// More than `max_bytes` is kTooLarge, counted while reading: a procfs file
// is "regular" with a size of 0 and can be read without end.
Result<std::string> read_regular(const std::filesystem::path& file,
                                 std::size_t max_bytes = std::string::npos);

// Creates `file` or empties it, then writes `text`; refuses what is not a
// regular file, like read_regular.
Status write_whole(const std::filesystem::path& file, std::string_view text);

// A file's modification time in nanoseconds since the Unix epoch, links
// followed; none when it cannot be read.
std::optional<std::int64_t> modified_ns(const std::filesystem::path& file);

// What a path names; `follow` reads through a symbolic link to what it
// names. A path that cannot be read is `missing`.
enum class Kind { missing, regular, folder, link, other };
Kind kind_of(const std::filesystem::path& path, bool follow);

// A file's size in bytes, links followed; none when it cannot be read.
std::optional<std::uintmax_t> size_of(const std::filesystem::path& file);

// A folder's entries, each with its kind read without following a link,
// in the order the system gives them. `error` is the system's text when the
// folder could not be read to its end; `entries` then holds those read.
struct Entry {
  std::filesystem::path path;
  Kind kind;
};
struct Listing {
  std::vector<Entry> entries;
  std::optional<std::string> error;
};
Listing list_folder(const std::filesystem::path& folder);

// Whether both paths name one existing file (the same device and inode).
bool same_existing(const std::filesystem::path& a, const std::filesystem::path& b);

// The path with its links, "." and ".." resolved as far as it exists (the
// rest kept as written); none when it cannot be read.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path);

// Creates the folder with its missing parents; an existing one is fine.
// The error is the system's text.
Status create_folders(const std::filesystem::path& folder);

// Renames `from` to `to`; the error is the system's text.
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets a file's permission bits; the error is the system's text.
Status set_mode(const std::filesystem::path& path, unsigned mode);

// Removes a file, or a folder with everything in it; what cannot be removed
// stays, unreported (the callers are cleaning up after a failure already).
void remove(const std::filesystem::path& file);
void remove_tree(const std::filesystem::path& folder);

}  // namespace zuvod::files
