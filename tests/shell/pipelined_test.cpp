// The real program, headless, against clients that send several requests
// on one connection without waiting for the answers: with the page's key
// each is answered, in order, and the connection carries on; without it the
// first is answered and the connection ends at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/store_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using program_testing::program;
using program_testing::ServedProgram;
using shell_testing::answers_in;
using shell_testing::Connection;
using shell_testing::parse_reply;
using shell_testing::Reply;
using shell_testing::request;

class PipelinedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
    served = std::make_unique<ServedProgram>(home.path());
    ASSERT_TRUE(served->ready());
    port = served->port();
  }

  // A request as a page's connection sends it, kept alive.
  std::string file_request(bool keyed) const {
    std::string text = fmt::format("GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port);
    if (keyed) text += fmt::format("Cookie: {}\r\n", served->cookie());
    return text + "\r\n";
  }
  std::string call_request(const std::string& page, int seq) const {
    return fmt::format(
        "POST /ipc/live_params HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\nX-Zuvod-Ipc: {}.{}\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
        port, served->cookie(), page, seq);
  }

  // Sends `text` on `connection` from a thread of its own (a client that
  // sends everything before it reads could fill both sides' buffers) and
  // reads until `count` answers are whole or the origin ends the connection.
  static std::vector<Reply> exchange(Connection& connection, const std::string& text, std::size_t count) {
    std::jthread sender([&] {
      try {
        connection.send(text);
      } catch (const std::exception&) {
        // the origin ended the connection: the answers tell the rest
      }
    });
    try {
      while (answers_in(connection.received()).size() < count && connection.read_some()) {
      }
    } catch (const std::exception&) {
      // reset or timed out: the answers tell what came
    }
    return answers_in(connection.received());
  }

  store_testing::TempDir home;
  std::unique_ptr<ServedProgram> served;
  int port = 0;
};

TEST_F(PipelinedTest, EveryRequestSentAtOnceWithTheKeyIsAnsweredInOrder) {
  const std::string favicon = request(port, "GET", "/favicon.svg").body;
  ASSERT_FALSE(favicon.empty());
  const std::string params = served->raw_call("live_params").body;
  ASSERT_FALSE(params.empty());
  // 1,000 is as many as one connection carries: the last answer ends it.
  for (const int count : {2, 3, 50, 1000}) {
    SCOPED_TRACE(fmt::format("{} requests", count));
    const std::string page = fmt::format("pipe{}", count);
    std::string text;
    for (int i = 1; i <= count; ++i) text += i % 2 == 1 ? file_request(true) : call_request(page, i / 2);
    Connection connection(port);
    const auto answers = exchange(connection, text, static_cast<std::size_t>(count));
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(count));
    if (answers.size() != static_cast<std::size_t>(count)) continue;
    for (int i = 1; i <= count; ++i) {
      const Reply& answer = answers[static_cast<std::size_t>(i - 1)];
      SCOPED_TRACE(fmt::format("answer {}", i));
      ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
      EXPECT_EQ(answer.body, i % 2 == 1 ? favicon : params);
      EXPECT_EQ(answer.header("Connection") == "close", i == 1000);
    }
    if (count == 1000) continue;
    // Nothing of those requests is left over to be taken for the next.
    const auto next = exchange(connection, file_request(true), static_cast<std::size_t>(count) + 1);
    ASSERT_EQ(next.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(next.back().status, 200);
    EXPECT_EQ(next.back().body, favicon);
  }
}

// A client without the key gets one answer per connection: the first
// request's, saying the connection ends, which it then does.
TEST_F(PipelinedTest, WithoutTheKeyTheFirstIsAnsweredAndTheConnectionEnds) {
  for (const int count : {2, 3}) {
    SCOPED_TRACE(fmt::format("{} requests", count));
    std::string text;
    for (int i = 0; i < count; ++i) text += file_request(false);
    Connection connection(port);
    const auto answers = exchange(connection, text, static_cast<std::size_t>(count));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].header("Connection"), "close");
  }
}

}  // namespace
}  // namespace zuvod
