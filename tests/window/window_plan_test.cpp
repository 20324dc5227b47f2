// The plan page in the real window on a laptop's screen (1366×768, which
// leaves the page 1356×758), in Chinese and in English, with the window's own
// engine and fonts: every control of the page is in view, or the wheel
// brings it into view and Tab does too as it focuses it; the plan buttons
// work by Tab and Space and by a click. The program serves the page
// (--serve, its key handed to it); the window is the program's window code,
// run here so the test can read the page's boxes and press real keys, the
// wheel and the pointer through the X test extension.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/window.h"
#include "fixtures/loopback.h"
#include "window/page_calls.h"
#include "window/program_window.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using window_testing::Calls;
using window_testing::Program;
using window_testing::Screen;
using window_testing::TempHome;

// The program's start, the engine's and the page's first drawing; a guard
// against hanging, not a measure of speed.
constexpr auto kPatience = 120s;
// Time for the page to act on one key or wheel step before it is read.
constexpr auto kStep = 150ms;

// The page area the window leaves on a 1366×768 screen (its frame takes the rest).
constexpr int kPageWidth = 1356;
constexpr int kPageHeight = 758;

const json kBean = {{"name", "Ethiopia Guji Hambela Natural"}, {"origin", "埃塞俄比亚 · 古吉"}, {"process", "日晒"},
                    {"variety", "原生种"}, {"altitude", "2100"}, {"density", 740}, {"moisture", 10.6}, {"notes", ""}};

// The layout journey's own measure of the page's controls
// (tests/e2e/layout_probe.mjs, markControls), so both engines are measured
// alike: it marks each control with its number and answers them; then
// `__reach.state()` answers the scroll and the controls in view.
std::string mark_controls() {
  const std::string text = window_testing::slurp(fs::path(ZUVOD_SOURCE_DIR) / "tests/e2e/layout_probe.mjs");
  const auto start = text.find("function markControls()");
  const auto end = text.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return "null";
  return "JSON.stringify((" + text.substr(start, end + 2 - start) + ")())";
}

// The page's size, and where a user reaching for the plan buttons turns the
// wheel: over their column, halfway down the content.
constexpr const char* kPlaces = R"js(JSON.stringify((() => {
  const content = document.querySelector('.content').getBoundingClientRect();
  const column = document.querySelector('.content .stack')?.getBoundingClientRect() ?? content;
  return { size: [innerWidth, innerHeight], wheel: { x: column.left + column.width / 2, y: content.top + content.height / 2 } };
})()))js";

// The middle of control number n.
std::string centre_of(int n) {
  return "JSON.stringify((() => { const r = document.querySelector('[data-reach=\"" + std::to_string(n) +
         "\"]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })())";
}

// ---- the window, from the test's side ----

GtkWindow* our_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_title(window) != nullptr) found = window;
  }
  g_list_free(toplevels);
  return found;
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
    found = find_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

WebKitWebView* our_view() {
  GtkWindow* window = our_window();
  return window != nullptr ? find_view(GTK_WIDGET(window)) : nullptr;
}

// Runs fn on the main thread and waits for its result.
template <class T>
T on_main(zuvod::shell::WindowControl& control, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  control.post_to_main([promise, fn] { promise->set_value(fn()); });
  if (future.wait_for(kPatience) != std::future_status::ready) return T{};
  return future.get();
}

void take_text(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::promise<std::string>> promise(static_cast<std::promise<std::string>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
  promise->set_value(text);
}

// A script's value, a JSON text, read in the window's page; null when the
// script failed or gave no text.
json in_page(zuvod::shell::WindowControl& control, const std::string& script) {
  auto* promise = new std::promise<std::string>();
  auto future = promise->get_future();
  control.post_to_main([promise, script] {
    WebKitWebView* view = our_view();
    if (view == nullptr) {
      promise->set_value("");
      delete promise;
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, take_text, promise);
  });
  if (future.wait_for(kPatience) != std::future_status::ready) return nullptr;
  const std::string text = future.get();
  return text.empty() ? json(nullptr) : json::parse(text, nullptr, false);
}

struct Point {
  int x = 0;
  int y = 0;
};

// The page's top-left corner on the screen, and the window's X id.
struct Placed {
  Point page;
  unsigned long xid = 0;
};

Placed placed(zuvod::shell::WindowControl& control) {
  return on_main<Placed>(control, [] {
    Placed at;
    WebKitWebView* view = our_view();
    if (view == nullptr) return at;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    int wx = 0;
    int wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &wx, &wy);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &at.page.x, &at.page.y);
    at.page.x += wx;
    at.page.y += wy;
    at.xid = GDK_WINDOW_XID(gtk_widget_get_window(top));
    return at;
  });
}

// Keys, the wheel and the pointer, as the X server gets them from a user.
class Input {
 public:
  // The pointer comes to `at` from beside it, so the window under it sees
  // it arrive even when it already rested there.
  void arrive(Point at) {
    move({at.x + 40, at.y + 40});
    std::this_thread::sleep_for(kStep);
    move(at);
    std::this_thread::sleep_for(kStep);
  }
  Input() : display_(XOpenDisplay(nullptr)) {}
  ~Input() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool ok() const { return display_ != nullptr; }
  void move(Point at) { send([&] { XTestFakeMotionEvent(display_, -1, at.x, at.y, CurrentTime); }); }
  void click() { button(1); }
  void wheel_down() { button(5); }
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    send([&] {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
    });
  }

 private:
  void button(unsigned number) {
    send([&] {
      XTestFakeButtonEvent(display_, number, True, CurrentTime);
      XTestFakeButtonEvent(display_, number, False, CurrentTime);
    });
  }
  template <class F>
  void send(F f) {
    f();
    XSync(display_, False);
  }
  Display* display_;
};

// What a user reached on the page.
struct Reached {
  json places;                  // the page's size and where the wheel turns
  json controls;                // the controls as the page opens
  std::set<int> at_first;       // in view as the page opens
  std::set<int> by_wheel;       // in view at some turn of the wheel
  std::set<int> by_tab;         // focused by Tab and in view when focused
  std::set<int> tabbed_hidden;  // focused by Tab but left out of view
  bool rule_by_space = false;   // the rule plan made by Tab and Space
  bool rule_by_click = false;   // and by a click, once wheeled into view
  std::string failure;          // what stopped the walk early
};

std::set<int> numbers(const json& list) {
  std::set<int> out;
  if (list.is_array())
    for (const auto& n : list) out.insert(n.get<int>());
  return out;
}

std::size_t plan_count(Calls& calls, const std::string& bean_id) {
  return calls.ok("bean_detail", json{{"id", bean_id}}.dump())["plans"].size();
}

bool wait_for_plans(Calls& calls, const std::string& bean_id, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (plan_count(calls, bean_id) >= count) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n  ") + line;
  return out;
}

// The light theme's primary colour fills the top bar's start button.
bool start_button_drawn(const std::vector<std::uint32_t>& pixels, Screen::Size size) {
  constexpr std::uint32_t kPrimary = 0xb8641f;
  int filled = 0;
  for (int y = 0; y < std::min(60, size.height); ++y)
    for (int x = size.width / 2; x < size.width; ++x) filled += pixels[static_cast<std::size_t>(y) * size.width + x] == kPrimary;
  return filled > 1000;
}

class PlanInWindow : public testing::TestWithParam<std::string> {};

TEST_P(PlanInWindow, EveryControlIsInViewOrReachedByTheWheelAndByTab) {
  const std::string lang = GetParam();
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no display (run under xvfb-run)";
  TempHome home;
  // The window's engine keeps its files with the test's, not the user's.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const fs::path dir = home.root() / "window" / name;
    fs::create_directories(dir);
    setenv(name, dir.c_str(), 1);
  }
  const std::string key = window_testing::page_key();
  const int port = zuvod::testing_support::free_port();
  Program program(home, {.lang = "C.UTF-8", .port = port, .key = key, .serve = true});
  ASSERT_GT(program.pid(), 0);
  Calls calls(port, key);
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!calls.answers("app_info") && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(calls.answers("app_info")) << program.log();

  // A bean with a lot in stock and two plan versions: the page shows its
  // bean with its stock, target, versions and plan cards, and "New AI plan"
  // beside "Rule plan".
  const std::string bean_id = calls.ok("save_bean", json{{"id", nullptr}, {"info", kBean}}.dump())["id"];
  const json lot = {{"label", "GJ-2501-07"}, {"supplier", "云南咖啡生豆商"}, {"received_on", "2025-01-07"},
                    {"price_per_kg", 168}, {"extra_cost", 120}, {"moisture", 10.6}, {"density", 740}, {"note", ""}};
  calls.ok("add_lot", json{{"beanId", bean_id}, {"lot", lot}, {"receivedG", 12000}}.dump());
  for (const char* request : {"w1", "w2"}) {
    const json req = {{"bean_id", bean_id},
                      {"flavor", {{"style", "balanced"}, {"notes", ""}}},
                      {"batch_g", 200},
                      {"mode", "rules"},
                      {"request_id", request}};
    calls.ok("generate_plan", json{{"req", req}}.dump());
  }
  json prefs = calls.ok("app_info")["prefs"];
  prefs["language"] = lang;
  calls.ok("save_prefs", json{{"prefs", prefs}}.dump());
  const std::string rule_plan = lang == "en" ? "Rule plan" : "规则方案";

  zuvod::shell::WindowOptions options;
  options.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  options.cookie = zuvod::shell::WindowCookie{"zuvod_key", key, "127.0.0.1"};
  options.on_close_requested = [] { return true; };
  zuvod::shell::WindowControl control;
  Reached reached;
  std::thread driver([&] {
    Input input;
    auto stop = [&](const std::string& why) {
      reached.failure = why;
      control.quit(1);
    };
    if (!input.ok()) return stop("no X test extension");
    // The page in its language, its bean's plan shown.
    const std::string ready = "JSON.stringify(document.documentElement.lang.startsWith('" + lang +
                              "') && [...document.querySelectorAll('.content[data-page-content=plan] button')]"
                              ".some((b) => b.innerText.trim() === '" + rule_plan + "') && "
                              "document.querySelectorAll('.plan-version').length === 2)";
    const auto patience = std::chrono::steady_clock::now() + kPatience;
    while (in_page(control, ready) != json(true)) {
      if (std::chrono::steady_clock::now() > patience) return stop("the plan page never showed its bean's plan");
      std::this_thread::sleep_for(250ms);
    }
    // Drawn on the screen too, not only built (the screen may show the page
    // seconds after it is built on a loaded machine): the start button, in
    // the top bar, shows only with a plan.
    const Placed at = placed(control);
    Screen::Size shown;
    while (!start_button_drawn(screen.pixels(at.xid, &shown), shown)) {
      if (std::chrono::steady_clock::now() > patience) return stop("the page was never drawn on the screen");
      std::this_thread::sleep_for(250ms);
    }
    std::this_thread::sleep_for(1s);  // fonts and late replies settle
    reached.places = in_page(control, kPlaces);
    reached.controls = in_page(control, mark_controls());
    if (!reached.places.is_object() || !reached.controls.is_array()) return stop("the page could not be measured");
    const auto state = [&] { return in_page(control, "JSON.stringify(__reach.state())"); };
    const auto to_top = [&] {
      in_page(control, "document.activeElement?.blur(); document.querySelector('.content').scrollTop = 0; '0'");
      std::this_thread::sleep_for(kStep);
    };
    reached.at_first = numbers(state()["inView"]);

    window_testing::save_png(screen.pixels(at.xid, &shown), shown,
                             fs::path(ZUVOD_ARTIFACTS) / ("window-plan-" + lang + ".png"));
    const Point content{at.page.x + static_cast<int>(reached.places["wheel"]["x"].get<double>()),
                        at.page.y + static_cast<int>(reached.places["wheel"]["y"].get<double>())};

    // The wheel, over the column of the plan buttons, down to the content's
    // end. The engine scrolls on its own thread, sometimes seconds late on a
    // loaded machine: the wheel turns until the end shows.
    input.arrive(content);
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      input.wheel_down();
      std::this_thread::sleep_for(kStep);
      const json now = state();
      for (int n : numbers(now["inView"])) reached.by_wheel.insert(n);
      if (now["scroll"].get<double>() >= now["end"].get<double>() - 1) break;
    }
    window_testing::save_png(screen.pixels(at.xid, &shown), shown,
                             fs::path(ZUVOD_ARTIFACTS) / ("window-plan-" + lang + "-wheeled.png"));

    // Tab from the top, once round every control.
    to_top();
    input.arrive(content);
    const int count = static_cast<int>(reached.controls.size());
    std::optional<int> rule;
    for (int i = 0; i < count; ++i)
      if (reached.controls[i]["name"] == rule_plan) rule = i;
    if (!rule) return stop("no rule plan button");
    for (int press = 0; press < 2 * count + 10; ++press) {
      input.key(XK_Tab);
      std::this_thread::sleep_for(kStep);
      const json now = state();
      const int active = now["active"].get<int>();
      if (active < 0) continue;
      (now["activeInView"].get<bool>() ? reached.by_tab : reached.tabbed_hidden).insert(active);
    }

    // The rule plan by Tab and Space.
    const std::size_t plans = plan_count(calls, bean_id);
    to_top();
    for (int press = 0; press < 2 * count + 10 && state()["active"] != *rule; ++press) {
      input.key(XK_Tab);
      std::this_thread::sleep_for(kStep);
    }
    if (state()["active"] == *rule) {
      input.key(XK_space);
      reached.rule_by_space = wait_for_plans(calls, bean_id, plans + 1);
    }

    // And by a click where it shows once the wheel has brought it into view;
    // the new version has drawn the page's controls anew.
    to_top();
    if (in_page(control, mark_controls())[*rule]["name"] != rule_plan) return stop("the controls changed");
    input.arrive(content);
    for (int turn = 0; turn < 80 && numbers(state()["inView"]).count(*rule) == 0; ++turn) {
      input.wheel_down();
      std::this_thread::sleep_for(kStep);
    }
    if (numbers(state()["inView"]).count(*rule) != 0) {
      const json box = in_page(control, centre_of(*rule));
      const std::size_t before = plan_count(calls, bean_id);
      input.move({at.page.x + static_cast<int>(box["x"].get<double>()), at.page.y + static_cast<int>(box["y"].get<double>())});
      std::this_thread::sleep_for(kStep);
      input.click();
      reached.rule_by_click = wait_for_plans(calls, bean_id, before + 1);
    }
    control.quit(0);
  });
  const auto code = zuvod::shell::run_window(options, control);
  driver.join();
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_EQ(reached.failure, "") << program.log();
  ASSERT_EQ(code.value(), 0);

  EXPECT_EQ(reached.places["size"], json::array({kPageWidth, kPageHeight})) << "the window left the page another size";
  std::vector<std::string> unreached;
  std::vector<std::string> below;
  for (int i = 0; i < static_cast<int>(reached.controls.size()); ++i) {
    const json& control_seen = reached.controls[i];
    if (reached.at_first.count(i) != 0) continue;
    const std::string where = control_seen["name"].get<std::string>() + " at " + std::to_string(control_seen["top"].get<int>()) +
                              "–" + std::to_string(control_seen["bottom"].get<int>());
    if (!control_seen["listed"].get<bool>()) below.push_back(where);
    const bool wheel = reached.by_wheel.count(i) != 0;
    const bool tab = reached.by_tab.count(i) != 0;
    if (wheel && tab) continue;
    unreached.push_back(where + (wheel ? "" : ", not by the wheel") +
                        (tab ? "" : reached.tabbed_hidden.count(i) ? ", focused by Tab out of view" : ", not by Tab"));
  }
  // The plan buttons and everything above them show as the page opens; only
  // the list of versions may need the wheel.
  EXPECT_TRUE(below.empty()) << lang << ": controls below the window's edge as the page opens:\n  "
                             << joined(below);
  EXPECT_TRUE(unreached.empty()) << lang << ": controls out of view that a user cannot bring into view:\n  "
                                 << joined(unreached);
  EXPECT_TRUE(reached.rule_by_space) << lang << ": Tab and Space made no rule plan";
  EXPECT_TRUE(reached.rule_by_click) << lang << ": a click made no rule plan";
  EXPECT_EQ(program.terminate(kPatience), 0) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Window, PlanInWindow, testing::Values("zh", "en"));

}  // namespace
