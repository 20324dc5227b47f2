#include "app/shell/origin_body.h"

#include <httplib.h>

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
  if (text.empty() || text.size() > 19) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Declared declared(const httplib::Request& req) {
  Declared head;
  const bool coded = req.has_header("Transfer-Encoding");
  const auto lengths = req.get_header_value_count("Content-Length");
  if (lengths > 1 || (lengths == 1 && coded)) {
    head.follows = true;
    head.readable = false;
    return head;
  }
  if (lengths == 1) {
    head.length = plain_number(req.get_header_value("Content-Length"));
    head.readable = head.length.has_value();
    head.follows = !head.length || *head.length > 0;
    return head;
  }
  head.follows = coded || reads_without_length(req.method);
  return head;
}

Body read_capped(const httplib::ContentReader& reader, std::size_t cap, std::optional<std::uint64_t> length) {
  Body body;
  // Room for the whole body at once: grown step by step, the copies of a
  // body near the cap took three times its size. Without a length only the
  // pages written to are ever taken.
  body.text.reserve(length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length, cap)) : cap);
  bool over = false;
  const bool read = reader([&](const char* data, std::size_t size) {
    if (size > cap - body.text.size()) {
      over = true;
      return false;
    }
    body.text.append(data, size);
    return true;
  });
  if (over) body.outcome = Outcome::too_large;
  else body.outcome = read ? Outcome::whole : Outcome::broken;
  if (body.outcome != Outcome::whole) std::string().swap(body.text);
  return body;
}

}  // namespace zuvod::shell::origin_body
