// The native window: one GTK 3 window holding a WebKitGTK web view that shows
// the page of the loopback origin. Built only where WebKitGTK 4.1 is present
// (the program then sees ZUVOD_HAS_WINDOW=1).
//
// Every GTK call runs on the thread that called run_window (the main thread);
// other threads reach it only through WindowControl.
//
// Page side. The window injects, before any page script runs, a small script
// that turns presses on drag regions into window moves:
//   - mark an element with the attribute `data-drag-region`;
//   - a left press directly on that element (not on a child of it, nor on a
//     button, link, form control or element with an interactive role) moves
//     the window; a double press toggles maximize.
// The same script speaks to the window through a WebKit script message
// handler, which a page may also use directly:
//   window.webkit.messageHandlers.zuvodWindow.postMessage({drag: true})
//   window.webkit.messageHandlers.zuvodWindow.postMessage({maximize: true})
// A drag message is honoured only while the left button that pressed on the
// page is still down; other messages are ignored.
//
// The web view reports the desktop's dark/light preference to the page through
// the media query "(prefers-color-scheme: dark)".
//
// The view stays on the page's origin: a navigation elsewhere is refused, and
// when the user followed a link (also one with target=_blank) to an http,
// https or mailto address, that address opens in the desktop's default
// handler instead. No second window is ever opened.
//
// The program's ExitRequester is a thin adapter: request_exit(code) calls
// WindowControl::quit(code).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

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

// The thread-safe handle on a running (or soon running) window. Create it
// before run_window and keep it alive until run_window has returned.
class WindowControl {
 public:
  WindowControl();
  ~WindowControl();
  WindowControl(const WindowControl&) = delete;
  WindowControl& operator=(const WindowControl&) = delete;

  // Runs fn on the main thread, in posting order. Functions posted before the
  // loop starts run once it does; those posted after it ended are dropped.
  void post_to_main(std::function<void()> fn);

  // Closes the window without asking on_close_requested and makes run_window
  // return code. Callable from any thread, also before the loop starts; the
  // first code asked for wins.
  void quit(int code);

  struct Shared;  // state shared with the main loop's callbacks

 private:
  std::shared_ptr<Shared> shared_;
  friend Result<int> run_window(const WindowOptions& options, WindowControl& control);
};

// Opens the window and runs the GTK main loop until the window closes (code 0)
// or control.quit(code) is called. Fails when there is no display or GTK
// cannot start.
Result<int> run_window(const WindowOptions& options, WindowControl& control);

// The rules by which the window decides where a navigation goes; exposed so
// they can be checked without a display.
namespace window_rules {

// True when both URLs have the same scheme, host and port (default ports
// filled in), i.e. the navigation stays in the page's origin.
bool same_origin(std::string_view a, std::string_view b);

// True for a URL the window may hand to the desktop's default handler
// (http, https, mailto); anything else is never opened.
bool opens_outside(std::string_view url);

}  // namespace window_rules

}  // namespace zuvod::shell
