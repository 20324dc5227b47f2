// Real serial peers for tests: a socat pseudo-terminal pair in a temp
// folder, and a scripted responder on one end that plays a device.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/serial.h"
#include "fixtures/eventually.h"

namespace zuvod::testing {

inline std::filesystem::path make_temp_dir(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

using testing_support::eventually;

// Two linked pseudo-terminals: what is written to one end is read at the
// other. Stopped by its pid when the pair is destroyed.
class PtyPair {
 public:
  static std::unique_ptr<PtyPair> start(const std::filesystem::path& dir) {
    auto pair = std::unique_ptr<PtyPair>(new PtyPair);
    pair->a_ = (dir / "end-a").string();
    pair->b_ = (dir / "end-b").string();
    process::Options options;
    options.out = process::Stream::null;
    options.err = process::Stream::null;
    auto child = process::Child::spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + pair->a_,
                                        "pty,raw,echo=0,link=" + pair->b_},
                                       options);
    if (!child) return nullptr;
    pair->socat_.emplace(std::move(*child));
    const bool linked = eventually([&] {
      return std::filesystem::exists(pair->a_) && std::filesystem::exists(pair->b_);
    });
    if (!linked) return nullptr;
    return pair;
  }

  ~PtyPair() { stop(); }

  // Ends socat; both ends hang up.
  void stop() {
    if (!socat_) return;
    socat_->kill(SIGTERM);
    (void)socat_->wait();
    socat_.reset();
  }

  const std::string& a() const { return a_; }  // the device under test opens this end
  const std::string& b() const { return b_; }  // the responder plays the peer here

 private:
  PtyPair() = default;
  std::string a_;
  std::string b_;
  std::optional<process::Child> socat_;
};

// Answers each line it receives (CR and LF stripped) with what the script
// gives: bytes to send back, or nothing for silence.
class Responder {
 public:
  using Script = std::function<std::optional<std::string>(const std::string& line)>;

  Responder(const std::string& path, Script script) : script_(std::move(script)) {
    serial::Settings settings;
    settings.timeout = std::chrono::milliseconds(20);
    auto port = serial::Port::open(path, settings);
    if (!port) {
      ADD_FAILURE() << "responder cannot open " << path << ": " << port.error();
      return;
    }
    port_.emplace(std::move(*port));
    thread_ = std::thread([this] { run(); });
  }

  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    std::string pending;
    std::uint8_t buffer[256];
    while (!stop_) {
      auto got = port_->read(buffer);
      if (!got) {
        if (got.error().transient()) continue;
        return;  // the other end has gone
      }
      pending.append(reinterpret_cast<const char*>(buffer), *got);
      for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
        std::string line = pending.substr(0, at);
        pending.erase(0, at + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        if (auto reply = script_(line)) (void)port_->write_all(*reply);
      }
    }
  }

  Script script_;
  std::optional<serial::Port> port_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A box: acknowledges "CHAN;..." with `ack` and answers "READ" with what
// `read` gives for the channel set last chosen.
struct BoxScript {
  std::function<std::optional<std::string>(const std::string& channels)> read;
  std::optional<std::string> ack = std::string("#\r\n");

  Responder::Script script() const {
    auto channels = std::make_shared<std::string>();
    return [*this, channels](const std::string& line) -> std::optional<std::string> {
      if (line.rfind("CHAN;", 0) == 0) {
        *channels = line.substr(5);
        return ack;
      }
      if (line == "READ") return read(*channels);
      return std::nullopt;
    };
  }
};

// Sets up a temp folder and a pty pair; skips the test when socat is missing.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
    dir_ = make_temp_dir("zuvod-pty");
    ASSERT_FALSE(dir_.empty());
    pair_ = PtyPair::start(dir_);
    ASSERT_NE(pair_, nullptr) << "socat did not create the pty pair";
  }

  void TearDown() override {
    responders_.clear();
    pair_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  Responder& respond(Responder::Script script) {
    responders_.push_back(std::make_unique<Responder>(pair_->b(), std::move(script)));
    return *responders_.back();
  }

  std::filesystem::path dir_;
  std::unique_ptr<PtyPair> pair_;
  std::vector<std::unique_ptr<Responder>> responders_;
};

}  // namespace zuvod::testing
