#include "core/json_check.h"

#include <simdjson.h>

namespace zuvod::json {

struct Checker::Parser {
  simdjson::dom::parser dom;
};

Checker::Checker() : parser_(std::make_unique<Parser>()) {}
Checker::~Checker() = default;
Checker::Checker(Checker&&) noexcept = default;
Checker& Checker::operator=(Checker&&) noexcept = default;

Result<Text> Checker::check(std::string_view text) {
  // simdjson takes what parse takes: one value, strict syntax, valid UTF-8,
  // trailing blanks only. It refuses some texts parse would take (integers
  // beyond 64 bits); those, and every text it refuses, go to parse, which
  // then decides.
  if (!too_deep(text)) {
    simdjson::dom::element root;
    if (parser_->dom.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) return Text{std::string(text)};
  }
  auto doc = parse(text);
  if (!doc) return err(std::move(doc).error());
  return Text{std::string(text)};
}

}  // namespace zuvod::json
