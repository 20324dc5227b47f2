// What the program asks of its window: the page to show, the key cookie,
// the icon, and what to do when the window would close or gains focus.
// Free of GTK, so the program can fill it in without the window's libraries.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zuvod::shell {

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
  // Called on the main thread each time the window gains focus.
  std::function<void()> on_focus;
  // The window's icon: the bytes of an image file GdkPixbuf reads (SVG,
  // PNG), drawn at the usual icon sizes; empty: the desktop's default.
  std::string icon;
};

}  // namespace zuvod::shell
