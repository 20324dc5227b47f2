// Clients without the key that leave a large answer unread: only a few such
// answers go out at once, each for a bounded time, while the page, with the
// key, is served all along.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/origin_fixture.h"

namespace zuvod::shell::origin_testing {
namespace {

using namespace std::chrono_literals;

// A connection that reads only what it is asked to, through a receive
// buffer kept small: what it leaves unread stays with the sender.
class Unread {
 public:
  explicit Unread(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval guard{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Unread(const Unread&) = delete;
  Unread& operator=(const Unread&) = delete;
  ~Unread() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  // Reads until the answer's head is in; its status.
  int status() {
    std::string got;
    char buffer[1024];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return 0;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_reply(got.substr(0, got.find("\r\n\r\n") + 4)).status;
  }

  // Whether the origin has ended the connection: reads on to its end.
  bool ended() {
    char buffer[65536];
    for (;;) {
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class OriginKeylessTest : public OriginTest {
 protected:
  void SetUp() override {
    // Far more than the sockets' buffers hold between them.
    large_ = brotli_stored(std::string(std::size_t{16} << 20, 'a'));
    page_ = brotli_stored(kPage);
    files_ = {{"/assets/large.css", large_, {}}, {"/index.html", page_, {}}};
    start(&handler, 1024, [&](Origin::Options& options) {
      options.assets = {files_, kHashes};
      options.keyless_answers = 2;
      options.keyless_answer_time = 3s;
    });
  }

  std::string ask(const Headers& extra = {}) const {
    std::string text = fmt::format("GET /assets/large.css HTTP/1.1\r\nHost: {}\r\nAccept-Encoding: identity\r\n", host());
    for (const auto& [name, value] : extra) text += fmt::format("{}: {}\r\n", name, value);
    return text + "\r\n";
  }

 private:
  std::vector<std::uint8_t> large_;
  std::vector<std::uint8_t> page_;
  std::vector<EmbeddedAsset> files_;
};

TEST_F(OriginKeylessTest, FewAnswersWithoutTheKeyGoOutAtOnceEachForABoundedTime) {
  std::vector<std::unique_ptr<Unread>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<Unread>(port));
    ASSERT_TRUE(holders.back()->connected());
    holders.back()->send(ask());
    ASSERT_EQ(holders.back()->status(), 200);
  }

  // A third is told to come back, and its connection ends.
  const Reply refused = request(port, "GET", "/assets/large.css", {{"Accept-Encoding", "identity"}});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  // The page is served as ever.
  const Reply page = request(port, "GET", "/assets/large.css", {{"Cookie", cookie()}, {"Accept-Encoding", "identity"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.size(), std::size_t{16} << 20);
  EXPECT_EQ(call("echo", "page1.1", R"({"a":1})").status, 200);

  // The answers left unread are ended after their time, and others go out.
  for (auto& holder : holders) EXPECT_TRUE(holder->ended());
  holders.clear();
  Unread next(port);
  ASSERT_TRUE(next.connected());
  next.send(ask());
  EXPECT_EQ(next.status(), 200);
}

// Clients that ask and go before their answers are read, as a test that
// stops at a failed assertion does: the origin ends with their answers
// being made and sent, and reads nothing of what it was lent afterwards.
TEST_F(OriginKeylessTest, ClientsThatAskAndGoLeaveNothingRunningOnceTheOriginEnds) {
  {
    std::vector<std::unique_ptr<Unread>> leaving;
    for (int i = 0; i < 3; ++i) {
      leaving.push_back(std::make_unique<Unread>(port));
      ASSERT_TRUE(leaving.back()->connected());
      leaving.back()->send(ask());
    }
  }
  Unread last(port);
  ASSERT_TRUE(last.connected());
  last.send(ask());
  origin.reset();
  EXPECT_TRUE(last.ended());
}

}  // namespace
}  // namespace zuvod::shell::origin_testing
