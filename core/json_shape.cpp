/*
 * Checks that a JSON text is a list of maps whose known fields have fitting values, without
 * building them. Events arrive in text order: depth_ tells list, element and nested value apart,
 * pending_ carries a known key to its value, and seen_ gathers the fields met in the current
 * element. A mismatch stores its message and answers false.
 */
#include "core/json_shape.h"

#include <fmt/format.h>

#include <algorithm>

namespace zuvod::json {

namespace {

// The depths of a list's parts: the array, its elements, their values.
constexpr std::size_t kList = 1;
constexpr std::size_t kElement = 2;

bool fits(const ShapeField& f, Follow::Scalar kind, std::string_view string) {
  switch (f.kind) {
    case FieldKind::number: return kind == Follow::Scalar::number;
    case FieldKind::number_or_null: return kind == Follow::Scalar::number || kind == Follow::Scalar::null;
    case FieldKind::text: return kind == Follow::Scalar::string;
    case FieldKind::flag: return kind == Follow::Scalar::boolean;
    case FieldKind::name:
      return kind == Follow::Scalar::string && std::find(f.names.begin(), f.names.end(), string) != f.names.end();
  }
  return false;
}

}  // namespace

bool ListShape::refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

bool ListShape::scalar(Scalar kind, std::string_view string) {
  if (depth_ < kList) return refuse("not a sequence");
  if (depth_ == kList) return refuse("an element is not a map");
  if (depth_ > kElement || !pending_) return true;  // inside a value no field reads
  // Taken and cleared at once, so a key's field is checked against one value only.
  const ShapeField& f = *std::exchange(pending_, nullptr);
  if (!fits(f, kind, string)) return refuse(fmt::format("invalid value of field `{}`", f.key));
  return true;
}

bool ListShape::open(bool object) {
  ++depth_;
  if (depth_ == kList) return object ? refuse("not a sequence") : true;
  if (depth_ == kElement) {
    seen_ = 0;
    return object ? true : refuse("an element is not a map");
  }
  // No field kind takes a list or map, so with a known field t, `[{"t":[1]}]` is refused at the
  // inner bracket.
  if (pending_) return refuse(fmt::format("invalid value of field `{}`", pending_->key));
  return true;
}

bool ListShape::key(std::string_view key) {
  if (depth_ != kElement) return true;
  const auto found = std::find_if(fields_.begin(), fields_.end(), [&](const ShapeField& f) { return f.key == key; });
  if (found == fields_.end()) {
    pending_ = nullptr;  // a key no reader knows, as the records leave it
    return true;
  }
  // One bit per position in fields_, the third field's being 4; the shift is defined for positions
  // 0 to 63 only, which bounds the number of fields.
  const std::uint64_t bit = std::uint64_t{1} << (found - fields_.begin());
  if (seen_ & bit) return refuse(fmt::format("duplicate field `{}`", key));
  seen_ |= bit;
  pending_ = &*found;
  return true;
}

bool ListShape::close() {
  // Tested before depth_ drops, while it still gives the level being closed; nested values skip
  // the check.
  if (depth_ == kElement) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !(seen_ & (std::uint64_t{1} << i)))
        return refuse(fmt::format("missing field `{}`", fields_[i].key));
  }
  --depth_;
  return true;
}

}  // namespace zuvod::json
