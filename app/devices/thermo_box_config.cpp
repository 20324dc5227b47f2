/*
 * Maps the box settings to and from JSON and derives from them what the device code uses: a
 * trimmed port name and a bounded reply wait. The stored values stay as written, since the helpers
 * normalize on every call.
 */
#include "app/devices/thermo_box_config.h"
#include "core/unitext.h"

#include <algorithm>

#include <utf8cpp/utf8.h>

template <>
struct zuvod::json::Record<zuvod::HbConfig> {
  static constexpr std::string_view name = "HbConfig";
  static constexpr auto fields = std::make_tuple(field("port", &HbConfig::port, Need::Default),
                                                 field("timeout_ms", &HbConfig::timeout_ms, Need::Default),
                                                 field("extra", &HbConfig::extra, Need::Default),
                                                 field("swap", &HbConfig::swap, Need::Default));
};
ZUVOD_JSON_RECORD(zuvod::HbConfig)

namespace zuvod {
namespace {

// Valid UTF-8: anything that cannot be decoded becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text(bytes);
  if (utf8::is_valid(text.begin(), text.end())) return text;
  return utf8::replace_invalid(text);
}

}  // namespace

Status HbConfig::check() const {
  if (hb::port_text(*this).empty()) return err("还没有选串口");
  return {};
}

namespace hb {

// Bad bytes are replaced before trimming, so callers that step through the result by character get
// valid UTF-8.
std::string trim(std::string_view raw) { return std::string(unitext::trim(lossy_utf8(raw))); }

std::string port_text(const HbConfig& config) { return trim(config.port); }

std::chrono::milliseconds reply_timeout(const HbConfig& config) {
  // 0 becomes 200, 800 stays and 10000 becomes 3000. Clamping while still unsigned keeps a huge
  // stored value from overflowing the signed millisecond count.
  const std::uint64_t ms = std::min<std::uint64_t>(std::max<std::uint64_t>(config.timeout_ms, 200), 3000);
  return std::chrono::milliseconds(ms);
}

}  // namespace hb

}  // namespace zuvod
