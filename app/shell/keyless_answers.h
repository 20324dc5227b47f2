// The answers the origin is sending to clients without the page's key: how
// many may go out at once, and for how long each may take.
//
// Any local process can ask for our files without the key, and an answer
// read slowly holds a worker until it is out. Held to a few at once, each
// for a bounded time, such clients can never take the workers the page's
// calls need; a browser that opens a spent address still gets its files.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace zuvod::shell {

class KeylessAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  KeylessAnswers(std::size_t most, Clock::duration longest) : most_(most), longest_(longest) {}

  // Whether the connection from `client_port` may be answered now; it then
  // counts until `done`. False when `most` answers are going out already.
  bool begin(int client_port, Clock::time_point now);

  // The answer on the connection from `client_port` has gone out (or was
  // never counted).
  void done(int client_port);

  // The connections whose answer has taken longer than `longest`.
  std::vector<int> overdue(Clock::time_point now) const;

 private:
  const std::size_t most_;
  const Clock::duration longest_;
  mutable std::mutex mutex_;
  std::map<int, Clock::time_point> since_;  // by client port
};

}  // namespace zuvod::shell
