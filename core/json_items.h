// A long JSON array read one element at a time: each element is built as
// parse() builds it (a repeated key keeps its later value) and handed on, so
// the whole array never exists as one value. A stored roast's samples as one
// value cost some ten times their text.
#pragma once

#include <functional>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zuvod::json {

// True when the text's value is an array (its first byte past blanks is '[').
bool holds_array(std::string_view text);
// True when the text's value is an object (its first byte past blanks is '{').
bool holds_object(std::string_view text);

// Hands each element of the array the text holds to `take`, in order. The
// first failure `take` returns ends the reading and is returned; a text
// parse() refuses, or whose value is no array, gives parse()'s refusal or
// "not an array" once the elements before the fault were handed on.
Status for_each_item(std::string_view text, const std::function<Status(Value&&)>& take);

}  // namespace zuvod::json
