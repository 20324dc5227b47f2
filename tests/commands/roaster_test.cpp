// The roaster search on real pseudo-terminal lines, with the engine reading a
// box of its own on one of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/roaster.h"
#include "app/dispatch.h"
#include "app/engine.h"
#include "app/devices/ports.h"
#include "app/pty_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::BoxScript;
using testing::PtyPair;
using testing::Responder;

class FindRoasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
    dir_ = testing::make_temp_dir("zuvod-find");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "dev");
  }

  void TearDown() override {
    h_.reset();  // the engine's box reader lets go of its line first
    responders_.clear();
    pairs_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A line whose far end plays `script` (or nothing at all), seen as
  // dev/<name> by the search.
  std::string device(const std::string& name, Responder::Script script) {
    fs::create_directories(dir_ / "lines" / name);
    auto pair = PtyPair::start(dir_ / "lines" / name);
    EXPECT_NE(pair, nullptr);
    if (!pair) return {};
    responders_.push_back(std::make_unique<Responder>(pair->b(), std::move(script)));
    const fs::path path = dir_ / "dev" / name;
    fs::create_symlink(pair->a(), path);
    pairs_.push_back(std::move(pair));
    return path.string();
  }

  static Responder::Script box(std::string reply) {
    return BoxScript{[reply](const std::string&) -> std::optional<std::string> { return reply; }}.script();
  }
  static Responder::Script silent() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  }

  serial::Roots roots() const { return {(dir_ / "dev").string(), (dir_ / "sys").string()}; }

  commands::AppState& publish(MachineProfile machine) {
    h_ = std::make_unique<app_testing::Harness>();
    return h_->publish(std::move(machine));
  }

  // Runs the search as the command does and waits for its one answer.
  shell::Answer search(commands::AppState& state, const HbConfig& hb) {
    auto answer = std::make_shared<std::promise<shell::Answer>>();
    auto got = answer->get_future();
    commands::find_roaster(h_->app, state, hb,
                           dispatch::Reply("find_roaster", [answer](shell::Answer a) { answer->set_value(a); }),
                           roots());
    EXPECT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return got.get();
  }

  fs::path dir_;
  std::vector<std::unique_ptr<PtyPair>> pairs_;
  std::vector<std::unique_ptr<Responder>> responders_;
  std::unique_ptr<app_testing::Harness> h_;
};

TEST_F(FindRoasterTest, ReportsEachCablePortAndLeavesTheLiveBoxAlone) {
  const std::string live = device("ttyACM0", box("25,180,150\r\n"));
  const std::string good = device("ttyUSB0", box("25,181.5,151.5\r\n"));
  const std::string quiet = device("ttyUSB1", silent());
  device("rfcomm0", box("25,180,150\r\n"));
  ASSERT_FALSE(HasFailure());

  MachineProfile machine;
  machine.device = "hb";
  machine.hb = HbConfig{"  " + live + " ", 200, false, false};
  auto& state = publish(machine);
  ASSERT_TRUE(testing::eventually([&] { return commands::live_box_port(state).has_value(); }))
      << "the engine never read its box";

  // The longest reply wait makes the silent box outlast the 6 s limit.
  const auto answer = search(state, HbConfig{"ignored", 3000, false, false});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The live line is held by the engine's reader: a probe of it would have
  // failed to open, so "in_use" shows it was never touched.
  EXPECT_EQ(answer.json, json::to_text(std::vector<PortProbe>{
                             {live, true, std::nullopt, std::nullopt, "in_use"},
                             {good, true, 151.5, 181.5, ""},
                             {quiet, false, std::nullopt, std::nullopt, "6 秒内没有回复"},
                         }));
  EXPECT_FALSE(responders_[1]->lines().empty()) << "the free box was asked";
  EXPECT_TRUE(responders_[3]->lines().empty()) << "a Bluetooth port is never probed";
}

TEST_F(FindRoasterTest, TheSimulatorHoldsNoPort) {
  const std::string box_port = device("ttyUSB0", box("25,0,150.2\r\n"));
  ASSERT_FALSE(HasFailure());
  MachineProfile machine;
  machine.hb = HbConfig{box_port, 200, false, false};  // a stale box choice under the simulator
  auto& state = publish(machine);
  EXPECT_EQ(commands::live_box_port(state), std::nullopt);

  const auto answer = search(state, HbConfig{"", 200, false, false});
  ASSERT_TRUE(answer.ok) << answer.json;
  // An environment reading of 0 is no reading.
  EXPECT_EQ(answer.json, json::to_text(std::vector<PortProbe>{{box_port, true, 150.2, std::nullopt, ""}}));
}

TEST_F(FindRoasterTest, NoCablePortIsAnEmptyList) {
  device("rfcomm0", box("25,180,150\r\n"));
  ASSERT_FALSE(HasFailure());
  auto& state = publish({});
  const auto answer = search(state, HbConfig{});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "[]");
}

TEST(FindRoasterBinding, ReadsTheBoxSettingsAndAnswersWithAList) {
  app_testing::Harness h;
  h.publish();
  dispatch::Dispatcher d{h.app};
  commands::bind_prefs(d);

  const auto found = app_testing::deliver(d, "find_roaster", R"({"hb":{"timeout_ms":200}})");
  ASSERT_TRUE(found.handled);
  EXPECT_TRUE(found.answer.ok) << found.answer.json;
  EXPECT_THAT(found.answer.json, StartsWith("["));

  const auto missing = app_testing::deliver(d, "find_roaster", "{}");
  ASSERT_TRUE(missing.handled);
  EXPECT_FALSE(missing.answer.ok);
  EXPECT_THAT(missing.answer.json, ::testing::HasSubstr("hb"));
}

}  // namespace
}  // namespace zuvod
