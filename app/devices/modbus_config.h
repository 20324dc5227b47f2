// The Modbus source's settings as the machine profile stores them: the
// transport, the link settings and the two channels. Kept apart from the
// links and the device so that the profile needs no serial or TCP layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zuvod {

// The unit of the values an instrument delivers.
enum class TempUnit { c, f };

namespace modbus {

enum class Transport { serial, tcp };
enum class Parity { none, even, odd };
enum class NumberFormat { int16, uint16, float32, float32_swapped, bcd };

struct Channel {
  bool enabled = true;
  std::uint8_t slave = 1;
  std::uint8_t function = 3;
  std::uint16_t reg = 0;  // zero-based, as sent
  NumberFormat format = NumberFormat::int16;
  double divisor = 10;

  bool operator==(const Channel&) const = default;
};

}  // namespace modbus

struct ModbusConfig {
  modbus::Transport transport = modbus::Transport::serial;
  std::string port;  // surrounding white space is ignored
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  modbus::Parity parity = modbus::Parity::none;
  std::uint8_t stop_bits = 1;
  std::string host;  // surrounding white space is ignored
  std::uint16_t tcp_port = 502;
  std::uint64_t timeout_ms = 500;  // used clamped to 100..5000
  TempUnit unit = TempUnit::c;
  modbus::Channel bt{};
  modbus::Channel et{.slave = 2};

  // The first problem with these settings, as the user reads it.
  Status check() const;
  // "host:port" for TCP, the port path for serial.
  std::string address() const;

  bool operator==(const ModbusConfig&) const = default;
};

namespace modbus {

// Text with white space removed at both ends, the ideographic space
// included, as a user may paste it around a path or a host name.
std::string trimmed(std::string_view s);

}  // namespace modbus

}  // namespace zuvod

template <>
struct zuvod::json::EnumNames<zuvod::TempUnit> {
  static constexpr std::string_view type = "TempUnit";
  static constexpr std::array<std::string_view, 2> names{"c", "f"};
};
template <>
struct zuvod::json::EnumNames<zuvod::modbus::Transport> {
  static constexpr std::string_view type = "Transport";
  static constexpr std::array<std::string_view, 2> names{"serial", "tcp"};
};
template <>
struct zuvod::json::EnumNames<zuvod::modbus::Parity> {
  static constexpr std::string_view type = "Parity";
  static constexpr std::array<std::string_view, 3> names{"none", "even", "odd"};
};
template <>
struct zuvod::json::EnumNames<zuvod::modbus::NumberFormat> {
  static constexpr std::string_view type = "NumberFormat";
  static constexpr std::array<std::string_view, 5> names{"int16", "uint16", "float32", "float32_swapped", "bcd"};
};

// Every key may be missing and takes its default; a channel object reads
// its missing keys from the channel defaults (slave 1), so the ET's slave 2
// applies only when the whole "et" key is missing.
ZUVOD_JSON_CODEC(zuvod::modbus::Channel);
ZUVOD_JSON_CODEC(zuvod::ModbusConfig);
