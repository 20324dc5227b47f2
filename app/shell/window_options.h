// What the program asks of its window: the page to show, the key cookie,
// the icon, and what to do when the window would close, is closed after
// the window asked, or gains focus.
// Free of GTK, so the program can fill it in without the window's libraries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuvod::shell {

// A native file dialog, as the program asks the window for one.
enum class FileDialogKind { open_file, open_files, open_folder, save };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open_file;
  std::string title;                    // empty: no title of ours
  std::string filter_label;             // the one filter's name
  std::vector<std::string> extensions;  // without the dot; empty: no filter
  std::string file_name;                // save: the name proposed
};

// The chosen local paths, or none when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

// Shows a dialog from any thread and returns at once; `answer` is called
// exactly once, on whatever thread the dialog ends (none when it never ran).
using ShowFileDialog = std::function<void(const FileDialogRequest&, std::function<void(FileDialogAnswer)> answer)>;

// A cookie set in the web view before the page loads (host-only, path "/",
// HttpOnly, SameSite=Strict, for the life of the process).
struct WindowCookie {
  std::string name;
  std::string value;
  std::string host;  // e.g. "127.0.0.1"
};

struct WindowOptions {
  std::string url;  // the page to load, e.g. "http://127.0.0.1:PORT/"
  std::optional<WindowCookie> cookie;
  // Asked on the main thread when the user or the desktop asks to close the
  // window; false keeps it open (the program then tells the page itself).
  std::function<bool()> on_close_requested;
  // Called on the main thread when the user confirmed in the window itself a
  // close that on_close_requested refused, the page being unable to ask (its
  // engine gone or not answering); the program then quits as the page's
  // confirmation would. Unset: the window closes.
  std::function<void()> on_close_confirmed;
  // Called on the main thread each time the window gains focus.
  std::function<void()> on_focus;
  // The window's icon: the bytes of an image file GdkPixbuf reads (SVG,
  // PNG), drawn at the usual icon sizes; empty: the desktop's default.
  std::string icon;
};

}  // namespace zuvod::shell
