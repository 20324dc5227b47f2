/*
 * Reads a JSON array event by event and hands each element to a callback once it is complete.
 * for_each_item runs the library's parser over ItemReader, whose depth count routes the events: at
 * depth 1 a scalar is an element by itself, while deeper events feed a builder until the element
 * closes. When the reading stops without a failure from the callback, parse is asked for the
 * refusal.
 */
#include "core/json_items.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/json_sax.h"

namespace zuvod::json {

namespace {

// Passes the events inside each element to a DOM builder of its own and
// hands the element on when it closes; the array itself is never built.
class ItemReader : public SaxTypes {
 public:

  explicit ItemReader(const std::function<Status(Value&&)>& take) : take_(take) {}

  bool null() { return scalar([&](auto& b) { return b.null(); }, Value(nullptr)); }
  bool boolean(bool v) { return scalar([&](auto& b) { return b.boolean(v); }, Value(v)); }
  bool number_integer(number_integer_t v) { return scalar([&](auto& b) { return b.number_integer(v); }, Value(v)); }
  bool number_unsigned(number_unsigned_t v) {
    return scalar([&](auto& b) { return b.number_unsigned(v); }, Value(v));
  }
  bool number_float(number_float_t v, const string_t& s) {
    if (!std::isfinite(v)) return false;
    return scalar([&](auto& b) { return b.number_float(v, s); }, Value(v));
  }
  // The Value argument of scalar is made before scalar looks at the depth, so a nested string goes
  // straight to the builder; moving it first would leave the builder a moved-from string.
  bool string(string_t& v) {
    if (depth_ > 1) return builder_->string(v);
    return scalar([](auto&) { return true; }, Value(std::move(v)));
  }
  bool binary(binary_t&) { return false; }
  // Without a builder the key belongs to the outermost value: `{"a":1}` stops here and ends as
  // "not an array".
  bool key(string_t& k) { return builder_ && builder_->key(k); }
  bool start_object(std::size_t n) {
    return open([&](auto& b) { return b.start_object(n); });
  }
  bool start_array(std::size_t n) {
    return open([&](auto& b) { return b.start_array(n); });
  }
  bool end_object() {
    return close([](auto& b) { return b.end_object(); });
  }
  bool end_array() {
    return close([](auto& b) { return b.end_array(); });
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Set when the text's value turned out to be no array.
  bool not_array = false;
  Status failure;

 private:
  using Builder = nlohmann::detail::json_sax_dom_parser<Value>;

  template <class F>
  bool scalar(F&& to_builder, Value&& v) {
    if (depth_ > 1) return to_builder(*builder_);
    if (depth_ == 0) {
      not_array = true;
      return false;
    }
    return hand_on(std::move(v));
  }

  template <class F>
  bool open(F&& to_builder) {
    if (depth_ == 0) {
      if (!opening_top_) {
        not_array = true;
        return false;
      }
      opening_top_ = false;
      depth_ = 1;
      return true;
    }
    // In `[7,{"a":[1]}]` the map goes from depth 1 to 2 and gets a fresh builder; its inner array,
    // at depth 3, shares it.
    if (depth_ == 1) {
      item_ = Value();
      builder_.emplace(item_, false);
    }
    ++depth_;
    return to_builder(*builder_);
  }

  template <class F>
  bool close(F&& to_builder) {
    --depth_;
    if (depth_ == 0) return true;
    if (!to_builder(*builder_)) return false;
    if (depth_ > 1) return true;
    // The builder writes through a reference to item_, so it goes before item_ is moved.
    builder_.reset();
    return hand_on(std::move(item_));
  }

  bool hand_on(Value&& v) {
    failure = take_(std::move(v));
    return static_cast<bool>(failure);
  }

  const std::function<Status(Value&&)>& take_;
  std::size_t depth_ = 0;
  bool opening_top_ = true;
  Value item_;
  std::optional<Builder> builder_;
};

}  // namespace

namespace {

bool opens_with(std::string_view text, char bracket) {
  const auto at = text.find_first_not_of(" \t\r\n");
  return at != std::string_view::npos && text[at] == bracket;
}

}  // namespace

bool holds_array(std::string_view text) { return opens_with(text, '['); }
bool holds_object(std::string_view text) { return opens_with(text, '{'); }

Status for_each_item(std::string_view text, const std::function<Status(Value&&)>& take) {
  // Asked first, so that a refusal for depth comes before take has seen any element.
  if (too_deep(text)) TRY(parse(text));
  ItemReader reader(take);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (ok) return {};
  // A failure from take comes before parse: the text it stopped may well be valid, and parse would
  // then find nothing to report.
  if (!reader.failure) return reader.failure;
  TRY(parse(text));
  return err("not an array");
}

}  // namespace zuvod::json
