/*
 * Parses the stored texts and returns the whole JSON value only if its outer shape holds; a
 * report's own fields beyond the stamp and the contents of each question are passed on unchecked.
 */
#include "app/advisor/stored.h"

#include <algorithm>
#include <cstdint>

namespace zuvod::advisor {

namespace {

bool whole_number(const json::Value& v) {
  // Unsigned values are compared first, so that a number above INT64_MAX is refused and not taken
  // for one that fits std::int64_t.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return v.is_number_integer();
}

}  // namespace

std::optional<json::Value> read_saved(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  if (json::Reader(&doc->duplicates).duplicates(doc->value)) return std::nullopt;
  const json::Value& v = doc->value;
  auto created = v.find("created_at");
  auto model = v.find("model");
  auto ms = v.find("ms");
  if (created == v.end() || !created->is_string() || model == v.end() || !model->is_string() || ms == v.end() ||
      !whole_number(*ms)) {
    return std::nullopt;
  }
  return std::move(doc->value);
}

std::optional<json::Value> read_asks(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->value.is_array()) return std::nullopt;
  const auto& items = doc->value;
  // One element that is not an object refuses the whole history; an empty array passes.
  if (!std::all_of(items.begin(), items.end(), [](const json::Value& a) { return a.is_object(); })) return std::nullopt;
  return std::move(doc->value);
}

}  // namespace zuvod::advisor
