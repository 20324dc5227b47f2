// Calling a command by name through the dispatcher, as the page does, and
// reading its answer: the fixtures of the command tests share these.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/app_fixture.h"
#include "app/dispatch.h"
#include "core/json.h"

namespace zuvod::commands_testing {

// The one answer of a call the dispatcher knows.
inline shell::Answer call(dispatch::Dispatcher& d, const std::string& name, const std::string& args) {
  auto got = app_testing::deliver(d, name, args);
  EXPECT_TRUE(got.handled) << name;
  EXPECT_EQ(got.answers, 1) << name;
  return got.answer;
}

// The reply of a call that must succeed.
inline json::Value ok(dispatch::Dispatcher& d, const std::string& name, const std::string& args) {
  auto a = call(d, name, args);
  EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
  return a.ok ? json::Value::parse(a.json) : json::Value();
}

// The rejection text of a call that must fail.
inline std::string refused(dispatch::Dispatcher& d, const std::string& name, const std::string& args) {
  auto a = call(d, name, args);
  EXPECT_FALSE(a.ok) << name << " " << args << " -> " << a.json;
  auto v = json::Value::parse(a.json);
  return v.is_string() ? v.get<std::string>() : a.json;
}

}  // namespace zuvod::commands_testing
