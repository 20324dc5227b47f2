/*
 * Picks the row of a fixed table that matches the profile's device name and uses its function
 * pointers to open the device or to describe its settings as text. Both key and open go through
 * kind_of, so they agree on the kind, including the fallback for unknown names. The simulator is
 * built from the roast context and seed, while the other two kinds ignore both and use only the
 * profile.
 */
#include "app/devices/devices.h"

#include <array>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/devices/thermo_box.h"
#include "app/devices/modbus.h"
#include "core/sim.h"

namespace zuvod::devices {
namespace {

// A key is only compared, so settings that cannot be written count as none.
template <class Config>
std::string settings_text(const Config& config) {
  try {
    return json::to_text(config);
  } catch (const std::exception&) {
    return {};
  }
}

std::string box_settings(const MachineProfile& machine) { return settings_text(machine.hb); }
std::string modbus_settings(const MachineProfile& machine) { return settings_text(machine.modbus); }

std::unique_ptr<Device> open_simulator(const MachineProfile& machine, const RoastContext& ctx, std::uint64_t seed) {
  // A context without a positive batch weight falls back to the profile's default.
  const double batch_g = ctx.batch_g > 0 ? ctx.batch_g : machine.default_batch_g;
  std::optional<double> charge_temp;
  if (ctx.plan) charge_temp = ctx.plan->charge_temp;
  return std::make_unique<SimDevice>(batch_g, machine.sim_heat_bias, ctx.density, ctx.moisture, charge_temp, seed);
}

std::unique_ptr<Device> open_box(const MachineProfile& machine, const RoastContext&, std::uint64_t) {
  return HbDevice::start(machine.hb, machine.name);
}

std::unique_ptr<Device> open_modbus(const MachineProfile& machine, const RoastContext&, std::uint64_t) {
  return modbus::ModbusDevice::start(machine.modbus, machine.name);
}

constexpr std::array kKinds{
    Kind{"sim", nullptr, open_simulator},
    Kind{"hb", box_settings, open_box},
    Kind{"modbus", modbus_settings, open_modbus},
};
// Tied to the position of the Modbus row: a row inserted before it would silently change the
// fallback.
constexpr const Kind& kFallback = kKinds[2];

}  // namespace

const Kind& kind_of(std::string_view device) {
  for (const Kind& kind : kKinds)
    if (kind.name == device) return kind;
  return kFallback;
}

std::string key(const MachineProfile& machine) {
  const Kind& kind = kind_of(machine.device);
  if (!kind.settings) return std::string(kind.name);
  // Uses the profile's own device text, not kind.name, so two different unknown names get
  // different keys although both open a Modbus source.
  return fmt::format("{}|{}|{}", machine.device, machine.name, kind.settings(machine));
}

std::unique_ptr<Device> open(const MachineProfile& machine, const RoastContext& ctx, std::uint64_t seed) {
  return kind_of(machine.device).open(machine, ctx, seed);
}

}  // namespace zuvod::devices
