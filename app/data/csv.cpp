/*
 * Doubles the double quotes in a text for CSV: a"b becomes a""b.
 */
#include "app/data/csv.h"

namespace zuvod::data {

std::string csv_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

}  // namespace zuvod::data
