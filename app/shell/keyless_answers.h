// The answers the origin is sending to clients without the page's key: how
// many may go out at once. Each is also held to a time by its connection
// (Exchange::limit_answer).
//
// Any local process can ask for our files without the key; answers read
// slowly are cheap to hold, but a crowd of them each holding a file decoded
// for it, or the page's bytes going out beside them, is not. Held to a few
// at once, such clients never crowd out the page; a browser that opens a
// spent address still gets its files.
#pragma once

#include <cstddef>
#include <mutex>

namespace zuvod::shell {

class KeylessAnswers {
 public:
  explicit KeylessAnswers(std::size_t most) : most_(most) {}

  // Whether one more such answer may go out now; it then counts until `done`.
  bool begin();
  void done();

 private:
  const std::size_t most_;
  std::mutex mutex_;
  std::size_t going_ = 0;
};

}  // namespace zuvod::shell
