// A thread with a stack of a chosen size, for work that needs more stack
// than the platform's default thread gives.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace zuvod::threads {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for
// it to end; fails, without running `body`, when that thread cannot be
// created.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace zuvod::threads
