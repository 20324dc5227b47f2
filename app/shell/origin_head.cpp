/*
 * Finds where a request's head ends in a growing buffer, resuming at at_, so earlier bytes must
 * stay in place between calls.
 */
#include "app/shell/origin_head.h"

namespace zuvod::shell {

HeadScan::State HeadScan::scan(std::string_view bytes) {
  while (state_ == State::reading && at_ < bytes.size()) {
    const char c = bytes[at_++];
    const std::size_t line = at_ - line_start_;
    if (c != '\n') {
      if (line > kMaxLineBytes) state_ = lines_ == 0 ? State::uri_too_long : State::fields_too_large;
      else if (at_ > kMaxHeadBytes) state_ = State::fields_too_large;
      continue;
    }
    // The length counts the newline itself: 1 is a bare "\n", 2 may be "\r\n".
    const bool blank = line == 1 || (line == 2 && bytes[at_ - 2] == '\r');
    line_start_ = at_;
    // Empty lines before a request line are allowed, and skipped.
    if (blank && lines_ == 0) continue;
    if (blank) {
      state_ = State::whole;
      break;
    }
    // The extra one is the request line: 101 lines pass.
    if (++lines_ > kMaxHeaderLines + 1) state_ = State::fields_too_large;
  }
  return state_;
}

}  // namespace zuvod::shell
