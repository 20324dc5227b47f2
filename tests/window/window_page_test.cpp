// The program's real window showing the real page, under a virtual display:
// whatever the locale (also "C", which names no language), the navigation is
// drawn; the window comes up no smaller than its minimum; SIGTERM closes it
// and the program leaves with code 0. The program loads its window module
// from beside itself, as an installed one does.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/program_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_testing::colours_in_navigation;
using window_testing::Program;
using window_testing::save_png;
using window_testing::Screen;
using window_testing::TempHome;

// Long enough for a slow machine to start the web process and draw the page;
// a guard against hanging, not a measure of speed.
constexpr auto kPatience = 120s;

constexpr int kMinWidth = 1100;
constexpr int kMinHeight = 720;

class RealPage : public testing::TestWithParam<std::string> {};

TEST_P(RealPage, ShowsTheNavigationWhateverTheLocale) {
  const std::string lang = GetParam();
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "no display (run under xvfb-run)";
  TempHome home;
  Program program(home, {.lang = lang, .port = std::nullopt, .key = std::nullopt});
  ASSERT_GT(program.pid(), 0);

  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  const std::optional<Window> window = screen.wait_for_window(program.pid(), kPatience);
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

  EXPECT_EQ(program.terminate(kPatience), 0) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Window, RealPage, testing::Values("C.UTF-8", "C", "en_US.UTF-8", "zh_CN.UTF-8"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
