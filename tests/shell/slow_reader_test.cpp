// The real program, headless, against hundreds of local clients without the
// page's key that ask for the page's style sheet uncoded and read it a few
// kilobytes at a time: the program stays small, and the page's calls on new
// connections are answered while they hang on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/store_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/sanitizer.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"
#include "shell/tick_watch.h"

namespace zuvod {
namespace {

using program_testing::ipc;
using program_testing::program;
using program_testing::ServedProgram;
using shell_testing::parse_reply;
using shell_testing::peak_rss_mib;
using shell_testing::Reply;
using shell_testing::request;

constexpr int kReaders = 600;
constexpr std::size_t kReadBytes = 8 << 10;
constexpr auto kReadEvery = std::chrono::seconds(2);
// Far more than the program needs for a shared copy of the sheet and its
// workers' stacks; a decoded copy per reader took some 250 MiB.
constexpr long kGrowthMib = 64;
// How long a page's call may go unanswered before it counts as held up: far
// above what a call takes, a guard against a wait of many seconds or for ever.
constexpr auto kHeldUp = testing_support::patience(std::chrono::seconds(5));

// A client that reads slowly: its receive buffer is kept small, so what it
// has not read stays with the sender.
class SlowReader {
 public:
  explicit SlowReader(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval wait{0, 1000};  // a read takes what is there, or nothing
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  ~SlowReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  bool ask(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Takes up to `bytes` of what has come.
  void read_some(std::size_t bytes) {
    std::string buffer(bytes, '\0');
    (void)::recv(fd_, buffer.data(), buffer.size(), 0);
  }

 private:
  int fd_ = -1;
};

class SlowReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is not built";
    served = std::make_unique<ServedProgram>(home.path());
    ASSERT_TRUE(served->ready());
    port = served->port();
  }

  // The page's style sheet, as its document names it.
  std::string style_sheet() {
    const Reply page = request(port, "GET", "/");
    std::smatch found;
    if (!std::regex_search(page.body, found, std::regex(R"(/assets/[A-Za-z0-9._-]+\.css)"))) return {};
    return found.str();
  }

  store_testing::TempDir home;
  std::unique_ptr<ServedProgram> served;
  int port = 0;
};

TEST_F(SlowReaderTest, HundredsOfKeylessSlowReadersNeitherSwellTheProgramNorHoldUpThePage) {
  const std::string sheet = style_sheet();
  ASSERT_FALSE(sheet.empty());
  // Uncoded, the sheet is the largest answer any client can ask for.
  const Reply plain = request(port, "GET", sheet, {{"Accept-Encoding", "identity"}});
  ASSERT_EQ(plain.status, 200);
  ASSERT_GT(plain.body.size(), std::size_t{256} << 10);
  const pid_t pid = served->program().pid();
  const long before = peak_rss_mib(pid);
  ASSERT_GT(before, 0);

  // All connected first, from several threads, then all asking at once, as
  // a crowd arrives.
  std::vector<std::unique_ptr<SlowReader>> readers(kReaders);
  {
    std::vector<std::jthread> connecting;
    for (int first = 0; first < kReaders; first += kReaders / 20) {
      connecting.emplace_back([&, first] {
        for (int i = first; i < first + kReaders / 20; ++i) readers[i] = std::make_unique<SlowReader>(port);
      });
    }
  }
  for (const auto& reader : readers) ASSERT_TRUE(reader->connected());
  const std::string ask = fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept-Encoding: identity\r\n\r\n", sheet, port);
  for (auto& reader : readers) reader->ask(ask);

  std::atomic<bool> done = false;
  std::jthread reading([&] {
    while (!done) {
      for (auto& reader : readers) reader->read_some(kReadBytes);
      for (auto waited = std::chrono::milliseconds(0); waited < kReadEvery && !done;
           waited += std::chrono::milliseconds(50)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });

  // The page's calls, each on a connection of its own, while the readers
  // hang on.
  std::vector<std::string> failed;
  std::vector<std::future<Reply>> late;
  for (int seq = 1; seq <= 32; ++seq) {
    auto reply = std::async(std::launch::async, [this, seq] {
      return request(port, "POST", "/ipc/live_params", ipc(served->cookie(), seq), "{}");
    });
    if (reply.wait_for(kHeldUp) != std::future_status::ready) {
      failed.push_back(fmt::format("call {} was held up", seq));
      late.push_back(std::move(reply));
      continue;
    }
    try {
      const Reply answer = reply.get();
      if (answer.status != 200) failed.push_back(fmt::format("call {}: {} {}", seq, answer.status, answer.body));
    } catch (const std::exception& e) {
      failed.push_back(fmt::format("call {}: {}", seq, e.what()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const long after = peak_rss_mib(pid);
  done = true;
  reading.join();
  readers.clear();
  for (auto& reply : late) reply.wait();

  EXPECT_TRUE(failed.empty()) << fmt::format("{}", fmt::join(failed, "\n"));
  // The sanitized program keeps what was freed (testing_support::kSanitizedMemory).
  if (!testing_support::kSanitized) {
    EXPECT_LT(after, before + kGrowthMib) << "from " << before << " MiB";
  }
  EXPECT_EQ(served->raw_call("list_beans").status, 200);
}

}  // namespace
}  // namespace zuvod
