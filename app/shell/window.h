// The native window: one GTK 3 window holding a WebKitGTK web view that shows
// the page of the loopback origin. Built only where WebKitGTK 4.1 is present,
// into the window module (see window_module.h) that the program loads when it
// opens a window; the program itself never links GTK or WebKit.
//
// The title bar is an overlay: the window draws its own frame and shadow
// (a client-side title bar that takes no room), the page fills the window up
// to its top edge, no title is drawn, and the close, minimise and maximise
// buttons sit on a transparent bar over the page's top-left 38-pixel strip.
// Presses beside the buttons reach the page, whose drag regions (below) move
// the window.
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
// The web view reports the desktop's locale to the page as its language
// (navigator.language), as a valid language tag; a locale that names no
// language ("C", "POSIX") gives the page's own default, Chinese.
//
// The web view reports the desktop's dark/light preference to the page through
// the media query "(prefers-color-scheme: dark)".
//
// The view stays on the page's origin: a navigation elsewhere is refused, and
// when the user followed a link (also one with target=_blank) to an http,
// https or mailto address, that address opens in the desktop's default
// handler instead. No second window is ever opened.
//
// When the page's engine (WebKit's web process) ends, whatever the reason
// WebKit gives (a crash, a kill from outside among them; its memory limit;
// an end asked through its API), the window loads the page again
// at once, the key cookie set anew first: the back end goes on (a live
// roast keeps its samples) and the new page starts from its snapshot, so
// the window never goes on showing a reading that no longer moves. An
// engine that ends again and again (see page_engine) is not reloaded in a
// loop: the window shows a native notice in the page's place instead, with
// a button that loads the page again.
//
// An engine that hangs (stopped, or its script stuck) does not end, and
// WebKit says nothing of it: the window asks the page for an answer every
// kAskEvery and, once an answer is kSilentAfter late, lays a native notice
// over the page with a button that ends that engine and loads the page
// anew; the notice goes by itself when the page answers again.
//
// While either notice shows, the page cannot ask before the window closes:
// a close the program refuses (a roast runs) is asked natively, with the
// page's own question, and a confirmed one goes to on_close_confirmed.
//
// The program's ExitRequester is a thin adapter: request_exit(code) calls
// WindowControl::quit(code).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/window_options.h"
#include "core/result.h"

namespace zuvod::shell {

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

  // Shows a native file dialog over the window, from any thread; `answer`
  // gets the chosen local paths, or none when the user cancelled or the
  // window closed first. Called exactly once.
  void show_dialog(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> answer);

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

// How the window tells the page the desktop's language.
namespace window_language {

// The language tag the page gets when the locale names none.
inline constexpr const char* kPageDefault = "zh-CN";

// A locale name (language[_territory][.codeset][@modifier], as in LANG) as a
// language tag: "zh_CN.UTF-8" -> "zh-CN", "en_US" -> "en-US", "de" -> "de".
// "C", "POSIX", empty or malformed names give kPageDefault.
std::string tag_of_locale(std::string_view locale);

// The locale that decides the language of messages, by the usual precedence:
// the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string messages_locale();

}  // namespace window_language

// When the window gives up loading the page again after its engine ended;
// exposed so the rule and the notice can be checked without a display.
namespace page_engine {

// The third end within a minute stops the reloads. Loading the page takes a
// few seconds even on a slow machine, so an engine that dies at every load
// (a fault that comes back with the page) ends three times well within the
// minute and is stopped after two tries; one that fails once in a while (a
// graphics fault after hours of roasting) is loaded again every time.
inline constexpr std::size_t kEndsToStop = 3;
inline constexpr std::chrono::seconds kSpan{60};

// The ends of the page's engine lately.
class Ends {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts an end at `now`: true when the page is to be loaded again, false
  // when it is the kEndsToStop-th end within kSpan.
  bool reload_after(Clock::time_point now);
  // Counts afresh from the next end (the user asked for the page again).
  void forget();

 private:
  std::vector<Clock::time_point> recent_;
};

// How often the window asks the page whether it answers, and how late an
// answer may be before the window says that the page does not: longer than
// the page's longest work on a slow machine, short enough that a roaster
// looking at a frozen reading is told within a few seconds.
inline constexpr std::chrono::seconds kAskEvery{1};
inline constexpr std::chrono::seconds kSilentAfter{5};

// What the window shows once it stops loading the page again, or over a
// page that does not answer.
struct Notice {
  std::string text;
  std::string button;
};

// In Chinese, the page's own language, with the English beneath when the
// desktop's language (a tag as tag_of_locale gives) is English; so are the
// texts below.
Notice stopped_notice(std::string_view language_tag);
Notice silent_notice(std::string_view language_tag);

// The page's own question before a close during a roast, asked by the
// window while the page cannot.
struct CloseQuestion {
  std::string title;
  std::string text;
  std::string quit;
  std::string stay;
};
CloseQuestion close_question(std::string_view language_tag);

}  // namespace page_engine

}  // namespace zuvod::shell
