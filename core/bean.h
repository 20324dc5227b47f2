// The green coffee as the user described it, and what a roast aims for.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zuvod {

enum class FlavorStyle { bright, balanced, sweet };

struct BeanInfo {
  std::string name;
  std::string origin;
  std::string process;  // in the user's words, e.g. "日晒", "水洗"
  std::string variety;
  std::string altitude;  // as typed, possibly a range; never parsed
  std::optional<double> density;   // g/L
  std::optional<double> moisture;  // percent
  std::string notes;

  // Whether the process names a natural, anaerobic or honey process.
  bool is_natural() const;

  bool operator==(const BeanInfo&) const = default;
};

struct FlavorTarget {
  FlavorStyle style = FlavorStyle::balanced;
  std::string notes;  // the wished-for flavour in the user's words

  bool operator==(const FlavorTarget&) const = default;
};

}  // namespace zuvod

template <>
struct zuvod::json::EnumNames<zuvod::FlavorStyle> {
  static constexpr std::string_view type = "FlavorStyle";
  static constexpr std::array<std::string_view, 3> names{"bright", "balanced", "sweet"};
};
ZUVOD_JSON_CODEC(zuvod::BeanInfo);
ZUVOD_JSON_TEXT_CODEC(zuvod::FlavorTarget);
