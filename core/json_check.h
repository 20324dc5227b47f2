// Checking many stored JSON texts quickly: the same refusals as
// json::parse, without building a value. A text the fast check refuses is
// handed to json::parse, so a refusal always carries parse's message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_follow.h"
#include "core/result.h"

namespace zuvod::json {

// Holds its parser's buffers from one text to the next; one per thread.
class Checker {
 public:
  Checker();
  ~Checker();
  Checker(Checker&&) noexcept;
  Checker& operator=(Checker&&) noexcept;

  // The text when it is one JSON value with at most kMaxDepth levels of
  // nesting, finite numbers and nothing after it; else parse's refusal.
  Result<Text> check(std::string_view text);
  // The same, keeping the text given rather than copying it.
  Result<Text> check(std::string&& text);
  // The refusal alone, for a caller that copies the text where it wants it.
  Status validate(std::string_view text);
  // json::follow of the text, from the fast parser's reading when it takes
  // the text: parse's refusal first, then `follow`'s.
  Status follow(std::string_view text, Follow& follow);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace zuvod::json
