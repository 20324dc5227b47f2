// The program's own files and process image: where the running program
// lives, a new folder of files made beside it and switched in with one
// atomic step, and the exec into the program installed that way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::program {

// The running program's file (from /proc/self/exe). After its folder was
// switched, this names where the old files went, so read it before.
Result<std::filesystem::path> running();

// A new, empty folder beside `folder` (in its parent), named after it with
// a random part; fails when the parent cannot be written.
Result<std::filesystem::path> make_folder_beside(const std::filesystem::path& folder);

// Writes a new file (it must not exist) with `mode` and flushes it to disk.
Status write_new_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Swaps two folders of one file system in one step (renameat2 with
// RENAME_EXCHANGE): no moment in which either path is missing. Where the
// file system cannot exchange, the old folder is moved aside and the new one
// put in its place, the old one coming back when the second step fails.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder's entries (a rename in it) to disk.
void sync_folder(const std::filesystem::path& folder);

// Replaces this process with `file` run with `argv`. Every open descriptor
// is closed on the way except one, a pipe written whole and closed, which
// carries `handed` (when given) to the new process behind a new random
// marker. The environment's `handed_env` holds "FD:PID:MARKER" (this
// process's pid, which the new program keeps); the text itself is never
// there. Returns only on failure, with the reason.
std::string exec(const std::filesystem::path& file, const std::vector<std::string>& argv,
                 const std::optional<std::string>& handed, const char* handed_env);

// The handing exec makes: the pipe holding `text` behind its marker, left
// open across exec, and the variable's value naming it.
Result<std::string> hand_on(std::string_view text);

// The text a process that exec'd into this one handed on (see exec), read
// once: the variable is removed and the descriptor closed. Nothing unless
// the variable names this process and a pipe that starts with its marker
// and whose writer closed it within half a second; nor for more than
// `limit` bytes of text.
std::optional<std::string> take_handed(const char* handed_env, std::size_t limit);

}  // namespace zuvod::program
