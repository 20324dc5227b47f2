// The page's command calls, made as the page makes them, with its key: for a
// window test that sets up or reads the program's data beside the window.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/http_fixture.h"

namespace window_testing {

class Calls {
 public:
  Calls(int port, std::string key) : port_(port), cookie_("zuvod_key=" + std::move(key)) {}

  // The reply of a command that must succeed (null when it failed).
  nlohmann::json ok(const std::string& name, const std::string& args = "{}") {
    const auto reply = send(name, args);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
  }

  // Whether the program answers a command yet (nothing is expected of it;
  // a port not yet listening answers false).
  bool answers(const std::string& name) {
    try {
      return send(name, "{}").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  zuvod::shell_testing::Reply send(const std::string& name, const std::string& args) {
    const zuvod::shell_testing::Headers headers = {
        {"Cookie", cookie_}, {"X-Zuvod-Ipc", "windowtest." + std::to_string(++seq_)}, {"Content-Type", "application/json"}};
    return zuvod::shell_testing::request(port_, "POST", "/ipc/" + name, headers, args);
  }

  int port_;
  std::string cookie_;
  int seq_ = 0;
};

}  // namespace window_testing
