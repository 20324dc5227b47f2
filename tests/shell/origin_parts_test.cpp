// The origin's library-free parts on their own: a head held to its caps as
// its bytes arrive, a target split and decoded, and the one-time token
// spent only by an answer that went out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/origin_head.h"
#include "app/shell/origin_request.h"
#include "app/shell/origin_token.h"

namespace zuvod::shell {
namespace {

using State = HeadScan::State;

// Feeds `text` in pieces of `step` bytes, as a socket may hand them over.
State scan_in_steps(const std::string& text, std::size_t step, std::size_t* size = nullptr) {
  HeadScan scan;
  State state = State::reading;
  for (std::size_t end = step; state == State::reading; end += step) {
    state = scan.scan(std::string_view(text).substr(0, std::min(end, text.size())));
    if (end >= text.size()) break;
  }
  if (size) *size = scan.size();
  return state;
}

TEST(HeadScan, AHeadIsWholeAtItsBlankLineOrRefusedPastItsCaps) {
  const std::string line = "X-A: b\r\n";
  std::string hundred, hundred_and_one;
  for (int i = 0; i < 100; ++i) hundred += line;
  hundred_and_one = hundred + line;
  struct Case {
    std::string label;
    std::string text;
    State state;
  };
  const Case cases[] = {
      {"a small head", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::whole},
      {"bare line ends", "GET / HTTP/1.1\nHost: a\n\n", State::whole},
      {"not yet whole", "GET / HTTP/1.1\r\nHost: a\r\n", State::reading},
      {"a request line of 8 KiB", "GET /" + std::string(8000, 'a') + " HTTP/1.1\r\n\r\n", State::whole},
      {"a request line past 8 KiB", "GET /" + std::string(9000, 'a'), State::uri_too_long},
      {"a header line past 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), State::fields_too_large},
      {"100 header lines", "GET / HTTP/1.1\r\n" + hundred + "\r\n", State::whole},
      {"101 header lines", "GET / HTTP/1.1\r\n" + hundred_and_one + "\r\n", State::fields_too_large},
      {"lines past 32 KiB in all", [] {
         std::string text = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < 5; ++i) text += "X: " + std::string(7000, 'a') + "\r\n";
         return text;
       }(), State::fields_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, c.text.size()}) {
      EXPECT_EQ(scan_in_steps(c.text, step), c.state) << "in steps of " << step;
    }
  }
  // The head ends at its blank line: what follows is its body or the next request.
  std::size_t size = 0;
  EXPECT_EQ(scan_in_steps("GET / HTTP/1.1\r\n\r\nGET /next", 5, &size), State::whole);
  EXPECT_EQ(size, 18u);
}

TEST(RequestTarget, ThePathAndParametersAreDecodedApart) {
  struct Case {
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Case cases[] = {
      {"/", "/", {}},
      {"/%61bout.html", "/about.html", {}},
      {"/ipc/plugin%3Adialog%7Copen", "/ipc/plugin:dialog|open", {}},
      {"/a+b", "/a+b", {}},  // a plus in a path is a plus
      {"/?k=abc", "/", {{"k", "abc"}}},
      {"/events?page=p%2D1&x=a+b&flag", "/events", {{"page", "p-1"}, {"x", "a b"}, {"flag", ""}}},
      {"/%zz%4", "/%zz%4", {}},  // a stray percent stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Request request;
    split_target(request, c.target);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.params, c.params);
  }
}

TEST(EntryToken, OnlyADeliveredAnswerSpendsTheToken) {
  EntryToken token("secret");
  EXPECT_FALSE(token.take("wrong"));
  ASSERT_TRUE(token.take("secret"));
  // While its answer goes out, no other request gets the cookie too.
  EXPECT_FALSE(token.take("secret"));
  // The connection ended before the answer was out: the address still opens.
  token.settle(false);
  ASSERT_TRUE(token.take("secret"));
  token.settle(true);
  EXPECT_FALSE(token.take("secret"));
}

}  // namespace
}  // namespace zuvod::shell
