// A request as the origin reads it, whatever server carried it: its method,
// its target split into a percent-decoded path and its query's parameters,
// and its header lines as they came (names compared without case).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvod::shell {

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;  // the query's, decoded
  std::vector<std::pair<std::string, std::string>> headers;
  // Whether the client keeps the connection after the answer (HTTP/1.1
  // unless it says "close"; HTTP/1.0 only when it asks).
  bool keep_alive = true;

  std::size_t header_count(std::string_view name) const;
  bool has_header(std::string_view name) const { return header_count(name) > 0; }
  // The `index`-th value of `name`; empty when there is none.
  std::string header(std::string_view name, std::size_t index = 0) const;
  bool has_param(std::string_view name) const;
  // The first value of the parameter; empty when there is none.
  std::string param(std::string_view name) const;
};

// Whether two header names are the same, compared without case.
bool same_field_name(std::string_view a, std::string_view b);

// The target split and decoded into `request` (path and params).
void split_target(Request& request, std::string_view target);

// `text` with its %XX escapes decoded (and '+' as a space when `plus_space`);
// a stray '%' stays as it is.
std::string percent_decoded(std::string_view text, bool plus_space);

}  // namespace zuvod::shell
