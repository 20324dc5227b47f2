// The type names nlohmann's event-driven reader asks of every handler, for
// this layer's handlers that build, follow or hand on a text's values.
#pragma once

#include "core/json.h"

namespace zuvod::json {

struct SaxTypes {
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;
};

}  // namespace zuvod::json
