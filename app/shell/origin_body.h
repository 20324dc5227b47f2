// A request's body as the origin takes it: what the head says will follow
// (read before any of the body, so a request can be refused unread), and
// how reading it through the call cap (chunked or not) ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/shell/origin_request.h"

namespace zuvod::shell::origin_body {

// What a request's head says of the bytes after it.
struct Declared {
  // Bytes of a body may follow: a length above 0, a transfer coding, or a
  // method the server reads a body for even without a length.
  bool follows = false;
  // Its Content-Length, when it gives one.
  std::optional<std::uint64_t> length;
  // False for a head no body can be read by safely: several lengths, a
  // length that is no plain number, a length beside a transfer coding.
  bool readable = true;
};
Declared declared(const Request& req);

enum class Outcome { whole, too_large, broken };

struct Body {
  Outcome outcome = Outcome::broken;
  std::string text;  // whole bodies only
};

}  // namespace zuvod::shell::origin_body
