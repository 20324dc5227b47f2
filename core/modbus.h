// Modbus frames: building read requests and checking replies, for RTU and
// TCP. Pure byte work, so it is tested without any port.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace zuvod::modbus {

struct ReadRequest {
  std::uint8_t slave = 1;
  std::uint8_t function = 3;
  std::uint16_t reg = 0;  // zero-based protocol address of the first register
  std::uint16_t count = 1;
};

struct ReplyError {
  enum class Kind { Incomplete, BadCrc, Mismatch, Exception };
  Kind kind;
  std::uint8_t code = 0;  // the device's exception code, for Exception

  // The text shown to the user.
  std::string message() const;
  bool operator==(const ReplyError&) const = default;
};

using Registers = std::vector<std::uint16_t>;
using Bytes = std::span<const std::uint8_t>;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF.
std::uint16_t crc16(Bytes bytes);

// The eight bytes of an RTU read request, CRC low byte first.
std::vector<std::uint8_t> rtu_request(const ReadRequest& req);
// The twelve bytes of a TCP read request (MBAP header and PDU).
std::vector<std::uint8_t> tcp_request(std::uint16_t transaction, const ReadRequest& req);

// How many bytes a complete RTU reply has, once its first three bytes are in;
// 0 while fewer than three bytes are there.
std::size_t rtu_expected_length(Bytes received);

Result<Registers, ReplyError> parse_rtu_reply(const ReadRequest& req, Bytes received);
Result<Registers, ReplyError> parse_tcp_reply(std::uint16_t transaction, const ReadRequest& req, Bytes frame);

// Bytes two at a time, high byte first; a trailing odd byte is ignored.
Registers be_registers(Bytes bytes);

}  // namespace zuvod::modbus
