#include "core/json_check.h"

#include <cmath>

#include "core/simd_parser.h"

namespace zuvod::json {

simdjson::dom::parser bounded_parser() {
  simdjson::dom::parser parser;
  // Refuses what nests deeper than parse allows; the buffers grow per text.
  // Should the bound not take, depth_unchecked makes the readers scan.
  const auto bounded = parser.allocate(4096, kMaxDepth);
  (void)bounded;
  return parser;
}

struct Checker::Parser {
  simdjson::dom::parser dom = bounded_parser();
};

Checker::Checker() : parser_(std::make_unique<Parser>()) {}
Checker::~Checker() = default;
Checker::Checker(Checker&&) noexcept = default;
Checker& Checker::operator=(Checker&&) noexcept = default;

Result<Text> Checker::check(std::string_view text) { return check(std::string(text)); }

Result<Text> Checker::check(std::string&& text) {
  TRY(validate(text));
  return Text{std::move(text)};
}

Status Checker::validate(std::string_view text) {
  // simdjson takes what parse takes: one value, strict syntax, valid UTF-8,
  // trailing blanks only, no deeper than kMaxDepth. It refuses some texts
  // parse would take (integers beyond 64 bits); those, and every text it
  // refuses, go to parse, which then decides.
  simdjson::dom::element root;
  if (parser_->dom.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
      depth_unchecked(parser_->dom, text)) {
    TRY(parse(text));
  }
  return {};
}

namespace {

// Takes what parse()'s builder takes and stops where it stops, building
// nothing; a repeated key is no refusal of a text.
struct Validator {
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t f, const string_t&) { return std::isfinite(f); }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

Status validate(std::string_view text) {
  bool ok = false;
  if (!too_deep(text)) {
    Validator validator;
    try {
      ok = Value::sax_parse(text.begin(), text.end(), &validator, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception&) {
      ok = false;
    }
  }
  if (!ok) TRY(parse(text));
  return {};
}

}  // namespace zuvod::json
