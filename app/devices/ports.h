// The serial ports the settings page chooses from, and the search for the
// thermocouple box over every USB-cable port.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/thermo_box_config.h"
#include "platform/serial.h"
#include "core/device.h"
#include "core/json.h"
#include "core/result.h"

namespace zuvod::modbus {

// One port for the page's choosers.
struct PortInfo {
  std::string name;   // the path
  std::string label;  // USB manufacturer and product, "蓝牙", or empty

  bool operator==(const PortInfo&) const = default;
};

// The entries as the page shows them: callout names only, no incoming
// Bluetooth port, labelled, sorted byte-wise by name.
std::vector<PortInfo> port_infos(const std::vector<serial::PortEntry>& entries);
// The machine's ports (empty when they cannot be listed).
std::vector<PortInfo> list_ports(const serial::Roots& roots = {});

}  // namespace zuvod::modbus

namespace zuvod {

// What probing one port found.
struct PortProbe {
  std::string port;
  bool ok = false;                // a box answered, or the port is the live one
  std::optional<double> bt{};     // °C
  std::optional<double> et{};     // °C, only when above 0
  std::string message;            // "", "in_use" or the failure text

  bool operator==(const PortProbe&) const = default;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::modbus::PortInfo);
ZUVOD_JSON_CODEC(zuvod::PortProbe);

namespace zuvod::hb {

inline constexpr std::chrono::seconds kProbeLimit{6};

// Whether a port name looks like a USB cable (a different test from
// is_bluetooth_port: some names are neither).
bool is_cable_port(std::string_view name);

// Opens `name` with the box settings of `config`, runs one poll and closes.
Result<Reading> read_port(const std::string& name, const HbConfig& config);

// Probes the candidates one after another, each bounded by `limit`; the
// port in use is reported without being touched. A probe that runs over
// goes on alone and closes its port when it ends.
std::vector<PortProbe> probe_ports(const std::vector<std::string>& candidates,
                                   const std::optional<std::string>& in_use, const HbConfig& config,
                                   std::chrono::milliseconds limit);

// The live box's port: the profile's port, trimmed, while the engine's
// device is a box with a reading younger than 7 s.
std::optional<std::string> port_in_use(const Device* device, const HbConfig& profile_box);

// Lists the ports under `roots` and probes every cable port. Bluetooth
// ports are never probed.
std::vector<PortProbe> search(const std::optional<std::string>& in_use, const HbConfig& config,
                              std::chrono::milliseconds limit = kProbeLimit, const serial::Roots& roots = {});

}  // namespace zuvod::hb
