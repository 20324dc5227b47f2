// Opens the native window from the window module (window_module.h), loaded
// at that moment: the program links none of the window's libraries.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "app/shell/window_options.h"
#include "core/result.h"

namespace zuvod::shell {

// Quits the running window from any thread with the code open_window then
// returns; the first code wins.
using QuitWindow = std::function<void(int code)>;

// What a running window offers the program: its quit and its file dialogs.
// Both empty once the window is gone.
struct AttachedWindow {
  QuitWindow quit;
  ShowFileDialog show_dialog;
};

// Where the module is looked for, in order: beside the program, then in the
// install layout's library folder relative to it.
std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& program);

// Loads the module and runs the window until it closes. `attach` gets the
// window's quit and dialogs before the window opens and empty functions once
// it is gone. Fails without a display (before anything is loaded), when the module
// is missing or unusable, or when the window cannot open.
Result<int> open_window(const WindowOptions& options, const std::function<void(AttachedWindow)>& attach);

}  // namespace zuvod::shell
