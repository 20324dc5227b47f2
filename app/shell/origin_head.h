// A request's head as its bytes arrive, held to the origin's caps before it
// is whole: 32 KiB and 100 header lines in all, each line 8 KiB. A browser's
// head is one or two kilobytes in some twenty lines; a line that never ends,
// or lines without end, would otherwise be kept until the head is over.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvod::shell {

class HeadScan {
 public:
  static constexpr std::size_t kMaxHeadBytes = 32 << 10;
  static constexpr std::size_t kMaxLineBytes = 8 << 10;
  static constexpr std::size_t kMaxHeaderLines = 100;

  enum class State {
    reading,     // not whole yet, within the caps
    whole,       // ends at size(): the head's bytes, blank line included
    uri_too_long,      // the request line passed its cap (414)
    fields_too_large,  // the header lines passed theirs (431)
  };

  // Looks at the bytes of the head from the start; `bytes` begins with what
  // was given before (a caller hands the whole buffer each time).
  State scan(std::string_view bytes);

  // The bytes the head takes, once whole.
  std::size_t size() const { return at_; }

  // Starts over for the next request on the connection.
  void reset() { *this = HeadScan(); }

 private:
  std::size_t at_ = 0;          // bytes looked at
  std::size_t line_start_ = 0;  // where the current line began
  std::size_t lines_ = 0;       // lines ended, the request line included
  State state_ = State::reading;
};

}  // namespace zuvod::shell
