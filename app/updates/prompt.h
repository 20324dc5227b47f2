// The system prompts of the AI tasks, which a signed content pack may
// replace without a new build.
#pragma once

#include <string>
#include <string_view>

namespace zuvod::updates {

// The current content pack's prompt of that name when it holds more than
// white space (returned exactly as stored), else a copy of `builtin`. Reads
// the pack under its shared lock only while it copies; never fails.
std::string prompt(std::string_view name, std::string_view builtin);

}  // namespace zuvod::updates
