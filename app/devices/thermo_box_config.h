// The thermocouple box's settings as the machine profile stores them, kept
// apart from the box code so that the profile and its readers need no
// serial layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zuvod {

// The box settings, stored as "hb" in the machine profile.
struct HbConfig {
  std::string port{};  // blanks around it are ignored wherever it is used
  std::uint64_t timeout_ms = 800;  // reply wait, used clamped to 200..3000
  bool extra = true;   // also read the second channel set (dt, it)
  bool swap = false;   // bean and environment probes are plugged the other way round

  // "还没有选串口" when the port is blank.
  Status check() const;

  bool operator==(const HbConfig&) const = default;
};

namespace hb {

// Text with Unicode white space removed at both ends; bytes that are not
// UTF-8 become U+FFFD first.
std::string trim(std::string_view raw);
// The config's port with the blanks around it removed.
std::string port_text(const HbConfig& config);
std::chrono::milliseconds reply_timeout(const HbConfig& config);

}  // namespace hb

}  // namespace zuvod

// Every key may be missing (defaults above); all four are always written.
ZUVOD_JSON_CODEC(zuvod::HbConfig);
