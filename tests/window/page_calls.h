// The page's command calls, made as the page makes them (its key cookie and
// call tag), to a program whose page's key the test handed to it.
#pragma once

#include <gtest/gtest.h>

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
    const zuvod::shell_testing::Headers headers = {
        {"Cookie", cookie_}, {"X-Zuvod-Ipc", "windowtest." + std::to_string(++seq_)}, {"Content-Type", "application/json"}};
    const auto reply = zuvod::shell_testing::request(port_, "POST", "/ipc/" + name, headers, args);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
  }

 private:
  int port_;
  std::string cookie_;
  int seq_ = 0;
};

}  // namespace window_testing
