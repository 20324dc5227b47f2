// The leak check of the sanitized build for a process that ends through
// std::_Exit: that end skips LeakSanitizer's own check at exit, so without
// this a sanitized run of the program could never report a leak.
#pragma once

namespace zuvod::leak_check {

// The exit code that reports `code`: in the sanitized build the check runs
// first (its report goes to standard error), and a leak found turns the
// code into kLeaked. In every other build `code` as it is.
int checked(int code);

// LeakSanitizer's own exit code for a run that leaked.
inline constexpr int kLeaked = 23;

}  // namespace zuvod::leak_check
