// The real window under a virtual display (and a private session bus): it
// loads a loopback page with the key cookie, keeps its minimum size, asks
// before closing, follows the desktop's colour scheme, returns the code it
// was asked to quit with, lays its window buttons over the page (the
// overlay title bar), loads the page again with its key when the page's
// engine is killed, until it ends too often, says so over a page whose engine
// hangs, and asks before closing itself while the page cannot.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "app/shell/window.h"
#include "window/web_engines.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;

// Long enough for a slow machine to start the web process; a guard against
// hanging, not a measure of speed.
constexpr auto kPatience = 90s;

// Reports to the test server what the page sees: at load, on each resize and
// on each change of the colour scheme.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title></head>
<body><div id="root"></div><script>
// One report at a time, so they reach the server in order.
let reports = Promise.resolve();
const report = (path, body) => {
  reports = reports.then(() => fetch(path, {method: 'POST', body: JSON.stringify(body)})).catch(() => {});
};
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvodWindow;
const dark = matchMedia('(prefers-color-scheme: dark)');
report('/loaded', {
  size: innerWidth + 'x' + innerHeight,
  cookie: document.cookie,
  handler: !!handler && typeof handler.postMessage === 'function',
});
addEventListener('resize', () => report('/size', {size: innerWidth + 'x' + innerHeight}));
dark.addEventListener('change', () => report('/scheme', {dark: dark.matches}));
report('/scheme', {dark: dark.matches});
</script></body></html>)html";

// Keeps the web view's files out of the user's folders.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvod-window-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const auto dir = root_ / name;
      std::filesystem::create_directories(dir);
      setenv(name, dir.c_str(), 1);
    }
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  std::filesystem::path root_;
};

// The loopback page and what it reported: the latest body per report path
// and the Cookie header of every request.
class PageServer {
 public:
  PageServer() {
    server_.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
      note("GET /", request);
      std::lock_guard lock(mutex_);
      response.set_content(html_, "text/html; charset=utf-8");
    });
    server_.Post(R"(/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
      note(request.path, request);
      response.set_content("null", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    serving_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits until the latest body of path satisfies pred; false when it never does.
  bool wait_for(const std::string& path, const std::function<bool(const std::string&)>& pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      auto found = bodies_.find(path);
      return found != bodies_.end() && pred(found->second);
    });
  }

  std::string body(const std::string& path) {
    std::lock_guard lock(mutex_);
    return bodies_[path];
  }
  std::string cookie(const std::string& path) {
    std::lock_guard lock(mutex_);
    return cookies_[path];
  }
  // How many requests came for path.
  int count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // Waits until more than `seen` requests came for path, at most `patience`.
  bool wait_past(const std::string& path, int seen, std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return counts_[path] > seen; });
  }

  void notify() { changed_.notify_all(); }
  void set_page(std::string html) {
    std::lock_guard lock(mutex_);
    html_ = std::move(html);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  void note(const std::string& key, const httplib::Request& request) {
    {
      std::lock_guard lock(mutex_);
      bodies_[key] = request.body;
      cookies_[key] = request.get_header_value("Cookie");
      ++counts_[key];
    }
    changed_.notify_all();
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread serving_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> cookies_;
  std::map<std::string, int> counts_;
  std::string html_ = kPage;
};

std::string fmt_pressed(const char* id, int n) {
  return std::string(R"({"id":")") + id + R"(","n":)" + std::to_string(n) + "}";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool holds_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* item = children; item != nullptr && !found; item = item->next) found = holds_web_view(GTK_WIDGET(item->data));
  g_list_free(children);
  return found;
}

// The window itself, the one holding the page: not a dialog shown over it,
// nor what an earlier test's file chooser left behind.
GtkWindow* our_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_title(window) != nullptr &&
        holds_web_view(GTK_WIDGET(window)))
      found = window;
  }
  g_list_free(toplevels);
  return found;
}

TEST(WindowSmoke, LoadsThePageWithTheKeyCookieAndQuitsWithTheCode) {
  TempHome home;
  PageServer page;
  ASSERT_FALSE(page.url().ends_with(":-1/"));

  std::mutex seen_mutex;
  int close_asks = 0;
  bool alive_after_refusal = false;
  std::string title;

  zuvod::shell::WindowOptions options;
  options.url = page.url();
  options.cookie = zuvod::shell::WindowCookie{"zuvod_key", "k3y-v4lue", "127.0.0.1"};
  options.on_close_requested = [&] {
    {
      std::lock_guard lock(page.mutex());
      ++close_asks;
    }
    page.notify();
    return false;  // as while roasting
  };

  zuvod::shell::WindowControl control;
  std::thread driver([&] {
    auto give_up = [&] { control.quit(1); };
    if (!page.wait_for("/loaded", [](auto&) { return true; })) return give_up();

    // Asking for less than the minimum gives the minimum.
    control.post_to_main([] {
      if (GtkWindow* window = our_window()) gtk_window_resize(window, 600, 400);
    });
    if (!page.wait_for("/size", [](auto&) { return true; })) return give_up();

    // A refused close leaves the window open.
    control.post_to_main([] {
      if (GtkWindow* window = our_window()) gtk_window_close(window);
    });
    // close_asks is guarded by the page's mutex, which wait_for holds.
    if (!page.wait_for("/loaded", [&](auto&) { return close_asks > 0; })) return give_up();
    control.post_to_main([&] {
      GtkWindow* window = our_window();
      std::lock_guard lock(seen_mutex);
      alive_after_refusal = window != nullptr;
      title = window ? gtk_window_get_title(window) : "";
    });

    // quit() closes without asking, with the code given; a later code loses.
    control.quit(7);
    control.quit(3);
  });

  const auto code = zuvod::shell::run_window(options, control);
  driver.join();

  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 7);

  EXPECT_EQ(page.cookie("GET /"), "zuvod_key=k3y-v4lue");
  EXPECT_EQ(page.cookie("/loaded"), "zuvod_key=k3y-v4lue");
  const std::string loaded = page.body("/loaded");
  ASSERT_FALSE(loaded.empty()) << "the page never loaded";
  EXPECT_TRUE(contains(loaded, R"("size":"1440x920")")) << loaded;
  EXPECT_TRUE(contains(loaded, R"("cookie":"")")) << "the key must be HttpOnly: " << loaded;
  EXPECT_TRUE(contains(loaded, R"("handler":true)")) << loaded;
  EXPECT_EQ(page.body("/size"), R"({"size":"1100x720"})");

  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(close_asks, 1);
  EXPECT_TRUE(alive_after_refusal);
  EXPECT_EQ(title, "zuvod");
}

TEST(WindowSmoke, AnAllowedCloseEndsWithCodeZero) {
  TempHome home;
  PageServer page;
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  int asks = 0;
  options.on_close_requested = [&] {
    ++asks;  // main thread only
    return true;
  };
  zuvod::shell::WindowControl control;
  std::thread driver([&] {
    if (!page.wait_for("/loaded", [](auto&) { return true; })) return control.quit(1);
    control.post_to_main([] {
      if (GtkWindow* window = our_window()) gtk_window_close(window);
    });
  });
  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_EQ(asks, 1);
}

TEST(WindowSmoke, AQuitAskedBeforeTheLoopStillEndsItAndAControlServesOnce) {
  TempHome home;
  PageServer page;
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  options.on_close_requested = [] { return false; };
  zuvod::shell::WindowControl control;
  control.quit(5);
  const auto code = zuvod::shell::run_window(options, control);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 5);
  EXPECT_FALSE(zuvod::shell::run_window(options, control).ok());
}

// ---- a stand-in for the desktop portal's settings on a private bus ----

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)xml";

struct FakePortal {
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint32 scheme = 0;
  std::mutex mutex;
  int reads = 0;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<FakePortal*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (g_strcmp0(method, "Read") != 0 || g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
        g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
      return;
    }
    {
      std::lock_guard lock(portal->mutex);
      ++portal->reads;
    }
    // Read answers with the value wrapped in one more variant.
    GVariant* value = g_variant_new_variant(g_variant_new_uint32(portal->scheme));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // False when there is no private bus to play the portal on.
  bool start(guint32 initial) {
    scheme = initial;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Owned before the window asks, so its first read reaches us.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner: a real desktop's portal is not ours to replace
  }

  void change(guint32 value) {
    scheme = value;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(value)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  int read_count() {
    std::lock_guard lock(mutex);
    return reads;
  }

  ~FakePortal() {
    if (bus == nullptr) return;
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }
};

TEST(WindowSmoke, FollowsTheDesktopColourScheme) {
  TempHome home;
  FakePortal portal;
  if (!portal.start(/*dark*/ 1)) GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
  PageServer page;

  zuvod::shell::WindowOptions options;
  options.url = page.url();
  zuvod::shell::WindowControl control;
  bool followed_read = false;
  bool followed_light = false;
  bool followed_dark = false;
  std::thread driver([&] {
    auto is = [](const char* body) { return [body](const std::string& got) { return got == body; }; };
    // Whether the answer to the first read or the page came first, the page
    // ends up dark.
    followed_read = page.wait_for("/scheme", is(R"({"dark":true})"));
    if (!followed_read) return control.quit(1);
    // Subscribed before the first read was sent, so no change is missed.
    portal.change(2);
    followed_light = page.wait_for("/scheme", is(R"({"dark":false})"));
    if (!followed_light) return control.quit(1);
    portal.change(1);
    followed_dark = page.wait_for("/scheme", is(R"({"dark":true})"));
    control.quit(0);
  });

  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(portal.read_count(), 1);
  EXPECT_TRUE(followed_read) << "the first read was not passed to the page";
  EXPECT_TRUE(followed_light) << "a change to light was not passed to the page";
  EXPECT_TRUE(followed_dark) << "a change back to dark was not passed to the page";
  EXPECT_EQ(code.value(), 0);
}

// ---- drag regions, pressed with the real pointer ----

// What both test pages run: every mouse press reported, in order, as the
// element it landed on; the page's load reported first.
constexpr std::string_view kPressReporter = R"html(<script>
let reports = Promise.resolve();
const report = (path, body) => {
  reports = reports.then(() => fetch(path, {method: 'POST', body: JSON.stringify(body)})).catch(() => {});
};
let presses = 0;
addEventListener('mousedown', (event) => report('/pressed', {id: event.target.id, n: ++presses}));
report('/loaded', {});
</script></body></html>)html";

// A drag bar with a plain child, and a button that is itself marked.
const std::string kDragPage = std::string(R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title>
<style>
  body { margin: 0; }
  #bar { position: fixed; top: 0; left: 0; width: 100%; height: 80px; background: #333; }
  #child { position: absolute; left: 400px; top: 20px; width: 100px; height: 40px; background: #777; }
  #marked { position: absolute; left: 700px; top: 20px; width: 100px; height: 40px; }
</style></head>
<body><div id="bar" data-drag-region><span id="child"></span><button id="marked" data-drag-region>b</button></div>
)html") + std::string(kPressReporter);

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
  friend void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
};

// Where the window is on the screen, read on the main thread.
Point window_origin(zuvod::shell::WindowControl& control) {
  auto promise = std::make_shared<std::promise<Point>>();
  auto future = promise->get_future();
  control.post_to_main([promise] {
    Point at{-1, -1};
    if (GtkWindow* window = our_window()) gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &at.x, &at.y);
    promise->set_value(at);
  });
  if (future.wait_for(kPatience) != std::future_status::ready) return {-1, -1};
  return future.get();
}

// The pointer as the X server sees it, so a press holds the button down.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  bool ok() const { return display_ != nullptr; }
  void move(Point at) { send([&] { XTestFakeMotionEvent(display_, -1, at.x, at.y, CurrentTime); }); }
  void press() { send([&] { XTestFakeButtonEvent(display_, 1, True, CurrentTime); }); }
  void release() { send([&] { XTestFakeButtonEvent(display_, 1, False, CurrentTime); }); }

 private:
  template <class F>
  void send(F f) {
    f();
    XSync(display_, False);
  }
  Display* display_;
};

// Runs fn on the main thread and waits for its result.
template <class T>
T on_main(zuvod::shell::WindowControl& control, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  control.post_to_main([promise, fn] { promise->set_value(fn()); });
  if (future.wait_for(kPatience) != std::future_status::ready) return T{};
  return future.get();
}

TEST(WindowSmoke, DragRegionsMoveTheWindowOnlyFromTheMarkedElementItself) {
  TempHome home;
  PageServer page;
  page.set_page(kDragPage);
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  zuvod::shell::WindowControl control;

  Point start{-1, -1};
  Point after_child{-1, -1};
  Point after_marked_button{-1, -1};
  Point after_bar{-1, -1};
  std::thread driver([&] {
    Pointer pointer;
    if (!pointer.ok() || !page.wait_for("/loaded", [](auto&) { return true; })) return control.quit(1);
    start = window_origin(control);
    const Point shift{150, 120};

    // Presses the element at (x, y) in the page, tries to drag it by shift
    // while the button is held, and tells where the window is then. For the
    // bar, the pointer keeps moving until the window follows.
    int presses = 0;
    auto drag_from = [&](const char* id, Point in_page, bool until_moved) {
      const Point from{start.x + in_page.x, start.y + in_page.y};
      pointer.move(from);
      pointer.press();
      const std::string pressed = fmt_pressed(id, ++presses);
      page.wait_for("/pressed", [&](const std::string& body) { return body == pressed; });
      Point at = window_origin(control);  // the page's messages are handled by now
      for (int step = 0; step < (until_moved ? 1000 : 3) && !(until_moved && at != start); ++step) {
        pointer.move({from.x + shift.x + step % 2, from.y + shift.y});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        at = window_origin(control);
      }
      pointer.release();
      return at;
    };
    after_child = drag_from("child", {450, 40}, false);
    after_marked_button = drag_from("marked", {750, 40}, false);
    after_bar = drag_from("bar", {100, 40}, true);
    control.quit(0);
  });

  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_NE(start, (Point{-1, -1}));
  EXPECT_EQ(after_child, start) << "a press on a child of a drag region moved the window";
  EXPECT_EQ(after_marked_button, start) << "a press on a button moved the window";
  EXPECT_GE(after_bar.x, start.x + 149) << "a press on the drag region did not move the window";
  EXPECT_GE(after_bar.y, start.y + 119) << "a press on the drag region did not move the window";
}


// ---- the overlay title bar ----

// A red page with a drag region along its top, as the real page's side bar
// and top bar are.
const std::string kRedPage = std::string(R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title>
<style>
  html, body { margin: 0; height: 100%; background: #ff0000; }
  #strip { position: fixed; top: 0; left: 0; width: 100%; height: 38px; }
</style></head>
<body><div id="strip" data-drag-region></div>
)html") + std::string(kPressReporter);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Point centre() const { return {x + width / 2, y + height / 2}; }
};

// Where the page and the window buttons are on the screen, read on the
// main thread.
struct Layout {
  Rect page;
  std::map<std::string, Rect> buttons;  // "close", "minimize", "maximize"
  unsigned long xid = 0;
  bool client_side = false;
};

Rect on_screen(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  Rect r;
  int wx = 0;
  int wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &wx, &wy);
  gtk_widget_translate_coordinates(widget, top, 0, 0, &r.x, &r.y);
  r.x += wx;
  r.y += wy;
  r.width = gtk_widget_get_allocated_width(widget);
  r.height = gtk_widget_get_allocated_height(widget);
  return r;
}

void collect(GtkWidget* widget, Layout* layout) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(style, "titlebutton") && gtk_widget_is_visible(widget)) {
    for (const char* kind : {"close", "minimize", "maximize"})
      if (gtk_style_context_has_class(style, kind)) layout->buttons[kind] = on_screen(widget);
  }
  if (WEBKIT_IS_WEB_VIEW(widget)) layout->page = on_screen(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
      collect(child, static_cast<Layout*>(data));
    }, layout);
  }
}

Layout layout_of(zuvod::shell::WindowControl& control) {
  return on_main<Layout>(control, [] {
    Layout layout;
    if (GtkWindow* window = our_window()) {
      collect(GTK_WIDGET(window), &layout);
      layout.xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
      layout.client_side = gtk_window_get_titlebar(window) != nullptr;
    }
    return layout;
  });
}

// The screen's pixels in a rectangle, as 0xRRGGBB row by row.
std::vector<std::uint32_t> grab(Display* display, Rect r) {
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
  XDestroyImage(image);
  return out;
}

bool red(std::uint32_t p) { return (p >> 16) > 0xc0 && ((p >> 8) & 0xff) < 0x40 && (p & 0xff) < 0x40; }

void save_png(const std::vector<std::uint32_t>& pixels, int width, int height, const std::filesystem::path& path) {
  if (pixels.empty()) return;
  std::vector<guchar> rgb;
  for (const auto p : pixels) {
    rgb.push_back(static_cast<guchar>(p >> 16));
    rgb.push_back(static_cast<guchar>(p >> 8));
    rgb.push_back(static_cast<guchar>(p));
  }
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                              nullptr, nullptr);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
}

// What the window asks of the window manager, seen as a window manager
// sees it: the virtual display has none, so the requests are the result.
class WmRequests {
 public:
  WmRequests() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }
  ~WmRequests() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  WmRequests(const WmRequests&) = delete;
  WmRequests& operator=(const WmRequests&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Waits for a client message of `type` about `window` whose data holds
  // `value` (an atom's name, or a number); false when none comes.
  bool wait_for(unsigned long window, const char* type, const std::function<bool(const long*)>& matches) {
    const Atom wanted = XInternAtom(display_, type, False);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == wanted && event.xclient.window == window &&
            matches(event.xclient.data.l))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  long atom(const char* name) { return static_cast<long>(XInternAtom(display_, name, False)); }

 private:
  Display* display_;
};

TEST(WindowSmoke, TheTitleBarIsAnOverlayWhoseButtonsWorkOverThePage) {
  TempHome home;
  PageServer page;
  page.set_page(kRedPage);
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  std::atomic<int> close_asks = 0;
  options.on_close_requested = [&] {
    ++close_asks;
    return true;
  };
  zuvod::shell::WindowControl control;

  Layout layout;
  std::vector<std::uint32_t> strip;
  Rect strip_rect;
  int buttons_right = 0;
  bool page_under_strip = false;
  Point start{-1, -1};
  Point moved{-1, -1};
  bool maximise_asked = false;
  bool minimise_asked = false;
  std::thread driver([&] {
    Pointer pointer;
    WmRequests wm;
    Display* screen = XOpenDisplay(nullptr);
    auto give_up = [&] {
      if (screen != nullptr) XCloseDisplay(screen);
      control.quit(1);
    };
    if (!pointer.ok() || !wm.ok() || screen == nullptr || !page.wait_for("/loaded", [](auto&) { return true; }))
      return give_up();

    // The page is drawn right up to the window's top edge: wait until the
    // strip's right end shows it.
    const auto patience = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < patience) {
      layout = layout_of(control);
      if (layout.buttons.size() == 3 && layout.page.width > 0) {
        strip_rect = {layout.page.x, layout.page.y, layout.page.width, 38};
        strip = grab(screen, strip_rect);
        page_under_strip = !strip.empty() && red(strip[strip_rect.width - 20]) && red(strip[37 * strip_rect.width - 20]);
        if (page_under_strip) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The buttons' paint may lag the page's by a frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    strip = grab(screen, strip_rect);
    XCloseDisplay(screen);
    for (const auto& [kind, r] : layout.buttons) buttons_right = std::max(buttons_right, r.x + r.width - layout.page.x);

    // A press beside the buttons reaches the page's drag region and moves
    // the window.
    start = window_origin(control);
    const Point from{layout.page.x + buttons_right + 200, layout.page.y + 19};
    pointer.move(from);
    pointer.press();
    page.wait_for("/pressed", [](const std::string& body) { return body == fmt_pressed("strip", 1); });
    moved = window_origin(control);
    for (int step = 0; step < 1000 && moved == start; ++step) {
      pointer.move({from.x + 100 + step % 2, from.y + 80});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      moved = window_origin(control);
    }
    pointer.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The buttons, pressed with the pointer where the screen shows them.
    auto click = [&](const char* kind) {
      const Layout now = layout_of(control);
      if (!now.buttons.contains(kind)) return;
      pointer.move(now.buttons.at(kind).centre());
      pointer.press();
      pointer.release();
    };
    const long vertical = wm.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    click("maximize");
    maximise_asked = wm.wait_for(layout.xid, "_NET_WM_STATE", [&](const long* data) {
      return data[0] == 1 /* add */ && (data[1] == vertical || data[2] == vertical);
    });
    click("minimize");
    minimise_asked = wm.wait_for(layout.xid, "WM_CHANGE_STATE", [](const long* data) { return data[0] == IconicState; });
    click("close");
    // Closed by its button, the loop ends by itself; quit only if it never asked.
    const auto closing = std::chrono::steady_clock::now() + kPatience;
    while (close_asks.load() == 0 && std::chrono::steady_clock::now() < closing)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (close_asks.load() == 0) control.quit(2);
  });

  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  save_png(strip, strip_rect.width, strip_rect.height,
           std::filesystem::path(ZUVOD_ARTIFACTS) / "window-overlay-title-bar.png");

  EXPECT_TRUE(layout.client_side) << "the desktop draws the title bar";
  ASSERT_EQ(layout.buttons.size(), 3u) << "close, minimise and maximise are not all there";
  EXPECT_TRUE(page_under_strip) << "the page does not reach the window's top edge";
  // The buttons lie in the page's top strip, at its left.
  for (const auto& [kind, r] : layout.buttons) {
    EXPECT_GE(r.y, layout.page.y) << kind;
    EXPECT_LE(r.y + r.height, layout.page.y + 38) << kind;
    EXPECT_LT(r.x - layout.page.x, 208) << kind << " is not over the side bar's strip";
  }
  ASSERT_EQ(strip.size(), static_cast<std::size_t>(strip_rect.width) * 38);
  // Drawn over the page: the buttons show something of their own, and the
  // page shows around them (the bar itself is transparent).
  std::size_t own = 0;
  std::size_t around = 0;
  for (int y = 0; y < 38; ++y) {
    for (int x = 0; x < buttons_right; ++x) {
      const bool page_pixel = red(strip[static_cast<std::size_t>(y) * strip_rect.width + x]);
      own += !page_pixel;
      around += page_pixel;
    }
  }
  EXPECT_GT(own, 30u) << "the window buttons are not drawn";
  EXPECT_GT(around, 30u) << "the bar under the buttons hides the page";
  // No title: beside the buttons the strip is the page alone.
  std::size_t drawn_beside = 0;
  for (int y = 0; y < 38; ++y)
    for (int x = buttons_right + 4; x < strip_rect.width - 4; ++x)
      drawn_beside += !red(strip[static_cast<std::size_t>(y) * strip_rect.width + x]);
  EXPECT_EQ(drawn_beside, 0u) << "something (a title?) is drawn over the page's top strip";

  EXPECT_NE(moved, start) << "a press on the drag region under the title bar did not move the window";
  EXPECT_TRUE(maximise_asked) << "the maximise button did not ask to maximise";
  EXPECT_TRUE(minimise_asked) << "the minimise button did not ask to minimise";
  EXPECT_EQ(close_asks.load(), 1) << "the close button did not close through the program's question";
  EXPECT_EQ(code.value(), 0);
}

// The file chooser now on screen, if any.
GtkFileChooser* open_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_FILE_CHOOSER(item->data);
  g_list_free(toplevels);
  return found;
}

TEST(WindowSmoke, FileDialogsAnswerWithThePathChosenAndCancelWhenTheWindowCloses) {
  TempHome home;
  PageServer page;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zuvod-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  zuvod::shell::WindowControl control;

  std::promise<zuvod::shell::FileDialogAnswer> saved, pending;
  auto saved_answer = saved.get_future();
  auto pending_answer = pending.get_future();
  std::string proposed, filter;
  std::thread driver([&] {
    if (!page.wait_for("/loaded", [](auto&) { return true; })) return control.quit(1);
    zuvod::shell::FileDialogRequest save;
    save.kind = zuvod::shell::FileDialogKind::save;
    save.file_name = "Roast #1 Guji.csv";
    save.filter_label = "CSV table";
    save.extensions = {"csv"};
    control.show_dialog(save, [&](zuvod::shell::FileDialogAnswer a) { saved.set_value(std::move(a)); });
    bool shown = false;
    for (int i = 0; i < 900 && !shown; ++i) {
      shown = on_main<bool>(control, [&] {
        GtkFileChooser* chooser = open_chooser();
        if (chooser == nullptr) return false;
        char* name = gtk_file_chooser_get_current_name(chooser);
        proposed = name ? name : "";
        g_free(name);
        GtkFileFilter* f = gtk_file_chooser_get_filter(chooser);
        filter = f && gtk_file_filter_get_name(f) ? gtk_file_filter_get_name(f) : "";
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        return true;
      });
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The chooser takes "accept" only once it has settled in the folder.
    for (int i = 0; i < 300; ++i) {
      on_main<bool>(control, [] {
        if (GtkFileChooser* chooser = open_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return true;
      });
      if (saved_answer.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    }
    // A dialog still open when the window goes is answered "cancelled".
    zuvod::shell::FileDialogRequest files;
    files.kind = zuvod::shell::FileDialogKind::open_files;
    control.show_dialog(files, [&](zuvod::shell::FileDialogAnswer a) { pending.set_value(std::move(a)); });
    for (int i = 0; i < 900 && !on_main<bool>(control, [] { return open_chooser() != nullptr; }); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control.quit(0);
  });
  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();

  ASSERT_EQ(saved_answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(saved_answer.get(), zuvod::shell::FileDialogAnswer(std::vector<std::string>{(folder / "Roast #1 Guji.csv").string()}));
  EXPECT_EQ(proposed, "Roast #1 Guji.csv");
  EXPECT_EQ(filter, "CSV table");
  ASSERT_EQ(pending_answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pending_answer.get(), std::nullopt);
  // Once the window has gone, a dialog is answered "cancelled" at once.
  std::optional<zuvod::shell::FileDialogAnswer> late;
  control.show_dialog(zuvod::shell::FileDialogRequest{}, [&](zuvod::shell::FileDialogAnswer a) { late = std::move(a); });
  ASSERT_TRUE(late.has_value()) << "never answered";
  EXPECT_EQ(*late, std::nullopt);
  std::filesystem::remove_all(folder);
  // The chooser the window left open stays on the screen, modal, in this
  // process: hidden, so that its grab does not keep the next test's window
  // from being closed.
  GList* left = gtk_window_list_toplevels();
  for (GList* item = left; item != nullptr; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data)) gtk_widget_hide(GTK_WIDGET(item->data));
  g_list_free(left);
}

// ---- when the page's engine ends ----

void widgets_of(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr; item = item->next) widgets_of(GTK_WIDGET(item->data), type, found);
  g_list_free(children);
}

// The notice's text and button as the window shows them now: found only
// when mapped (on the screen, not merely built); main thread.
struct NoticeSeen {
  bool text = false;
  GtkButton* button = nullptr;
};

NoticeSeen notice_on_screen() {
  const auto notice = zuvod::shell::page_engine::stopped_notice(
      zuvod::shell::window_language::tag_of_locale(zuvod::shell::window_language::messages_locale()));
  NoticeSeen seen;
  GtkWindow* window = our_window();
  if (window == nullptr) return seen;
  std::vector<GtkWidget*> labels;
  widgets_of(GTK_WIDGET(window), GTK_TYPE_LABEL, labels);
  for (GtkWidget* label : labels)
    if (gtk_widget_get_mapped(label) && notice.text == gtk_label_get_text(GTK_LABEL(label))) seen.text = true;
  std::vector<GtkWidget*> buttons;
  widgets_of(GTK_WIDGET(window), GTK_TYPE_BUTTON, buttons);
  for (GtkWidget* button : buttons) {
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    if (gtk_widget_get_mapped(button) && label != nullptr && notice.button == label) seen.button = GTK_BUTTON(button);
  }
  return seen;
}

// The notice over a hung page and the window's own question, found as the
// user sees them.
namespace hang {

using zuvod::shell::page_engine::kSilentAfter;

std::string desktop_language() {
  return zuvod::shell::window_language::tag_of_locale(zuvod::shell::window_language::messages_locale());
}

bool mapped_label(GtkWidget* root, const std::string& text) {
  std::vector<GtkWidget*> labels;
  widgets_of(root, GTK_TYPE_LABEL, labels);
  return std::any_of(labels.begin(), labels.end(), [&](GtkWidget* label) {
    return gtk_widget_get_mapped(label) && text == gtk_label_get_text(GTK_LABEL(label));
  });
}

GtkButton* mapped_button(GtkWidget* root, const std::string& text) {
  std::vector<GtkWidget*> buttons;
  widgets_of(root, GTK_TYPE_BUTTON, buttons);
  for (GtkWidget* button : buttons) {
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    if (gtk_widget_get_mapped(button) && label != nullptr && text == label) return GTK_BUTTON(button);
  }
  return nullptr;
}

// The notice over a page that does not answer, when on the screen; its
// button, or null. Main thread.
GtkButton* silent_notice_button() {
  const auto notice = zuvod::shell::page_engine::silent_notice(desktop_language());
  GtkWindow* window = our_window();
  if (window == nullptr || !mapped_label(GTK_WIDGET(window), notice.text)) return nullptr;
  return mapped_button(GTK_WIDGET(window), notice.button);
}

// The window's own question before closing, when on the screen. Main thread.
GtkWidget* close_question() {
  const auto question = zuvod::shell::page_engine::close_question(desktop_language());
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget) && mapped_label(widget, question.title) &&
        mapped_label(widget, question.text))
      found = widget;
  }
  g_list_free(toplevels);
  return found;
}

void signal_engines(const std::set<pid_t>& engines, int signal) {
  for (const pid_t pid : engines) ::kill(pid, signal);
}

}  // namespace hang

// Killed by hand, the page's engine is started again and the page loaded
// again with the key, twice; the third end within the span leaves a native
// notice in the page's place and no engine, until its button loads the page
// again, with the key. Meanwhile a close refused as during a roast is asked
// in the window, the page being gone.
TEST(WindowSmoke, APageWhoseEngineEndsComesBackWithTheKeyUntilItEndsTooOften) {
  using zuvod::shell::page_engine::kEndsToStop;
  using zuvod::shell::page_engine::kSpan;
  using window_testing::kill_engines;
  using window_testing::new_engines_of;
  using window_testing::web_engines_of;
  // Room for a loaded machine to start an engine and load a small page; a
  // page that is not loaded again never comes at all.
  constexpr auto kBack = std::chrono::seconds(30);
  const std::string key = "zuvod_key=k3y-v4lue";
  TempHome home;
  PageServer page;
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  options.cookie = zuvod::shell::WindowCookie{"zuvod_key", "k3y-v4lue", "127.0.0.1"};
  options.on_close_requested = [] { return false; };  // as while roasting
  zuvod::shell::WindowControl control;
  const pid_t me = ::getpid();
  auto notice = [&] { return on_main<NoticeSeen>(control, notice_on_screen); };

  std::thread driver([&] {
    if (!page.wait_past("/loaded", 0, std::chrono::duration_cast<std::chrono::seconds>(kPatience))) {
      ADD_FAILURE() << "the page never loaded";
      return control.quit(1);
    }
    std::set<pid_t> ended;
    const auto first_end = std::chrono::steady_clock::now();
    for (std::size_t end = 1; end <= kEndsToStop; ++end) {
      const auto engines = web_engines_of(me);
      if (engines.empty()) {
        ADD_FAILURE() << "no page engine before end " << end;
        return control.quit(1);
      }
      const int loads = page.count("/loaded");
      const int fetched = page.count("GET /");
      kill_engines(engines);
      ended.insert(engines.begin(), engines.end());
      if (end < kEndsToStop) {
        EXPECT_TRUE(page.wait_past("/loaded", loads, kBack)) << "the page was not loaded again after end " << end;
        EXPECT_FALSE(new_engines_of(me, ended, kBack).empty()) << "no new engine after end " << end;
        EXPECT_EQ(page.cookie("GET /"), key) << "loaded again without the key";
        EXPECT_EQ(page.cookie("/loaded"), key) << "the page's calls go without the key";
        EXPECT_FALSE(notice().text);
        continue;
      }
      if (std::chrono::steady_clock::now() - first_end >= kSpan) {
        ADD_FAILURE() << "the ends took longer than the span: too slow a machine to end the engine often enough";
        return control.quit(1);
      }
      bool shown = false;
      for (int i = 0; i < 300 && !(shown = notice().text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(shown) << "no notice after " << end << " ends";
      // Long enough for a reload, had one been asked for, to start an engine.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      EXPECT_EQ(page.count("GET /"), fetched) << "the page was loaded again after the notice";
      EXPECT_TRUE(new_engines_of(me, ended, std::chrono::seconds(0)).empty()) << "an engine started after the notice";
    }
    // With no page to ask, the window asks before closing itself; kept open.
    control.post_to_main([] {
      if (GtkWindow* window = our_window()) gtk_window_close(window);
    });
    GtkWidget* asked = nullptr;
    for (int i = 0; i < 300 && (asked = on_main<GtkWidget*>(control, hang::close_question)) == nullptr; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(asked, nullptr) << "a close over the notice was not asked";
    EXPECT_TRUE(on_main<bool>(control, [] {
      GtkWidget* dialog = hang::close_question();
      const auto texts = zuvod::shell::page_engine::close_question(hang::desktop_language());
      GtkButton* stay = dialog ? hang::mapped_button(dialog, texts.stay) : nullptr;
      if (stay != nullptr) gtk_button_clicked(stay);
      return stay != nullptr;
    }));
    // The notice's button brings the page back, with the key.
    const int loads = page.count("/loaded");
    const bool clicked = on_main<bool>(control, [] {
      GtkButton* button = notice_on_screen().button;
      if (button != nullptr) gtk_button_clicked(button);
      return button != nullptr;
    });
    EXPECT_TRUE(clicked) << "the notice has no button";
    EXPECT_TRUE(page.wait_past("/loaded", loads, kBack)) << "the button did not load the page";
    EXPECT_EQ(page.cookie("/loaded"), key);
    const NoticeSeen after = notice();
    EXPECT_FALSE(after.text || after.button != nullptr) << "the notice stayed over the page";
    control.quit(0);
  });
  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
}

// ---- when the page's engine hangs ----


// A page whose engine stops answering (stopped by SIGSTOP: it neither ends
// nor draws) is told of by a native notice over it, which goes when the page
// answers again, and whose button ends that engine and loads the page anew.
// While the notice shows, a close the program refuses (as during a roast) is
// asked in the window with the page's question: kept open on "keep
// roasting", handed to the program on "quit". A page that answers asks
// itself, and the window does not.
TEST(WindowSmoke, AHungPageIsToldOfAndTheWindowAsksBeforeClosingWhileItCannot) {
  using window_testing::new_engines_of;
  using window_testing::web_engines_of;
  constexpr auto kBack = std::chrono::seconds(30);
  TempHome home;
  PageServer page;
  zuvod::shell::WindowOptions options;
  options.url = page.url();
  std::atomic<int> close_asks = 0;
  std::atomic<int> confirmed = 0;
  zuvod::shell::WindowControl control;
  options.on_close_requested = [&] {
    ++close_asks;
    return false;  // as while roasting
  };
  options.on_close_confirmed = [&] {
    ++confirmed;
    control.quit(4);  // as the program's quit does
  };
  const pid_t me = ::getpid();
  std::set<pid_t> stopped;

  auto notice_button = [&] { return on_main<GtkButton*>(control, hang::silent_notice_button); };
  auto question = [&] { return on_main<GtkWidget*>(control, hang::close_question); };
  auto wait_until = [](const std::function<bool()>& shown, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!shown()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  auto close_window = [&] {
    control.post_to_main([] {
      if (GtkWindow* window = our_window()) gtk_window_close(window);
    });
  };
  auto answer_question = [&](bool quit) {
    const auto texts = zuvod::shell::page_engine::close_question(hang::desktop_language());
    return on_main<bool>(control, [&] {
      GtkWidget* dialog = hang::close_question();
      GtkButton* button = dialog ? hang::mapped_button(dialog, quit ? texts.quit : texts.stay) : nullptr;
      if (button != nullptr) gtk_button_clicked(button);
      return button != nullptr;
    });
  };
  auto stop_engines = [&] {
    const auto engines = web_engines_of(me);
    hang::signal_engines(engines, SIGSTOP);
    stopped.insert(engines.begin(), engines.end());
    return !engines.empty();
  };

  std::thread driver([&] {
    if (!page.wait_past("/loaded", 0, std::chrono::duration_cast<std::chrono::seconds>(kPatience))) {
      ADD_FAILURE() << "the page never loaded";
      return control.quit(1);
    }
    // A page that answers: no notice, however long; a close is the page's
    // to ask.
    std::this_thread::sleep_for(hang::kSilentAfter + std::chrono::seconds(2));
    EXPECT_EQ(notice_button(), nullptr) << "a notice over a page that answers";
    close_window();
    EXPECT_TRUE(wait_until([&] { return close_asks.load() == 1; }, kBack));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(question(), nullptr) << "the window asked over a page that can";

    // Stopped: the notice comes; its button brings the page back in a new
    // engine.
    if (!stop_engines()) {
      ADD_FAILURE() << "no page engine";
      return control.quit(1);
    }
    EXPECT_TRUE(wait_until([&] { return notice_button() != nullptr; }, kBack)) << "no notice over a hung page";
    const int loads = page.count("/loaded");
    EXPECT_TRUE(on_main<bool>(control, [] {
      GtkButton* button = hang::silent_notice_button();
      if (button != nullptr) gtk_button_clicked(button);
      return button != nullptr;
    }));
    EXPECT_TRUE(page.wait_past("/loaded", loads, kBack)) << "the notice's button did not load the page";
    EXPECT_FALSE(new_engines_of(me, stopped, kBack).empty()) << "no new engine";
    EXPECT_EQ(notice_button(), nullptr) << "the notice stayed over the new page";

    // Stopped again: a close is asked in the window; "keep roasting" keeps it.
    if (!stop_engines()) {
      ADD_FAILURE() << "no page engine after the new load";
      return control.quit(1);
    }
    EXPECT_TRUE(wait_until([&] { return notice_button() != nullptr; }, kBack)) << "no notice over a hung page";
    close_window();
    EXPECT_TRUE(wait_until([&] { return question() != nullptr; }, kBack)) << "a close over a hung page was not asked";
    EXPECT_TRUE(answer_question(false));
    EXPECT_TRUE(wait_until([&] { return question() == nullptr; }, kBack));
    EXPECT_EQ(confirmed.load(), 0);
    EXPECT_NE(on_main<GtkWindow*>(control, our_window), nullptr) << "closed although the user kept roasting";

    // Asked again; the page answering meanwhile takes the notice away but
    // leaves the question, and "quit" goes to the program.
    close_window();
    EXPECT_TRUE(wait_until([&] { return question() != nullptr; }, kBack));
    hang::signal_engines(stopped, SIGCONT);
    EXPECT_TRUE(wait_until([&] { return notice_button() == nullptr; }, kBack)) << "the notice stayed once the page answered";
    EXPECT_NE(question(), nullptr);
    EXPECT_TRUE(answer_question(true));
    if (!wait_until([&] { return confirmed.load() > 0; }, kBack)) control.quit(1);
  });
  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  hang::signal_engines(stopped, SIGCONT);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 4);
  EXPECT_EQ(confirmed.load(), 1);
  EXPECT_EQ(close_asks.load(), 3);
}

}  // namespace
