// The live page's side of a flood test against the real program: its event
// stream read on a thread of its own, with the time each tick arrived, and
// the program's peak resident memory.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/program_fixture.h"
#include "shell/http_fixture.h"

namespace zuvod::shell_testing {

// The program's resident memory at its highest so far, in MiB.
inline long peak_rss_mib(pid_t pid) {
  return static_cast<long>(program_testing::status_bytes(pid, "VmHWM") >> 20);
}

// Reads a page's event stream on a thread of its own and notes when each
// tick arrived.
class TickWatch {
 public:
  TickWatch(int port, const std::string& cookie) : connection_(port) {
    connection_.send(request_text(port, "GET", "/events", stream_headers(cookie), ""));
    reader_ = std::jthread([this](std::stop_token stop) {
      std::size_t seen = 0;
      while (!stop.stop_requested()) {
        try {
          if (!connection_.read_some()) break;
        } catch (const std::exception&) {
          break;
        }
        const std::string& text = connection_.received();
        for (auto at = text.find("event: roast://tick", seen); at != std::string::npos;
             at = text.find("event: roast://tick", seen)) {
          seen = at + 1;
          std::lock_guard lock(mutex_);
          ticks_.push_back(std::chrono::steady_clock::now());
        }
      }
    });
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return ticks_.size();
  }

  // The ticks that arrived since `from`.
  std::size_t count_since(std::chrono::steady_clock::time_point from) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(ticks_.begin(), ticks_.end(), [&](auto at) { return at >= from; }));
  }

  // The longest wait between two ticks since `from`, and up to now.
  std::chrono::steady_clock::duration longest_gap_since(std::chrono::steady_clock::time_point from) {
    std::lock_guard lock(mutex_);
    auto last = from;
    std::chrono::steady_clock::duration longest{};
    for (auto at : ticks_) {
      if (at < from) continue;
      longest = std::max(longest, at - last);
      last = at;
    }
    return std::max(longest, std::chrono::steady_clock::now() - last);
  }

 private:
  Connection connection_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> ticks_;
  std::jthread reader_;  // last: stops and joins before the rest goes
};

}  // namespace zuvod::shell_testing
