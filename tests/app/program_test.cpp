// test-label: shell
// The real program, headless, driven over its loopback origin.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/program_fixture.h"
#include "shell/http_fixture.h"
#include "store_fixture.h"

namespace zuvod {
namespace {

using program_testing::first_line;
using program_testing::free_port;
using program_testing::ipc;
using program_testing::program;
using program_testing::Program;
using shell_testing::Connection;
using shell_testing::request;
using shell_testing::request_text;
using shell_testing::stream_headers;

// Both passes share one home folder, so the second starts on the data the first left behind. The
// passes differ in how the program is told to leave, and each must end with exit code 0.
TEST(ProgramTest, ServesCommandsAndTicksAndLeavesInOrderOnQuitOrSignal) {
  ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
  store_testing::TempDir home;
  std::string device_id;
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "quit_app");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const auto out = home / "stdout.txt";
    Program run(home.path(), out, port);
    ASSERT_GT(run.pid(), 0);

    const std::string url = first_line(out);
    // The match holds iterators into url, so url must stay alive and unchanged while m is used.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?k=([0-9A-Za-z_-]+))"))) << url;
    EXPECT_EQ(std::stoi(m[1]), port);

    // The key from the printed address is presented once, and the answer sets a cookie that the
    // later requests carry instead.
    auto entry = request(port, "GET", "/?k=" + m[2].str());
    const std::string set_cookie = entry.header("set-cookie");
    ASSERT_EQ(set_cookie.rfind("zuvod_key=", 0), 0u) << set_cookie;
    // Keeps just name=value, cutting off the cookie's attributes from the first semicolon on.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    auto beans = request(port, "POST", "/ipc/list_beans", ipc(cookie, 1), "{}");
    EXPECT_EQ(beans.status, 200);
    EXPECT_EQ(beans.body, "[]");
    auto unknown = request(port, "POST", "/ipc/no_such_command", ipc(cookie, 2), "{}");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"("Command no_such_command not found")");

    Connection events(port);
    events.send(request_text(port, "GET", "/events", stream_headers(cookie), ""));
    ASSERT_TRUE(events.read_until("event: roast://tick\ndata: "));
    // 26 is the length of the marker: 19 characters for the event line, 1 for the newline and 6
    // for "data: ". at is thus the first byte of the JSON.
    const auto at = events.received().find("event: roast://tick\ndata: ") + 26;
    // A chunk may end inside the JSON, so this waits for the closing brace and newline before
    // parsing.
    ASSERT_TRUE(events.read_until("}\n"));
    const auto tick = nlohmann::json::parse(events.received().substr(at, events.received().find('\n', at) - at));
    EXPECT_EQ(tick["phase"], "idle");

    if (by_signal) {
      ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    } else {
      // The process leaves without answering: the connection just ends.
      Connection quit(port);
      quit.send(request_text(port, "POST", "/ipc/quit_app", ipc(cookie, 3), "{}"));
      quit.read_to_end();
      EXPECT_EQ(quit.received(), "");
    }
    // The process has exited before its database is opened below.
    EXPECT_EQ(run.wait(), 0);

    // The installation's id was made once and kept by the second run.
    auto db = store_testing::raw(home / "app.tavro.mvp/roast.db");
    auto id = store_testing::rows(db, "SELECT value FROM settings WHERE key='device_id'");
    ASSERT_EQ(id.size(), 1u);
    // The first pass stores the id and the second compares against it.
    if (device_id.empty()) device_id = id[0][0];
    EXPECT_EQ(id[0][0], device_id);
    EXPECT_EQ(store_testing::mode_of(home / "app.tavro.mvp"), 0700u);
  }
}

}  // namespace
}  // namespace zuvod
