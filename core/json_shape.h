// A list of records checked for the shape our writers give it, without
// building it: every element an object with each of the record's fields
// of its kind (its required ones present, none twice). A stored list of
// another shape reads as JSON yet fails every reader of its elements, and
// a page that draws it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"
#include "core/json_follow.h"

namespace zuvod::json {

enum class FieldKind {
  number,          // a number
  number_or_null,  // an optional number: a number or null
  text,            // a string
  flag,            // true or false
  name,            // one of the enumeration's names
};

struct ShapeField {
  std::string_view key;
  FieldKind kind = FieldKind::number;
  bool required = true;
  std::span<const std::string_view> names{};  // FieldKind::name
};

template <class M>
constexpr FieldKind field_kind() {
  if constexpr (std::is_same_v<M, double>) {
    return FieldKind::number;
  } else if constexpr (std::is_same_v<M, std::optional<double>>) {
    return FieldKind::number_or_null;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return FieldKind::text;
  } else if constexpr (std::is_same_v<M, bool>) {
    return FieldKind::flag;
  } else {
    static_assert(is_named_enum<M>::value, "a field kind the shape check does not know");
    return FieldKind::name;
  }
}

template <class T, class M>
constexpr ShapeField shape_field(const Field<T, M>& f) {
  ShapeField out{f.key, field_kind<M>(), f.need == Need::Required, {}};
  if constexpr (is_named_enum<M>::value) out.names = EnumNames<M>::names;
  return out;
}

// The fields of record T as its codec reads them (Record<T> in scope).
template <class T>
constexpr auto shape_fields() {
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>> <= 64, "one bit per field");
  return std::apply([](const auto&... f) { return std::array{shape_field(f)...}; }, Record<T>::fields);
}

// Follows a text that must be an array of such records; one per text.
class ListShape final : public Follow {
 public:
  explicit ListShape(std::span<const ShapeField> fields) : fields_(fields) {}

  bool scalar(Scalar kind, std::string_view string) override;
  bool open(bool object) override;
  bool key(std::string_view key) override;
  bool close() override;
  std::string refusal() const override { return refusal_; }

 private:
  bool refuse(std::string why);

  std::span<const ShapeField> fields_;
  std::size_t depth_ = 0;                // arrays and objects open
  std::uint64_t seen_ = 0;               // the current element's fields met, one bit each
  const ShapeField* pending_ = nullptr;  // the field whose value comes next
  std::string refusal_;
};

}  // namespace zuvod::json

namespace zuvod::session {

// The fields of each element of a roast's stored lists (samples, events,
// control changes) as their readers take them; defined beside the records.
std::span<const json::ShapeField> sample_fields();
std::span<const json::ShapeField> event_fields();
std::span<const json::ShapeField> control_fields();

}  // namespace zuvod::session
