// The program's real window when its page's engine (WebKit's web process)
// is killed, under a virtual display: during a simulated roast a new engine
// starts and the page comes back with the key, its live reading ticking on
// while the back end roasted through, on the roast page, whose keys mark the
// roast; hung, its notice's "重新载入" brings the page back with the keyboard,
// its keys marking the roast without a click; killed again and again, the
// window stops loading the page, starts no engine, says so, and still closes
// as asked. The engines are found among
// the program's own descendants and killed by pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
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
#include "window/web_engines.h"

// After program_window.h, which brings Xlib.
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_testing::Calls;
using window_testing::kill_engines;
using window_testing::new_engines_of;
using window_testing::Program;
using window_testing::Screen;
using window_testing::TempHome;
using window_testing::web_engines_of;

// The first start of the engine and the page; a guard against hanging, not
// a measure of speed.
constexpr auto kPatience = 120s;
// A wait for the window or the program to act (a notice, a question, the
// end of the program), on a loaded two-core machine.
constexpr auto kBack = 30s;
// A new engine and the page back in it: the same work as the first start,
// so the same guard. A window that does not load the page again never gets
// there at all.
constexpr auto kComeBack = kPatience;

// The navigation column below the window buttons, where the page keeps its
// live chip (the bean temperature and the roast's clock) on every page.
std::vector<std::uint32_t> navigation(Screen& screen, Window window, std::size_t* colours) {
  Screen::Size shown;
  const auto pixels = screen.pixels(window, &shown);
  *colours = pixels.empty() ? 0 : window_testing::colours_in_navigation(pixels, shown);
  std::vector<std::uint32_t> column;
  for (int y = window_testing::kButtonStrip; y < shown.height; ++y)
    for (int x = 0; x < std::min(window_testing::kNavWidth, shown.width); ++x)
      column.push_back(pixels[static_cast<std::size_t>(y) * shown.width + x]);
  return column;
}

// Whether the page shows a live reading within `patience`: its navigation
// drawn and changing from each look to the next, a clock second or more
// apart, several times in a row. A page still being drawn settles, and a
// frozen page (or one without the key, which shows a notice and calls
// nothing) never changes.
bool ticking(Screen& screen, Window window, std::chrono::seconds patience, int changes_in_a_row = 4) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  std::size_t colours = 0;
  auto last = navigation(screen, window, &colours);
  int in_a_row = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1500ms);
    auto now = navigation(screen, window, &colours);
    const bool changed = colours >= 16 && !now.empty() && now != last;
    in_a_row = changed ? in_a_row + 1 : 0;
    if (in_a_row >= changes_in_a_row) return true;
    last = std::move(now);
  }
  return false;
}

void save_window(Screen& screen, Window window, const std::string& name) {
  Screen::Size shown;
  const auto pixels = screen.pixels(window, &shown);
  window_testing::save_png(pixels, shown, fs::path(ZUVOD_ARTIFACTS) / (name + ".png"));
}

// The roast's own clock in a snapshot; -1 before it has one.
double roast_time(const nlohmann::json& snapshot) {
  return snapshot.contains("t") && snapshot["t"].is_number() ? snapshot["t"].get<double>() : -1;
}

bool says(const Program& program, const std::string& text) { return program.log().find(text) != std::string::npos; }

// The program with its window, its page's key handed to it, roasting on the
// simulator with the page showing the roast live.
class WindowEngine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ok()) << "no display (run under xvfb-run)";
    program_.emplace(home_, window_testing::ProgramOptions{.port = port_, .key = key_});
    ASSERT_GT(program_->pid(), 0);
    window_ = screen_.wait_for_window(program_->pid(), kPatience).value_or(0);
    ASSERT_NE(window_, 0u) << "no window came up; the program said:\n" << program_->log();
    calls_.ok("roast_preheat");
    // Charged once the simulator gives its first reading.
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (calls_.ok("roast_snapshot")["reading"].is_null() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(calls_.ok("roast_charge")["phase"], "roasting") << program_->log();
    // The look itself is sound: the page's reading ticks before any end.
    ASSERT_TRUE(ticking(screen_, window_, kPatience)) << "the page never showed the live roast; the program said:\n"
                                                      << program_->log();
  }

  Program& program() { return *program_; }
  pid_t pid() const { return program_->pid(); }
  Calls& calls() { return calls_; }
  Screen& screen() { return screen_; }
  Window window() const { return window_; }

 private:
  Screen screen_;
  TempHome home_;
  std::string key_ = window_testing::page_key();
  int port_ = zuvod::testing_support::free_port();
  std::optional<Program> program_;
  Calls calls_{port_, key_};
  Window window_ = 0;
};

TEST_F(WindowEngine, AKilledEngineIsReplacedAndThePageTicksOnWithTheKey) {
  const auto engines = web_engines_of(pid());
  ASSERT_FALSE(engines.empty()) << "no page engine among the program's descendants";
  const double roasted_before = roast_time(calls().ok("roast_snapshot"));
  kill_engines(engines);

  EXPECT_FALSE(new_engines_of(pid(), engines, kComeBack).empty()) << "no new page engine; the program said:\n"
                                                             << program().log();
  // Ticking, the page has its key: without it the page calls nothing and
  // shows no roast.
  const bool back = ticking(screen(), window(), kComeBack);
  save_window(screen(), window(), "window-engine-back");
  EXPECT_TRUE(back) << "the page did not come back live after its engine ended; the program said:\n"
                    << program().log();
  EXPECT_TRUE(says(program(), "loading the page again")) << program().log();
  // The back end roasted on meanwhile.
  const auto snapshot = calls().ok("roast_snapshot");
  EXPECT_EQ(snapshot["phase"], "roasting");
  EXPECT_GT(roast_time(snapshot), roasted_before);
}

// Whether the roast holds a mark of `kind` once its key has been pressed in
// the window, pressed again every little while (the page may still be
// coming) until the back end has it or `patience` is over.
bool marked_by_key(Screen& screen, Window window, Calls& calls, KeySym key, const std::string& kind,
                   std::chrono::seconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  const auto marked = [&] {
    const auto events = calls.ok("roast_snapshot")["events"];
    return std::any_of(events.begin(), events.end(), [&](const auto& event) { return event["kind"] == kind; });
  };
  while (std::chrono::steady_clock::now() < give_up) {
    screen.press_key(window, key);
    std::this_thread::sleep_for(1s);
    if (marked()) return true;
  }
  return false;
}

// The page loaded again mid-roast opens on the roast page, whose keys the
// roaster marks the roast with; so does the next one, loaded from there.
TEST_F(WindowEngine, AfterItsEngineEndsThePageComesBackOnTheRoastPageAndItsKeysWork) {
  const std::vector<std::pair<KeySym, std::string>> marks = {{XK_y, "yellow"}, {XK_f, "first_crack"}};
  std::set<pid_t> ended;
  for (const auto& [key, kind] : marks) {
    const auto engines = web_engines_of(pid());
    ASSERT_FALSE(engines.empty()) << "no page engine; the program said:\n" << program().log();
    kill_engines(engines);
    ended.insert(engines.begin(), engines.end());
    ASSERT_FALSE(new_engines_of(pid(), ended, kComeBack).empty()) << "no new page engine; the program said:\n"
                                                              << program().log();
    ASSERT_TRUE(ticking(screen(), window(), kComeBack, 2)) << "the page did not come back; the program said:\n"
                                                       << program().log();
    const bool marked = marked_by_key(screen(), window(), calls(), key, kind, kComeBack);
    save_window(screen(), window(), "window-engine-roast-" + kind);
    EXPECT_TRUE(marked) << "the " << kind << " key marked nothing: the page did not come back on the roast page";
  }
  EXPECT_EQ(calls().ok("roast_snapshot")["phase"], "roasting");
}

// The page's engines, stopped where they stand (a hung page), and killed
// when the test is done with them: stopped engines outlive the program.
struct StoppedEngines {
  explicit StoppedEngines(std::set<pid_t> stopping) : engines(std::move(stopping)) {
    for (const pid_t engine : engines) ::kill(engine, SIGSTOP);
  }
  ~StoppedEngines() { kill_engines(engines); }
  StoppedEngines(const StoppedEngines&) = delete;
  StoppedEngines& operator=(const StoppedEngines&) = delete;
  const std::set<pid_t> engines;
};

// A page whose engine hangs mid-roast cannot ask before the window closes:
// a close from the window manager is asked in the window, kept open on
// Escape (keep roasting, the default), and quits the program when confirmed.
TEST_F(WindowEngine, ClosedOverAHungPageDuringARoastTheWindowAsksAndQuitsWhenConfirmed) {
  const StoppedEngines stopped(web_engines_of(pid()));
  const auto& engines = stopped.engines;
  ASSERT_FALSE(engines.empty()) << "no page engine";
  const auto give_up = std::chrono::steady_clock::now() + kBack;
  while (!says(program(), "the page does not answer") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(says(program(), "the page does not answer")) << program().log();

  const auto asked = [&] {
    std::optional<Window> dialog;
    const auto until = std::chrono::steady_clock::now() + kBack;
    while (!(dialog = screen().other_window_of(pid(), window())) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    return dialog;
  };
  screen().ask_to_close(window());
  auto dialog = asked();
  ASSERT_TRUE(dialog) << "the close was not asked; the program said:\n" << program().log();
  save_window(screen(), *dialog, "window-engine-close-question");
  screen().press_key(*dialog, XK_Escape);
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(screen().other_window_of(pid(), window())) << "the question stayed";
  EXPECT_EQ(calls().ok("roast_snapshot")["phase"], "roasting") << "kept roasting, the roast must go on";

  screen().ask_to_close(window());
  dialog = asked();
  ASSERT_TRUE(dialog) << "the close was not asked again";
  // From "keep roasting" to "quit".
  screen().press_key(*dialog, XK_Tab);
  screen().press_key(*dialog, XK_Return);
  EXPECT_EQ(program().ended(kBack), 0) << "the confirmed close did not end the program; it said:\n" << program().log();
}

// A box of the window, in its own pixels, edges included.
struct Box {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
};

// Where two pictures of the window differ; empty when they do not.
std::optional<Box> changed_box(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
                               Screen::Size size) {
  if (before.size() != after.size()) return std::nullopt;
  std::optional<Box> box;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const auto at = static_cast<std::size_t>(y) * size.width + x;
      if (before[at] == after[at]) continue;
      if (!box) box = Box{x, y, x, y};
      box->left = std::min(box->left, x);
      box->right = std::max(box->right, x);
      box->top = std::min(box->top, y);
      box->bottom = std::max(box->bottom, y);
    }
  return box;
}

// The notice laid over a frozen page is all that changes on the screen: a
// box of one colour (its padding) around its text and, at its foot, its
// button, centred. Going up the box's middle from its foot, past its shadow
// and border and then its padding, the first pixel off the padding's colour
// is the button's lower edge; the point answered lies a little above it.
std::optional<std::pair<int, int>> notice_button(const std::vector<std::uint32_t>& pixels, Screen::Size size,
                                                 const Box& notice) {
  std::map<std::uint32_t, int> counts;
  for (int y = notice.top; y <= notice.bottom; ++y)
    for (int x = notice.left; x <= notice.right; ++x) ++counts[pixels[static_cast<std::size_t>(y) * size.width + x]];
  if (counts.empty()) return std::nullopt;
  const std::uint32_t padding =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  const int x = (notice.left + notice.right) / 2;
  const auto at = [&](int y) { return pixels[static_cast<std::size_t>(y) * size.width + x]; };
  int y = notice.bottom;
  while (y > notice.top && at(y) != padding) --y;
  while (y > notice.top && at(y) == padding) --y;
  if (y <= notice.top) return std::nullopt;
  return std::pair{x, y - 8};
}

// The page hangs mid-roast, the window lays its notice over it, and the
// roaster clicks its "重新载入": the page comes back in a new engine and its
// keys mark the roast at once, without a click into the page first. The
// button clicked held the window's focus, and hid with the notice.
TEST_F(WindowEngine, AfterReloadOnTheHungNoticeTheKeysWorkWithoutAClickIntoThePage) {
  const StoppedEngines stopped(web_engines_of(pid()));
  const auto& engines = stopped.engines;
  ASSERT_FALSE(engines.empty()) << "no page engine";
  // The last picture the stopped engine drew stays on the screen.
  std::this_thread::sleep_for(2s);
  Screen::Size size;
  const auto frozen = screen().pixels(window(), &size);

  // The notice, once drawn and no longer changing.
  std::optional<Box> notice;
  std::vector<std::uint32_t> shown;
  const auto give_up = std::chrono::steady_clock::now() + kBack;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(500ms);
    Screen::Size now_size;
    auto now = screen().pixels(window(), &now_size);
    auto box = changed_box(frozen, now, size);
    if (box && says(program(), "the page does not answer") && now == shown) {
      notice = box;
      break;
    }
    shown = std::move(now);
  }
  save_window(screen(), window(), "window-engine-hung-notice");
  ASSERT_TRUE(notice) << "no notice over the hung page; the program said:\n" << program().log();
  const auto button = notice_button(shown, size, *notice);
  ASSERT_TRUE(button) << "no button in the notice at " << notice->left << "," << notice->top << "–" << notice->right
                      << "," << notice->bottom;

  screen().click(window(), button->first, button->second);
  ASSERT_FALSE(new_engines_of(pid(), engines, kComeBack).empty())
      << "the notice's button started no new engine (pressed at " << button->first << "," << button->second
      << "); the program said:\n" << program().log();
  ASSERT_TRUE(ticking(screen(), window(), kComeBack, 2)) << "the page did not come back; the program said:\n"
                                                     << program().log();
  const bool marked = marked_by_key(screen(), window(), calls(), XK_y, "yellow", kComeBack);
  save_window(screen(), window(), "window-engine-reloaded-keys");
  EXPECT_TRUE(marked) << "Y marked nothing after the reload: the page did not have the keyboard";
  EXPECT_EQ(calls().ok("roast_snapshot")["phase"], "roasting");
}

TEST_F(WindowEngine, AnEngineEndingAgainAndAgainIsNotStartedInALoop) {
  using zuvod::shell::page_engine::kEndsToStop;
  using zuvod::shell::page_engine::kSpan;
  std::set<pid_t> ended;
  auto engines = web_engines_of(pid());
  const auto first_end = std::chrono::steady_clock::now();
  for (std::size_t end = 1; end <= kEndsToStop; ++end) {
    ASSERT_FALSE(engines.empty()) << "no page engine before end " << end << "; the program said:\n" << program().log();
    kill_engines(engines);
    ended.insert(engines.begin(), engines.end());
    if (end == kEndsToStop) break;
    engines = new_engines_of(pid(), ended, kComeBack);
    // Ended only once the page runs in it: WebKit gives up the whole
    // program when an engine dies while it is being started.
    ASSERT_TRUE(ticking(screen(), window(), kComeBack, 2)) << "the page did not come back after end " << end
                                                       << "; the program said:\n" << program().log();
  }
  ASSERT_LT(std::chrono::steady_clock::now() - first_end, kSpan)
      << "the ends took longer than the span: too slow a machine to end the engine often enough";

  const auto give_up = std::chrono::steady_clock::now() + kBack;
  while (!says(program(), "not loaded again") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(says(program(), "not loaded again")) << program().log();
  // Long enough for a reload, had one been asked for, to start an engine.
  EXPECT_TRUE(new_engines_of(pid(), ended, 5s).empty()) << "an engine was started after the notice";
  save_window(screen(), window(), "window-engine-stopped");
  EXPECT_EQ(calls().ok("roast_snapshot")["phase"], "roasting");
  // The window still closes as asked.
  EXPECT_EQ(program().terminate(kPatience), 0) << program().log();
}

}  // namespace
