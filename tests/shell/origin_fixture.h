// An origin in this process with a small table of files and a handler that
// answers by command name, for tests that talk to it over raw sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/origin.h"
#include "shell/http_fixture.h"

namespace zuvod::shell::origin_testing {

using namespace zuvod::shell_testing;

inline const std::string kPage =
    "<!doctype html>\n<html lang=\"zh-CN\">\n  <HEAD data-x=\"1\">\n    <meta charset=\"UTF-8\" />\n"
    "    <title>zuvod</title>\n  </HEAD>\n  <body><div id=\"root\"></div></body>\n</html>\n";
inline const std::string kStyle = ":root { --bg: #f6f4f1; }\n";
inline const std::string_view kGzipMark = "gzip-coded app.js";
inline const std::string kAbout = "<html><body>about</body></html>";
inline const std::string_view kHashes[] = {"'sha256-bWFpbg=='", "'sha256-ZXZlbnQ='", "'sha256-YmFja2VuZA=='",
                                    "'sha256-Y29yZQ=='"};

// A script larger than one stored block, so decompression has to go round.
inline std::string big_script() {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += fmt::format("export const v{} = {};\n", i, i * 7);
  return text;
}

class TestAssets {
 public:
  TestAssets() {
    add("/about.html", brotli_stored(kAbout));
    add("/assets/app.js", brotli_stored(big_script()));
    add("/assets/index.css", brotli_stored(kStyle));
    add("/broken.js", {0x1b, 0xff, 0x00, 0x42});  // not a Brotli stream
    add("/docs/index.html", brotli_stored("<html><head></head><body>docs</body></html>"));
    add("/index.html", brotli_stored(kPage));
    add("/mark.svg", brotli_stored("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    for (std::size_t i = 0; i < storage_.size(); ++i) files_.push_back({paths_[i], storage_[i]});
    // Served as stored, never decoded by the origin: any marked bytes do.
    files_[1].gzip = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kGzipMark.data()),
                                                   kGzipMark.size());
  }

  EmbeddedAssets view() const { return {files_, kHashes}; }

 private:
  void add(std::string_view path, std::vector<std::uint8_t> bytes) {
    paths_.push_back(path);
    storage_.push_back(std::move(bytes));
  }

  std::vector<std::string_view> paths_;
  std::vector<std::vector<std::uint8_t>> storage_;
  std::vector<EmbeddedAsset> files_;
};

// Waits for something the origin does on its own threads. The limit only
// keeps a broken build from hanging; it measures nothing.
template <class Condition>
void wait_for(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the origin never got there";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Answers the way the dispatcher does, by command name.
class FakeHandler : public CommandHandler {
 public:
  ~FakeHandler() override {
    for (auto& worker : workers_) worker.join();
  }

  bool invoke(Call& call) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call.name, call.args);
    if (call.name == "echo") {
      call.respond({true, call.args});
    } else if (call.name == "fail") {
      call.respond({false, R"("找不到这支豆子")"});
    } else if (call.name == "no_reply") {
      call.respond({true, ""});
    } else if (call.name == "later") {
      workers_.emplace_back([respond = call.respond] { respond({true, "42"}); });
    } else if (call.name == "held") {
      held_.push_back(call.respond);  // answered by no one
    } else if (call.name == "leave") {
      call.respond({true, "", true});  // as a call that ends the process
    } else if (call.name == "dropped") {
      // Takes the call and loses its responder.
    } else {
      return false;
    }
    return true;
  }

  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.first);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
  std::vector<std::thread> workers_;
  std::vector<Responder> held_;
};

class OriginTest : public ::testing::Test {
 protected:
  void SetUp() override { start(&handler); }
  // The origin ends before the fixture's members and those of a derived
  // fixture, which lend it its assets and handler: an answer still going
  // out to a client that left it unread (or a test that stopped at a failed
  // assertion) must not outlive what it is read from.
  void TearDown() override { origin.reset(); }

  void start(CommandHandler* with, std::size_t queue_limit = 1024,
             const std::function<void(Origin::Options&)>& adjust = {}) {
    Origin::Options options;
    options.handler = with;
    options.assets = assets.view();
    options.event_queue_limit = queue_limit;
    if (adjust) adjust(options);
    auto started = Origin::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    origin = std::move(started).value();
    port = origin->port();
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", port); }
  std::string cookie() const { return fmt::format("zuvod_key={}", origin->key()); }

  Headers trusted(std::string tag = "page1.1") const {
    return {{"Cookie", cookie()}, {"Origin", "http://" + host()}, {"X-Zuvod-Ipc", tag},
            {"Content-Type", "application/json"}};
  }

  Reply call(const std::string& name, std::string tag, const std::string& body = "{}") {
    return request(port, "POST", "/ipc/" + name, trusted(std::move(tag)), body);
  }

  static std::string decoded_string(const Reply& reply) { return nlohmann::json::parse(reply.body).get<std::string>(); }

  std::string expected_policy() const {
    return fmt::format(
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "connect-src ipc: http://127.0.0.1:{}; frame-ancestors 'none'; script-src 'self' 'sha256-bWFpbg==' 'sha256-ZXZlbnQ=' "
        "'sha256-YmFja2VuZA==' 'sha256-Y29yZQ=='",
        port);
  }

  TestAssets assets;
  FakeHandler handler;
  std::unique_ptr<Origin> origin;
  int port = 0;
};

}  // namespace zuvod::shell::origin_testing
