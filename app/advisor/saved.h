// The stored form of every advisor report: when it was stored, which model
// wrote it and how long the request took, then the report's own fields at
// the same level, in the report's order.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace zuvod::advisor {

struct Stamp {
  std::string created_at;  // UTC RFC 3339, whole seconds, "Z"
  std::string model;
  std::int64_t ms = 0;
};

template <class T>
json::Ordered saved_value(const Stamp& stamp, const T& report) {
  json::Ordered out = json::Ordered::object();
  out["created_at"] = stamp.created_at;
  out["model"] = stamp.model;
  out["ms"] = stamp.ms;
  const json::Ordered fields = json::to_ordered(report);
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

}  // namespace zuvod::advisor
