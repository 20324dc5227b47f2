/*
 * Sorts a request by its length headers in three steps: conflicting ones first, then a single
 * Content-Length, and only without one the transfer coding or method.
 */
#include "app/shell/origin_body.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zuvod::shell::origin_body {
namespace {

// Methods the server reads a body for even when the head gives no length
// (till the connection closes).
bool reads_without_length(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI";
}

std::optional<std::uint64_t> plain_number(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits always fit in 64 bits; longer text is refused even if zero-padded.
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end, so "12, 12" or "5x" gives no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Declared declared(const Request& req) {
  Declared head;
  const bool coded = req.has_header("Transfer-Encoding");
  const auto lengths = req.header_count("Content-Length");
  if (lengths > 1 || (lengths == 1 && coded)) {
    // Gate::refusal checks follows before readable, so both must be set for its 400.
    head.follows = true;
    head.readable = false;
    return head;
  }
  if (lengths == 1) {
    head.length = plain_number(req.header("Content-Length"));
    head.readable = head.length.has_value();
    // An unparsable length counts as following; "0" does not.
    head.follows = !head.length || *head.length > 0;
    return head;
  }
  head.follows = coded || reads_without_length(req.method);
  return head;
}

}  // namespace zuvod::shell::origin_body
