/*
 * Lists the serial ports for display and looks for the thermocouple box by polling each USB-cable
 * port once. search() takes the filtered, sorted list, keeps the names is_cable_port() accepts and
 * hands them to probe_ports(), which runs read_port() on a detached thread per port and waits for
 * a limited time. The caller passes in the live port, normally from port_in_use(), so that a port
 * already being polled is reported and not opened a second time. Failures end up as text in the
 * probe's message and do not stop the search.
 */
#include "app/devices/ports.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/devices/thermo_box.h"
#include "platform/thread.h"

template <>
struct zuvod::json::Record<zuvod::modbus::PortInfo> {
  static constexpr std::string_view name = "PortInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &modbus::PortInfo::name), field("label", &modbus::PortInfo::label));
};
ZUVOD_JSON_RECORD(zuvod::modbus::PortInfo)

template <>
struct zuvod::json::Record<zuvod::PortProbe> {
  static constexpr std::string_view name = "PortProbe";
  // bt and et are optional because a failed probe and the port in use both carry no temperatures.
  static constexpr auto fields = std::make_tuple(field("port", &PortProbe::port), field("ok", &PortProbe::ok),
                                                 field("bt", &PortProbe::bt, Need::Optional),
                                                 field("et", &PortProbe::et, Need::Optional),
                                                 field("message", &PortProbe::message));
};
ZUVOD_JSON_RECORD(zuvod::PortProbe)

namespace zuvod {
namespace modbus {
namespace {

std::string label_of(const serial::PortEntry& entry) {
  switch (entry.kind) {
    case serial::PortKind::usb: {
      std::string label;
      if (entry.usb && entry.usb->manufacturer) label = *entry.usb->manufacturer;
      // The space goes in only after a manufacturer: "Maker" and "Cable" give "Maker Cable", a
      // product alone gives "Cable", and with neither the label stays empty.
      if (entry.usb && entry.usb->product) label += (label.empty() ? "" : " ") + *entry.usb->product;
      return label;
    }
    case serial::PortKind::bluetooth:
      return "蓝牙";
    case serial::PortKind::pci:
    case serial::PortKind::unknown:
      return "";
  }
  return "";
}

}  // namespace

// The dot in the "/dev/tty." prefix matters: it drops the macOS dial-in names but lets Linux names
// such as /dev/ttyUSB0 through.
std::vector<PortInfo> port_infos(const std::vector<serial::PortEntry>& entries) {
  std::vector<PortInfo> ports;
  for (const auto& entry : entries) {
    // Dial-in names repeat the callout ones; the system's own incoming
    // Bluetooth port is never a roaster.
    if (entry.path.starts_with("/dev/tty.")) continue;
    if (entry.path.find("Bluetooth-Incoming") != std::string::npos) continue;
    ports.push_back(PortInfo{entry.path, label_of(entry)});
  }
  // The order is by bytes, not by number, so COM10 comes before COM3. Equal names keep their
  // listing order.
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
  return ports;
}

std::vector<PortInfo> list_ports(const serial::Roots& roots) {
  auto entries = serial::list_ports(roots);
  // The listing error is dropped here, so callers cannot tell it from a machine without ports, and
  // search() then probes nothing.
  if (!entries) return {};
  return port_infos(*entries);
}

}  // namespace modbus

namespace hb {

bool is_cable_port(std::string_view name) {
  // Only ASCII letters occur in the patterns, and no other letter lower-
  // cases to one of them, so ASCII lower-casing decides the same.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const std::string_view cable : {"usbserial", "wchusbserial", "slab", "usbmodem", "ttyusb", "ttyacm"})
    if (lower.find(cable) != std::string::npos) return true;
  // The length test is needed because all_of is true for an empty range, so a bare "com" would
  // pass. "COM3" is accepted and "COM3x" is not.
  if (lower.size() > 3 && lower.starts_with("com"))
    return std::all_of(lower.begin() + 3, lower.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;
}

Result<Reading> read_port(const std::string& name, const HbConfig& config) {
  // Only the port is replaced in the copy, so each candidate is tried with the same box settings.
  HbConfig one = config;
  one.port = name;
  auto port = TRY(hb::open(one));
  JumpFilter filter;
  std::vector<std::string> raw_lines;
  auto outcome = poll_cycle(port, one, filter, raw_lines);
  // Closed before the outcome is examined, so a failed poll releases the port as well.
  hb::close(std::move(port));
  if (!outcome) return err(std::move(outcome).error());
  // A fresh filter accepts the first bean temperature, so a cycle that
  // did not fail has a reading; this guards the contract all the same.
  if (!*outcome) return err("豆温没有读数");
  return **outcome;
}

namespace {

PortProbe probe_one(const std::string& candidate, const HbConfig& config, std::chrono::milliseconds limit) {
  // The thread may outlive this call, so it shares ownership of the promise and captures candidate
  // and config by value. A late set_value then still has a valid place to write. A future taken
  // from a promise does not block when destroyed, unlike one from std::async, so the timeout
  // return really returns.
  auto promise = std::make_shared<std::promise<Result<Reading>>>();
  auto outcome = promise->get_future();
  if (auto started = threads::start_detached(
          [promise, candidate, config] { promise->set_value(read_port(candidate, config)); });
      !started)
    return PortProbe{candidate, false, std::nullopt, std::nullopt,
                     fmt::format("读串口的线程启动不了：{}", started.error())};
  // The limit covers opening, polling and closing together. The cast cuts fractions off: 6000 ms
  // reads as 6 seconds, 2500 ms as 2.
  if (outcome.wait_for(limit) != std::future_status::ready)
    return PortProbe{candidate, false, std::nullopt, std::nullopt,
                     fmt::format("{} 秒内没有回复", std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  auto result = outcome.get();
  if (!result) return PortProbe{candidate, false, std::nullopt, std::nullopt, std::move(result).error()};
  // An ET of 0 or below is reported as absent, not as a temperature.
  const std::optional<double> et = result->et > 0 ? std::optional<double>(result->et) : std::nullopt;
  return PortProbe{candidate, true, result->bt, et, ""};
}

}  // namespace

// Gives one result per candidate, in the same order. The waits add up: three silent ports at 6 s
// each take about 18 s, so this should not run on a thread that must stay responsive.
std::vector<PortProbe> probe_ports(const std::vector<std::string>& candidates,
                                   const std::optional<std::string>& in_use, const HbConfig& config,
                                   std::chrono::milliseconds limit) {
  std::vector<PortProbe> probes;
  probes.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // The comparison is exact, so in_use must be spelled as in the listing. The entry counts as ok
    // without temperatures, and "in_use" is a marker for the receiver, not a failure text.
    if (in_use && *in_use == candidate)
      probes.push_back(PortProbe{candidate, true, std::nullopt, std::nullopt, "in_use"});
    else
      probes.push_back(probe_one(candidate, config, limit));
  }
  return probes;
}

// The port comes from profile_box, not from the device, so profile_box has to be the settings the
// live box runs on.
std::optional<std::string> port_in_use(const Device* device, const HbConfig& profile_box) {
  if (device == nullptr || device->kind() != "hb") return std::nullopt;
  const auto age = device->reading_age();
  // A device without an age has no live reading. The comparison is strict, so a reading exactly at
  // the limit no longer holds the port, and the negated form treats a NaN age as stale too.
  if (!age || !(*age < static_cast<double>(kFreshFor.count()))) return std::nullopt;
  return port_text(profile_box);
}

std::vector<PortProbe> search(const std::optional<std::string>& in_use, const HbConfig& config,
                              std::chrono::milliseconds limit, const serial::Roots& roots) {
  std::vector<std::string> candidates;
  // The list is already sorted by name, so the probes come back in that order. A port in use that
  // is not a cable port does not appear in the result.
  for (const auto& port : modbus::list_ports(roots))
    if (is_cable_port(port.name)) candidates.push_back(port.name);
  return probe_ports(candidates, in_use, config, limit);
}

}  // namespace hb
}  // namespace zuvod
