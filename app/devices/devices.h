// The temperature devices the engine can open, one entry per kind the
// machine profile's `device` names: the simulator, the thermocouple box and
// a Modbus source. A new kind is one more row in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/devices/machine.h"
#include "app/devices/roast_context.h"
#include "core/device.h"

namespace zuvod::devices {

struct Kind {
  std::string_view name;  // as the profile's `device` names it
  // The settings that need a new device when they change, as text; null
  // for a device that owes nothing to the profile's name or settings.
  std::string (*settings)(const MachineProfile& machine);
  // Never fails: a device that cannot reach its hardware says so through
  // its reads.
  std::unique_ptr<Device> (*open)(const MachineProfile& machine, const RoastContext& ctx, std::uint64_t seed);
};

// The kind a profile names; a name that is none of them is a Modbus source.
const Kind& kind_of(std::string_view device);

// Two profiles need the same open device exactly when their keys are equal.
std::string key(const MachineProfile& machine);

// The profile's device, opened for a roast with this context.
std::unique_ptr<Device> open(const MachineProfile& machine, const RoastContext& ctx, std::uint64_t seed);

}  // namespace zuvod::devices
