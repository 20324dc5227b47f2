// The program with its real window under a virtual display, for a test: its
// own data, cache and configuration folders, a locale of the test's
// choosing, and (when the test gives one) the page's key handed to it the
// way a restarting run hands it on, so the test can call commands as the
// page does. And the virtual display, seen as a client sees it, with its
// keyboard.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace window_testing {

namespace fs = std::filesystem;

// The strip at the top of the navigation where the window buttons are drawn
// over the page.
inline constexpr int kButtonStrip = 38;
// The navigation's column (the page's frame puts it at the left, 208 px).
inline constexpr int kNavWidth = 200;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "zuvod-page-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// n random lowercase hex digits.
inline std::string random_hex(std::size_t n) {
  std::random_device random;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "0123456789abcdef"[random() % 16];
  return out;
}

// A key of the form the program makes its own in.
inline std::string page_key() { return random_hex(64); }

struct ProgramOptions {
  std::string lang = "C.UTF-8";
  std::optional<int> port;        // --port
  std::optional<std::string> key;  // handed to the program as its page's key
  bool serve = false;              // --serve: no window of its own
};

// The program with its window. Killed (by its pid) when it goes, unless it
// ended before.
class Program {
 public:
  Program(const TempHome& home, const ProgramOptions& options) : log_(home.root() / "program.log") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("LANG=") || entry.starts_with("LC_") || entry.starts_with("LANGUAGE=") ||
          entry.starts_with("XDG_") || entry.starts_with("ZUVOD_HANDED_KEY_FD=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("LANG=" + options.lang);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::create_directories(home.root() / name);
      env.push_back(std::string(name) + "=" + (home.root() / name).string());
    }
    std::vector<std::string> args = {ZUVOD_PROGRAM};
    if (options.serve) args.emplace_back("--serve");
    if (options.port) args.insert(args.end(), {"--port", std::to_string(*options.port)});

    // The handing names the process that takes it, which is only known in
    // the child: its pid is written into the variable there, the rest is
    // made here (between fork and exec only async-signal-safe work).
    int handing_fd = -1;
    std::size_t pid_at = 0;
    std::string marker;
    if (options.key) {
      handing_fd = handing_pipe(*options.key, &marker);
      if (handing_fd < 0) return;
      env.push_back("ZUVOD_HANDED_KEY_FD=" + std::to_string(handing_fd) + ":");
      pid_at = env.back().size();
      env.back() += std::string(20, '\0') + ":" + marker;
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* handing = options.key ? env.back().data() : nullptr;

    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      if (handing != nullptr) {
        ::fcntl(handing_fd, F_SETFD, 0);
        write_pid_and_close_up(handing + pid_at, static_cast<long>(::getpid()));
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (handing_fd >= 0) ::close(handing_fd);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return slurp(log_); }

  // SIGTERM, then the exit status (-1 when it did not end normally or in
  // time).
  int terminate(std::chrono::seconds patience) {
    ::kill(pid_, SIGTERM);
    return ended(patience);
  }

  // The exit status once the program has ended by itself (-1 when it did
  // not end normally or in time).
  int ended(std::chrono::seconds patience) {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // A pipe holding the marker, a line end and the key, its writer closed;
  // the read end (closed on exec), or -1.
  static int handing_pipe(const std::string& key, std::string* marker) {
    *marker = random_hex(32);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const std::string content = *marker + "\n" + key;
    const bool wrote = ::write(fds[1], content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fds[1]);
    if (!wrote) {
      ::close(fds[0]);
      return -1;
    }
    return fds[0];
  }

  // Writes pid's digits at `at` and moves what follows the 20 places kept
  // for them up behind the digits.
  static void write_pid_and_close_up(char* at, long pid) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + pid % 10);
      pid /= 10;
    } while (pid > 0);
    for (int i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
    char* rest = at + 20;
    char* to = at + n;
    while (*rest != '\0') *to++ = *rest++;
    *to = '\0';
  }

  fs::path log_;
  pid_t pid_ = -1;
};

// The virtual display, seen as a client sees it.
class Screen {
 public:
  // A window listed by XQueryTree may be gone by the time it is asked
  // about; Xlib's default handler would end the test for that BadWindow.
  Screen() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The viewable top-level window of process pid, if it has one yet.
  std::optional<Window> window_of(pid_t pid) { return other_window_of(pid, None); }

  // A viewable top-level window of pid other than `except` (a dialog the
  // window shows), if there is one now.
  std::optional<Window> other_window_of(pid_t pid, Window except) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (children[i] == except || !XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      if (property_cardinal(children[i], pid_atom) == static_cast<long>(pid)) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Asks the window to close as a window manager's close does.
  void ask_to_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // Waits for the window of pid, at most `patience`.
  std::optional<Window> wait_for_window(pid_t pid, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    std::optional<Window> window;
    while (!(window = window_of(pid)) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return window;
  }

  std::string title(Window window) {
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || name == nullptr) return {};
    std::string title = name;
    XFree(name);
    return title;
  }

  struct Size {
    int width = 0;
    int height = 0;
  };
  Size size(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    return {attributes.width, attributes.height};
  }

  // A press and release of the pointer's first button at (x, y) of the
  // window, as a hand would make it through the X server.
  void click(Window window, int x, int y) {
    int left = 0;
    int top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &left, &top, &child)) return;
    XTestFakeMotionEvent(display_, -1, left, top, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // Presses and releases the key of `keysym` in the window, given the
  // keyboard's focus first: the virtual display has no window manager to
  // give it.
  void press_key(Window window, KeySym keysym) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

  Size room() { return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))}; }

  // What the screen shows of the window (the part on the screen), as
  // 0xRRGGBB row by row, and the size of that part.
  std::vector<std::uint32_t> pixels(Window window, Size* shown) {
    std::vector<std::uint32_t> out;
    const Window root = DefaultRootWindow(display_);
    int x = 0;
    int y = 0;
    Window child = 0;
    const Size whole = size(window);
    if (!XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child)) return out;
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + whole.width, DisplayWidth(display_, DefaultScreen(display_)));
    const int bottom = std::min(y + whole.height, DisplayHeight(display_, DefaultScreen(display_)));
    *shown = {std::max(right - left, 0), std::max(bottom - top, 0)};
    if (shown->width == 0 || shown->height == 0) return out;
    XImage* image = XGetImage(display_, root, left, top, shown->width, shown->height, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(shown->width) * shown->height);
    for (int row = 0; row < shown->height; ++row) {
      for (int column = 0; column < shown->width; ++column) {
        out.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xffffff);
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  long property_cardinal(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1 && format == 32) {
      value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  }

  Display* display_;
};

// A blank page is its background alone; drawn navigation brings its own
// background, icons and anti-aliased text: many colours in its column. The
// button strip is not counted: the buttons are not the page.
inline std::size_t colours_in_navigation(const std::vector<std::uint32_t>& pixels, Screen::Size size) {
  std::set<std::uint32_t> colours;
  for (int y = kButtonStrip; y < size.height; ++y) {
    for (int x = 0; x < std::min(kNavWidth, size.width); ++x) {
      colours.insert(pixels[static_cast<std::size_t>(y) * size.width + x]);
    }
  }
  return colours.size();
}

inline void save_png(const std::vector<std::uint32_t>& pixels, Screen::Size size, const fs::path& path) {
  if (pixels.empty()) return;
  std::vector<guchar> rgb;
  rgb.reserve(pixels.size() * 3);
  for (const auto p : pixels) {
    rgb.push_back(static_cast<guchar>(p >> 16));
    rgb.push_back(static_cast<guchar>(p >> 8));
    rgb.push_back(static_cast<guchar>(p));
  }
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, size.width, size.height,
                                              size.width * 3, nullptr, nullptr);
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
}

}  // namespace window_testing
