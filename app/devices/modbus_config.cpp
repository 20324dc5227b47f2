/*
 * Checks Modbus settings, cleans their text and maps them to and from JSON. check() and address()
 * both pass host and port through trimmed(), so the text that is judged is the text that is shown,
 * while the stored strings keep their white space. Reading JSON fills a fresh record from the
 * defaults and then replaces the target. It does not call check(), so settings that came from JSON
 * still need that call before use.
 */
#include "app/devices/modbus_config.h"

#include <optional>

#include <fmt/format.h>

namespace zuvod::modbus {
namespace {

// White space as a user may paste it around a path or a host name,
// the ideographic space included.
bool is_space_at(std::string_view s, std::size_t at, std::size_t& width) {
  // In UTF-8 these take two or three bytes each, which is the bound ends_with_space uses when it
  // looks back. A longer entry here would need that bound raised.
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  const char c = s[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
    width = 1;
    return true;
  }
  // substr shortens at the end of s, so a character cut off there compares unequal instead of
  // being read past the end. The index itself must be below s.size(), and width is written only on
  // a match.
  for (auto w : kWide) {
    if (s.substr(at, w.size()) == w) {
      width = w.size();
      return true;
    }
  }
  return false;
}

// Tries the last one, two and three bytes as the start of a space that must reach exactly to the
// end. For "a b", two bytes back is a space of width 1, not 2, so it is refused; without the w ==
// back test the "b" would be cut off. An ideographic space matches at three back.
bool ends_with_space(std::string_view s, std::size_t& width) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t w = 0;
    if (is_space_at(s, s.size() - back, w) && w == back) {
      width = w;
      return true;
    }
  }
  return false;
}

std::optional<std::string> channel_problem(const Channel& ch, std::string_view which) {
  // Slave 0 is the Modbus broadcast address, which gets no reply, and 248 to 255 are reserved, yet
  // the 8-bit field can hold them.
  if (ch.slave < 1 || ch.slave > 247) return fmt::format("{}的站号要在 1 到 247 之间", which);
  if (ch.function != 3 && ch.function != 4) return fmt::format("{}的功能码只能是 3 或 4", which);
  // Written as a negation so that NaN is refused along with zero and negative divisors.
  if (!(ch.divisor > 0)) return fmt::format("{}的除数要大于 0", which);
  return std::nullopt;
}

}  // namespace

// Strips one character per pass, by its own byte width, so mixed runs of ASCII and wide spaces go
// too. Text that is all white space becomes empty, which check() relies on to report a missing
// host or port.
std::string trimmed(std::string_view s) {
  std::size_t width = 0;
  while (!s.empty() && is_space_at(s, 0, width)) s.remove_prefix(width);
  while (!s.empty() && ends_with_space(s, width)) s.remove_suffix(width);
  return std::string(s);
}

}  // namespace zuvod::modbus

namespace zuvod {

Status ModbusConfig::check() const {
  using modbus::Transport;
  // Only the fields of the chosen transport are judged: a blank host passes on serial, and a blank
  // port passes on TCP.
  if (transport == Transport::tcp && modbus::trimmed(host).empty()) return err("还没有填设备的网络地址");
  if (transport == Transport::serial) {
    if (modbus::trimmed(port).empty()) return err("还没有选串口");
    if (baud == 0 || (data_bits != 7 && data_bits != 8) || (stop_bits != 1 && stop_bits != 2))
      return err("串口参数不对：数据位只能是 7 或 8，停止位只能是 1 或 2");
  }
  // ET is polled only after a BT was accepted, so with BT off there would be no reading at all.
  if (!bt.enabled) return err("豆温是必须的，不能关闭");
  if (auto problem = modbus::channel_problem(bt, "豆温")) return err(*problem);
  // A disabled ET is not looked at, so even a divisor of 0 there passes.
  if (et.enabled) {
    if (auto problem = modbus::channel_problem(et, "环境温")) return err(*problem);
  }
  return {};
}

// Does not validate: host " box " with port 502 gives "box:502", and an empty host gives ":502".
std::string ModbusConfig::address() const {
  if (transport == modbus::Transport::tcp) return fmt::format("{}:{}", modbus::trimmed(host), tcp_port);
  return modbus::trimmed(port);
}

}  // namespace zuvod

// ---- JSON ----

template <>
struct zuvod::json::Record<zuvod::modbus::Channel> {
  using C = zuvod::modbus::Channel;
  static constexpr std::string_view name = "Channel";
  // The key is "register" but the member is reg, because register is a reserved word in C++.
  static constexpr auto fields = std::make_tuple(
      field("enabled", &C::enabled, Need::Default), field("slave", &C::slave, Need::Default),
      field("function", &C::function, Need::Default), field("register", &C::reg, Need::Default),
      field("format", &C::format, Need::Default), field("divisor", &C::divisor, Need::Default));
};

template <>
struct zuvod::json::Record<zuvod::ModbusConfig> {
  using M = zuvod::ModbusConfig;
  static constexpr std::string_view name = "ModbusConfig";
  static constexpr auto fields = std::make_tuple(
      field("transport", &M::transport, Need::Default), field("port", &M::port, Need::Default),
      field("baud", &M::baud, Need::Default), field("data_bits", &M::data_bits, Need::Default),
      field("parity", &M::parity, Need::Default), field("stop_bits", &M::stop_bits, Need::Default),
      field("host", &M::host, Need::Default), field("tcp_port", &M::tcp_port, Need::Default),
      field("timeout_ms", &M::timeout_ms, Need::Default), field("unit", &M::unit, Need::Default),
      field("bt", &M::bt, Need::Default), field("et", &M::et, Need::Default));
};

// Both read into fresh defaults rather than into whatever the target held,
// so a given channel object never inherits the ET's slave 2.
void zuvod::json::Codec<zuvod::modbus::Channel>::read(const Value& v, zuvod::modbus::Channel& out, const Reader& r) {
  zuvod::modbus::Channel fresh{};
  read_record(v, fresh, r);
  out = fresh;
}
void zuvod::json::Codec<zuvod::modbus::Channel>::write(const zuvod::modbus::Channel& value, Value& out) {
  write_record(value, out);
}
void zuvod::json::Codec<zuvod::modbus::Channel>::write(const zuvod::modbus::Channel& value, Ordered& out) {
  write_record(value, out);
}

// The nested channel codec replaces the whole channel: {} leaves et.slave at 2, while
// {"et":{"register":5}} gives slave 1.
void zuvod::json::Codec<zuvod::ModbusConfig>::read(const Value& v, zuvod::ModbusConfig& out, const Reader& r) {
  zuvod::ModbusConfig fresh{};
  read_record(v, fresh, r);
  out = std::move(fresh);
}
void zuvod::json::Codec<zuvod::ModbusConfig>::write(const zuvod::ModbusConfig& value, Value& out) {
  write_record(value, out);
}
void zuvod::json::Codec<zuvod::ModbusConfig>::write(const zuvod::ModbusConfig& value, Ordered& out) {
  write_record(value, out);
}
