#include "core/json_check.h"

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

namespace {

// The parsed value handed on in text order; its depth is parse's at most.
bool walk(simdjson::dom::element e, Follow& follow) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY:
      if (!follow.open(false)) return false;
      for (const simdjson::dom::element item : simdjson::dom::array(e))
        if (!walk(item, follow)) return false;
      return follow.close();
    case element_type::OBJECT:
      if (!follow.open(true)) return false;
      for (const auto [key, value] : simdjson::dom::object(e))
        if (!follow.key(key) || !walk(value, follow)) return false;
      return follow.close();
    case element_type::STRING: return follow.scalar(Follow::Scalar::string, std::string_view(e));
    case element_type::BOOL: return follow.scalar(Follow::Scalar::boolean, {});
    case element_type::NULL_VALUE: return follow.scalar(Follow::Scalar::null, {});
    default: return follow.scalar(Follow::Scalar::number, {});
  }
}

}  // namespace

Status Checker::follow(std::string_view text, Follow& follow) {
  simdjson::dom::element root;
  if (parser_->dom.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
      depth_unchecked(parser_->dom, text))
    return json::follow(text, follow);
  if (!walk(root, follow)) return err(follow.refusal());
  return {};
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

}  // namespace zuvod::json
