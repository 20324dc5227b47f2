// The program's real window on a laptop's 1366×768 screen, preheating a
// roast by a plan: the live page, opened from the navigation with the real
// pointer, shows its last control, "放弃这一锅" (drawn in the page's one
// danger red), inside the window as it opens, in Chinese and in English
// (the language saved and the page loaded anew, by ending its engine, which
// the window replaces).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/loopback.h"
#include "window/page_calls.h"
#include "window/program_window.h"
#include "window/web_engines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_testing::Calls;
using window_testing::Program;
using window_testing::Screen;
using window_testing::TempHome;

// The first start of the page's engine; a guard against hanging, not a
// measure of speed.
constexpr auto kPatience = 120s;
// The roast page drawn after the press; likewise a guard.
constexpr auto kDrawn = 60s;
// A press that did not bring the roast page up is made again after this.
constexpr auto kPressAgain = 5s;

// The navigation's "烘焙" entry, in the window: the second entry of the
// side bar, under the brand block.
constexpr int kRoastEntryX = 70;
constexpr int kRoastEntryY = 150;

// The danger red of a text button (the component library's error colour,
// #ff4d4f), which nothing else on the preheat page is drawn in; a glyph's
// inner strokes carry it whole, their edges blend it with the page.
bool danger_red(std::uint32_t pixel) {
  const int red = static_cast<int>(pixel >> 16 & 0xff);
  const int green = static_cast<int>(pixel >> 8 & 0xff);
  const int blue = static_cast<int>(pixel & 0xff);
  return red >= 235 && green >= 60 && green <= 100 && blue >= 60 && blue <= 100;
}

// Enough of the red for a few letters of the button, not a stray pixel.
constexpr std::size_t kButtonPixels = 20;

std::size_t red_pixels(const std::vector<std::uint32_t>& pixels) {
  std::size_t count = 0;
  for (const auto pixel : pixels) count += danger_red(pixel) ? 1 : 0;
  return count;
}

// The page loaded anew in the saved language: its engine ended (by pid),
// the window starts another and loads the page, which reads the language.
void reload_in(const std::string& language, Calls& calls, const Program& program) {
  auto prefs = calls.ok("app_info")["prefs"];
  if (prefs["language"] == language) return;
  prefs["language"] = language;
  calls.ok("save_prefs", nlohmann::json{{"prefs", prefs}}.dump());
  const auto engines = window_testing::web_engines_of(program.pid());
  ASSERT_FALSE(engines.empty()) << "no page engine to end";
  window_testing::kill_engines(engines);
  ASSERT_FALSE(window_testing::new_engines_of(program.pid(), engines, kDrawn).empty()) << program.log();
}

class WindowPreheat : public testing::TestWithParam<std::string> {};

TEST_P(WindowPreheat, TheDiscardButtonShowsInTheWindow) {
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no display (run under xvfb-run)";
  TempHome home;
  const std::string key = window_testing::page_key();
  const int port = zuvod::testing_support::free_port();
  Program program(home, {.lang = "C.UTF-8", .port = port, .key = key});
  ASSERT_GT(program.pid(), 0);
  const std::optional<Window> window = screen.wait_for_window(program.pid(), kPatience);
  ASSERT_TRUE(window) << "no window came up; the program said:\n" << program.log();

  Calls calls(port, key);
  const auto bean = calls.ok("save_bean",
                             R"({"id":null,"info":{"name":"Guji","origin":"","process":"","variety":"","altitude":"",)"
                             R"("density":null,"moisture":null,"notes":""}})");
  ASSERT_TRUE(bean.is_object()) << program.log();
  nlohmann::json request = {{"req",
                             {{"bean_id", bean["id"]},
                              {"flavor", {{"style", "balanced"}, {"notes", ""}}},
                              {"batch_g", 200},
                              {"mode", "rules"},
                              {"request_id", "window-preheat"}}}};
  const auto plan = calls.ok("generate_plan", request.dump());
  ASSERT_TRUE(plan.is_object()) << program.log();
  nlohmann::json preheat = {{"planId", plan["id"]}, {"beanId", bean["id"]}, {"batchG", nullptr}};
  ASSERT_EQ(calls.ok("roast_preheat", preheat.dump())["phase"], "preheat") << program.log();

  // The navigation drawn, the roast page is opened from it.
  Screen::Size shown;
  std::vector<std::uint32_t> pixels;
  const auto navigation_drawn = [&] {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      pixels = screen.pixels(*window, &shown);
      if (window_testing::colours_in_navigation(pixels, shown) >= 16) return;
      std::this_thread::sleep_for(250ms);
    }
  };
  navigation_drawn();
  reload_in(GetParam(), calls, program);
  if (HasFatalFailure()) return;
  navigation_drawn();

  // A page that reloads itself into the saved language after the press
  // opens on its first page again: the press is made again until the
  // roast page shows, or the time is up.
  const auto drawn = std::chrono::steady_clock::now() + kDrawn;
  std::size_t red = 0;
  auto next_press = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < drawn) {
    if (std::chrono::steady_clock::now() >= next_press) {
      screen.click(*window, kRoastEntryX, kRoastEntryY);
      next_press = std::chrono::steady_clock::now() + kPressAgain;
    }
    std::this_thread::sleep_for(250ms);
    pixels = screen.pixels(*window, &shown);
    red = red_pixels(pixels);
    if (red >= kButtonPixels) break;
  }
  const std::string name = "window-preheat-" + GetParam();
  window_testing::save_png(pixels, shown, fs::path(ZUVOD_ARTIFACTS) / (name + ".png"));
  EXPECT_GE(red, kButtonPixels) << "no discard button inside the " << shown.width << "×" << shown.height
                                << " window; see " << name << ".png";
  EXPECT_EQ(program.terminate(kPatience), 0) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowPreheat, testing::Values("zh", "en"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
