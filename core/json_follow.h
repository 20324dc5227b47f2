// Following a JSON text's values in order without building them, for a
// check of their shape that needs no value: json::follow reads the text as
// validate does, with parse's refusals first; Checker::follow (json_check.h)
// hands on the fast parser's reading of a shorter text.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zuvod::json {

// What a check that needs no value built is handed as a text is read: its
// values in order, a string's contents unescaped. Each call answers whether
// to go on; after a false, refusal() says why.
class Follow {
 public:
  enum class Scalar { null, boolean, number, string };

  virtual ~Follow() = default;
  virtual bool scalar(Scalar kind, std::string_view string) = 0;
  virtual bool open(bool object) = 0;
  virtual bool key(std::string_view key) = 0;
  virtual bool close() = 0;
  virtual std::string refusal() const = 0;
};

// The text handed to `follow` as it is read, one pass, the memory that of
// validate: parse's refusal where the text is none of ours, else `follow`'s.
Status follow(std::string_view text, Follow& follow);

}  // namespace zuvod::json
