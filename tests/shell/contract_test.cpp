// The bound commands' table, as the page's client is checked against it
// (contract_writer.cpp hands it to the front end's contract test).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod {
namespace {

// Binds the real commands to a fresh dispatcher for each test and examines the JSON table the
// dispatcher gives of them. One test walks the whole table for order, uniqueness and name lengths;
// the other looks up chosen commands and compares their entries as exact text.
class CommandContract : public ::testing::Test {
 protected:
  // Searches the table in order and returns a copy of the entry. A missing name records a failure
  // and yields an empty value, so the caller carries on; a fatal ASSERT cannot be used in a
  // function that returns a value.
  json::Ordered command(std::string_view name) const {
    for (const auto& c : contract["commands"])
      if (c["name"].get<std::string>() == name) return c;
    ADD_FAILURE() << "no command " << name;
    return {};
  }

  app_testing::Harness h;
  dispatch::Dispatcher d{h.app};
  // Members are initialised in the order declared: the dispatcher needs h.app and this table needs
  // the dispatcher, so the three must stay in this order.
  json::Ordered contract = [this] {
    EXPECT_TRUE(commands::bind_commands(d));
    return d.contract();
  }();
};

TEST_F(CommandContract, NamesEveryBoundCommandOnceInOrderWithValidNames) {
  const auto& commands = contract["commands"];
  std::set<std::string> names;
  std::string previous;
  for (const auto& c : commands) {
    auto name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    // Strictly less proves order and uniqueness together: a repeated name would equal the previous
    // one and fail. The first name is compared with the empty string, which any non-empty name
    // passes.
    EXPECT_LT(previous, name);
    EXPECT_GE(name.size(), dispatch::kShortestName);
    EXPECT_LE(name.size(), dispatch::kLongestName);
    std::set<std::string> keys;
    // insert reports false for a key already in the set. The set is new for each command, so two
    // commands may share a key but one may not repeat it.
    for (const auto& a : c["args"]) EXPECT_TRUE(keys.insert(a["key"].get<std::string>()).second);
    previous = name;
    names.insert(name);
  }
  // One command of each binder: none of them is left out.
  for (const char* name : {"quit_app", "roast_drop", "list_beans", "save_prefs", "cal_kinds", "generate_plan"})
    EXPECT_TRUE(names.contains(name)) << name;
}

TEST_F(CommandContract, DescribesModesInputsAndArgumentsAsBound) {
  struct Case {
    const char* name;
    const char* described;
  };
  // Only the record and event_kind arguments here carry a "type"; text and number have none.
  const Case cases[] = {
      {"live_params", R"({"name":"live_params","mode":"sync","state":false,"inputs":"none","args":[]})"},
      {"quit_app", R"({"name":"quit_app","mode":"sync","state":true,"inputs":"handle_state","args":[]})"},
      {"roast_mark", R"({"name":"roast_mark","mode":"sync","state":true,"inputs":"state","args":[)"
                     R"({"key":"kind","kind":"event_kind","type":"EventKind","optional":false}]})"},
      {"roast_preheat", R"({"name":"roast_preheat","mode":"sync","state":true,"inputs":"state","args":[)"
                        R"({"key":"planId","kind":"text","optional":true},)"
                        R"({"key":"beanId","kind":"text","optional":true},)"
                        R"({"key":"batchG","kind":"number","optional":true}]})"},
      {"save_calibration",
       R"({"name":"save_calibration","mode":"sync","state":true,"inputs":"state","args":[)"
       R"({"key":"roastId","kind":"text","optional":false},)"
       R"({"key":"proposal","kind":"record","type":"CalProposal","optional":false}]})"},
      {"generate_plan", R"({"name":"generate_plan","mode":"async","state":true,"inputs":"handle_state","args":[)"
                        R"({"key":"req","kind":"record","type":"GeneratePlanReq","optional":false}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dump() without an indent writes no spaces, and the comparison is of text, so the order of
    // keys and arguments counts too.
    EXPECT_EQ(command(c.name).dump(), c.described);
  }
}

}  // namespace
}  // namespace zuvod
