// The program's real window showing the real page, under a virtual display:
// whatever the locale (also "C", which names no language), the navigation is
// drawn; the window comes up no smaller than its minimum; SIGTERM closes it
// and the program leaves with code 0. The program loads its window module
// from beside itself, as an installed one does.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a slow machine to start the web process and draw the page;
// a guard against hanging, not a measure of speed.
constexpr auto kPatience = 120s;

constexpr int kMinWidth = 1100;
constexpr int kMinHeight = 720;
// The navigation's column (the page's frame puts it at the left, 208 px).
constexpr int kNavWidth = 200;

std::string slurp(const fs::path& path) {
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

// The program with its window, in a locale of the test's choosing and with
// its own data, cache and configuration folders.
class Program {
 public:
  Program(const TempHome& home, const std::string& lang) : log_(home.root() / "program.log") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("LANG=") || entry.starts_with("LC_") || entry.starts_with("LANGUAGE=") ||
          entry.starts_with("XDG_")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("LANG=" + lang);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::create_directories(home.root() / name);
      env.push_back(std::string(name) + "=" + (home.root() / name).string());
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string program = ZUVOD_PROGRAM;
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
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

  // SIGTERM, then the exit status (-1 when it did not end normally).
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) return -1;
      std::this_thread::sleep_for(50ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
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
  std::optional<Window> window_of(pid_t pid) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (property_cardinal(children[i], pid_atom) == static_cast<long>(pid)) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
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

// The strip at the top of the navigation where the window buttons are
// drawn over the page: not counted, the buttons are not the page.
constexpr int kButtonStrip = 38;

// A blank page is its background alone; drawn navigation brings its own
// background, icons and anti-aliased text: many colours in its column.
std::size_t colours_in_navigation(const std::vector<std::uint32_t>& pixels, Screen::Size size) {
  std::set<std::uint32_t> colours;
  for (int y = kButtonStrip; y < size.height; ++y) {
    for (int x = 0; x < std::min(kNavWidth, size.width); ++x) {
      colours.insert(pixels[static_cast<std::size_t>(y) * size.width + x]);
    }
  }
  return colours.size();
}

void save_png(const std::vector<std::uint32_t>& pixels, Screen::Size size, const fs::path& path) {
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

class RealPage : public testing::TestWithParam<std::string> {};

TEST_P(RealPage, ShowsTheNavigationWhateverTheLocale) {
  const std::string lang = GetParam();
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no display (run under xvfb-run)";
  TempHome home;
  Program program(home, lang);
  ASSERT_GT(program.pid(), 0);

  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  std::optional<Window> window;
  while (!(window = screen.window_of(program.pid())) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(window) << "no window came up; the program said:\n" << program.log();
  EXPECT_EQ(screen.title(*window), "zuvod");
  const auto size = screen.size(*window);
  EXPECT_GE(size.width, kMinWidth) << "the window came up below its minimum";
  EXPECT_GE(size.height, kMinHeight) << "the window came up below its minimum";
  // The screen is smaller than the usual size but larger than the minimum:
  // the window fits on it.
  const auto room = screen.room();
  EXPECT_LE(size.width, room.width) << "the window came up wider than the screen";
  EXPECT_LE(size.height, room.height) << "the window came up taller than the screen";

  std::vector<std::uint32_t> pixels;
  Screen::Size shown;
  std::size_t colours = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    pixels = screen.pixels(*window, &shown);
    colours = colours_in_navigation(pixels, shown);
    if (colours >= 16) break;
    std::this_thread::sleep_for(250ms);
  }
  std::string name = "window-" + lang;
  for (auto& c : name) c = c == '.' ? '-' : c;
  save_png(pixels, shown, fs::path(ZUVOD_ARTIFACTS) / (name + ".png"));
  EXPECT_GE(colours, 16u) << "the navigation was never drawn under LANG=" << lang << "; the program said:\n"
                          << program.log();

  EXPECT_EQ(program.terminate(), 0) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Window, RealPage, testing::Values("C.UTF-8", "C", "en_US.UTF-8", "zh_CN.UTF-8"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
