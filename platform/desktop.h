// Showing a page or a file in the user's desktop (xdg-open): the opener is
// started with the target as its one argument and not waited for; a thread
// of its own reaps it when it ends, so no zombie is left behind.
#pragma once

#include <string>

#include "core/result.h"

namespace zuvod::desktop {

// Fails with the system's text when the opener cannot be started. Whether
// the desktop then shows anything is not followed.
Status open(const std::string& opener, const std::string& target);

}  // namespace zuvod::desktop
