// What other pages on this machine can do with the origin: another
// 127.0.0.1 port is same-site with us, so its requests carry the key cookie.
// They may not open event streams (nor end the real page's by the cap), nor
// frame the page; and a browser without the key gets a bridge that knows it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/shell/bridge_js.h"
#include "shell/origin_fixture.h"

namespace zuvod::shell {
namespace {

using namespace zuvod::shell_testing;
using namespace zuvod::shell::origin_testing;

class PageGuardTest : public OriginTest {
 protected:
  // The status of an /events request; an accepted stream is left open until
  // the returned connection goes.
  std::pair<int, std::unique_ptr<Connection>> open_stream(const Headers& extra) {
    Headers headers{{"Cookie", cookie()}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    auto connection = std::make_unique<Connection>(port);
    std::string text = request_text(port, "GET", "/events", headers, "");
    connection->send(text);
    if (!connection->read_until("\r\n\r\n")) return {0, nullptr};
    const auto& head = connection->received();
    return {std::stoi(head.substr(head.find(' ') + 1, 3)), std::move(connection)};
  }

  std::string own() const { return "http://" + host(); }
};

TEST_F(PageGuardTest, OnlyOurOwnPagesScriptMayOpenAnEventStream) {
  const std::string other = fmt::format("http://127.0.0.1:{}", port == 1 ? 2 : port - 1);
  struct Case {
    const char* what;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"our page's EventSource (Chromium)",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}}, 200},
      {"our page's script, same-origin mode",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, 200},
      {"no fetch metadata, our page as referrer", {{"Referer", own() + "/roast"}}, 200},
      {"no fetch metadata, our origin", {{"Origin", own()}}, 200},
      {"an <img> on another port's page",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}, 403},
      {"another port's page's EventSource",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}}, 403},
      {"a link followed from another port",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 403},
      {"typed into the address bar",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, 403},
      {"an <img> on our own page",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}, 403},
      {"framed by our own page",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}, 403},
      {"site given twice",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, 403},
      {"metadata without the site", {{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, {"Origin", own()}}, 403},
      {"no fetch metadata and no sign of where from", {}, 403},
      {"no fetch metadata, another port's page as referrer", {{"Referer", other + "/"}}, 403},
      {"no fetch metadata, a referrer only starting like ours", {{"Referer", own() + "0/"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_stream(c.headers).first, c.status);
  }
}

// More refused requests than the overall cap on streams: the real page's
// stream stays open and keeps receiving.
TEST_F(PageGuardTest, RefusedStreamsEndNoStreamOfTheRealPage) {
  auto [status, real] = open_stream(stream_headers(cookie()));
  ASSERT_EQ(status, 200);
  ASSERT_TRUE(real->read_until(": connected\n\n"));
  for (int i = 0; i < 20; ++i) {
    auto refused = open_stream({{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}});
    EXPECT_EQ(refused.first, 403);
  }
  origin->emit("roast://tick", R"({"t":1})");
  EXPECT_TRUE(real->read_until("event: roast://tick\ndata: {\"t\":1}\n\n"));
}

TEST_F(PageGuardTest, TheBridgeTellsABrowserWithoutTheKeyThatItHasNone) {
  struct Case {
    const char* what;
    Headers headers;
    std::string ending;
  };
  std::string wrong_key = origin->key();
  wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
  const Case cases[] = {
      {"with the key", {{"Cookie", cookie()}}, "(false, \"\");\n"},
      {"without a cookie", {}, fmt::format("(true, \"{}\");\n", kKeylessText)},
      {"with the key of an earlier run", {{"Cookie", "zuvod_key=" + wrong_key}},
       fmt::format("(true, \"{}\");\n", kKeylessText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = request(port, "GET", std::string(kBridgePath), c.headers);
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("Cache-Control"), "no-store");  // one browser's answer is not another's
    ASSERT_GT(script.body.size(), c.ending.size());
    EXPECT_EQ(script.body.substr(script.body.size() - c.ending.size()), c.ending);
  }
}

}  // namespace
}  // namespace zuvod::shell
