#include "core/bean.h"

#include <algorithm>

namespace zuvod {

namespace {

// Only ASCII letters need lowering: the process words looked for are Chinese
// (no case) or plain English, and no other character lower-cases to one of
// their letters as a whole (a dotted capital I keeps its combining dot).
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

bool BeanInfo::is_natural() const {
  static constexpr std::string_view words[] = {"日晒", "natural", "厌氧", "anaerobic", "蜜", "honey"};
  const std::string lowered = lower_ascii(process);
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<BeanInfo> {
  static constexpr std::string_view name = "BeanInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &BeanInfo::name), field("origin", &BeanInfo::origin, Need::Default),
      field("process", &BeanInfo::process, Need::Default), field("variety", &BeanInfo::variety, Need::Default),
      field("altitude", &BeanInfo::altitude, Need::Default), field("density", &BeanInfo::density, Need::Default),
      field("moisture", &BeanInfo::moisture, Need::Default), field("notes", &BeanInfo::notes, Need::Default));
};

template <>
struct Record<FlavorTarget> {
  static constexpr std::string_view name = "FlavorTarget";
  static constexpr auto fields =
      std::make_tuple(field("style", &FlavorTarget::style), field("notes", &FlavorTarget::notes, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::BeanInfo)
ZUVOD_JSON_TEXT_RECORD(zuvod::FlavorTarget)
