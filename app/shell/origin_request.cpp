/*
 * Splits a request's target into path and parameters, and looks up headers and parameters by
 * scanning their lists in order. split_target cuts at '?', '&' and '=' before percent_decoded sees
 * the pieces, so an escaped delimiter stays part of its name or value.
 */
#include "app/shell/origin_request.h"

#include <algorithm>
#include <cctype>

namespace zuvod::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool same_field_name(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many chars from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::size_t Request::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& field) { return same_field_name(field.first, name); }));
}

std::string Request::header(std::string_view name, std::size_t index) const {
  for (const auto& [field, value] : headers) {
    if (!same_field_name(field, name)) continue;
    if (index == 0) return value;
    // Only matching fields count down, so index 1 is the second field of that name, whatever
    // stands between.
    --index;
  }
  return {};
}

bool Request::has_param(std::string_view name) const {
  return std::any_of(params.begin(), params.end(), [&](const auto& param) { return param.first == name; });
}

std::string Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

std::string percent_decoded(std::string_view text, bool plus_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, 'A', while a final "%4"
    // is copied as it is. Output is not decoded again, so "%2541" becomes "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_space && c == '+' ? ' ' : c;
  }
  return out;
}

void split_target(Request& request, std::string_view target) {
  const auto question = target.find('?');
  // Without a '?' the substr takes the whole target. A '+' in the path stays a plus; only the
  // query reads it as a space.
  request.path = percent_decoded(target.substr(0, question), false);
  request.params.clear();
  if (question == std::string_view::npos) return;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Repeated names are all kept, in order. "a=1&&b" gives a with "1" and b with an empty value,
    // and "a=b=c" splits at the first '='.
    request.params.emplace_back(percent_decoded(pair.substr(0, eq), true),
                                eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1), true));
  }
}

}  // namespace zuvod::shell
