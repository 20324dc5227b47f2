// The file dialogs of import, export and backup. Every dialog is answered by
// one of three, in this order:
//   1. a script of answers, when one is set (use_script, or the environment
//      variable ZUVOD_DIALOG_SCRIPT naming the file): for tests;
//   2. the window's native dialog, while a window is open;
//   3. otherwise a refusal, since a headless run has nobody to ask.
//
// Script format: a UTF-8 text file, one line per dialog in the order the
// dialogs open (the first dialog takes line 1, the second line 2, …):
//   - a path: that file or folder was chosen;
//   - several paths separated by TAB: a multiple-file choice;
//   - an empty line: the user cancelled;
//   - no line left (or no such file): cancelled as well.
// Lines end with LF (a CR before it is dropped). The file is read afresh at
// each dialog, so lines may be added while the program runs. Items that are
// not absolute paths are not local paths and are dropped, as a native
// dialog drops what is not a local file.
//
// Nothing here holds a lock of the application while a dialog is open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/shell/window_options.h"

namespace zuvod {
class App;
}

namespace zuvod::data {

inline constexpr std::string_view kDialogScriptVar = "ZUVOD_DIALOG_SCRIPT";
inline constexpr std::string_view kNoDialogHere = "现在没有打开的窗口，不能选择文件。请在 zuvod 窗口里再试一次。";

class DialogFacility {
 public:
  using Done = std::function<void(AppResult<shell::FileDialogAnswer>)>;

  // Answers every later dialog from this script file instead of the
  // environment's.
  void use_script(std::filesystem::path file);
  // The window's dialogs from now on; an empty function: the window is gone.
  void attach_window(shell::ShowFileDialog show);

  // Asks once; `done` is called exactly once, possibly on another thread
  // (the window's) and possibly before ask returns.
  void ask(const shell::FileDialogRequest& request, Done done);

 private:
  std::optional<shell::FileDialogAnswer> scripted();

  std::mutex mutex_;
  bool looked_up_env_ = false;
  std::optional<std::filesystem::path> script_;
  std::size_t answered_ = 0;
  shell::ShowFileDialog window_;
};

// The facility App holds.
std::shared_ptr<DialogFacility> make_dialog_facility();

// The line of a script as an answer (see the header comment).
shell::FileDialogAnswer answer_of_line(std::string_view line);

// The open dialog of a kind: "folder", "backup", or anything else for
// several log files; titles and filter in the language asked for.
shell::FileDialogRequest open_request(std::string_view kind, bool english);

// The save dialog: the name proposed and one filter; no title.
shell::FileDialogRequest save_request(std::string file_name, std::string filter_label,
                                      std::vector<std::string> extensions);

using Paths = std::vector<std::filesystem::path>;

// Shows an open dialog and continues on the task pool with the chosen paths
// (a folder or a backup file as a list of one), none when cancelled, or the
// refusal of a run without dialogs.
void pick(App& app, std::string_view kind, bool english, std::function<void(AppResult<std::optional<Paths>>)> then);

// Shows a save dialog and continues on the task pool with the chosen path,
// none when cancelled, or the refusal.
void pick_save(App& app, std::string file_name, std::string filter_label, std::vector<std::string> extensions,
               std::function<void(AppResult<std::optional<std::filesystem::path>>)> then);

}  // namespace zuvod::data
