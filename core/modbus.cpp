/*
 * Builds Modbus read requests and turns reply bytes into register values or a ReplyError. Requests
 * are laid out field by field, and RTU ones end with a checksum from crc16(). Each parser first
 * establishes how long the reply must be, then checks that it answers this very request, and
 * finally hands the data bytes to be_registers(). Nothing here waits or keeps state: an Incomplete
 * result lets a caller gather more bytes and parse again from the start.
 */
#include "core/modbus.h"

#include <fmt/format.h>

#include <array>

namespace zuvod::modbus {

namespace {

// Runs the bitwise CRC once for each possible byte, so that crc16() needs one lookup per byte
// instead of eight shifts. Entry 1, for example, comes out as 0xC0C1.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrcTable = make_crc_table();

void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The caller must make sure that at + 1 is inside b; there is no check here.
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

ReplyError error(ReplyError::Kind kind, std::uint8_t code = 0) { return ReplyError{kind, code}; }

}  // namespace

std::string ReplyError::message() const {
  switch (kind) {
    case Kind::Incomplete:
      return "设备的回复不完整";
    case Kind::BadCrc:
      return "设备回复的校验码不对，检查波特率、校验位和接线";
    case Kind::Mismatch:
      return "回复来自别的站号或功能码，检查站号设置";
    case Kind::Exception:
      if (code == 1) return "设备不支持这个功能码（换 3 或 4 试试）";
      if (code == 2) return "设备上没有这个寄存器地址";
      return fmt::format("设备拒绝了读取请求（异常码 {}）", code);
  }
  // Reached only when kind holds a value outside the enumeration.
  return "设备的回复不完整";
}

std::uint16_t crc16(Bytes bytes) {
  std::uint16_t crc = 0xFFFF;
  // The low byte of the running value, mixed with the data byte, picks the table entry, because
  // this CRC is shifted to the right.
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
  return crc;
}

std::vector<std::uint8_t> rtu_request(const ReadRequest& req) {
  std::vector<std::uint8_t> out{req.slave, req.function};
  put_be16(out, req.reg);
  put_be16(out, req.count);
  std::uint16_t crc = crc16(out);
  // The checksum goes low byte first, unlike the register and count fields, so put_be16() can't be
  // used for it.
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

std::vector<std::uint8_t> tcp_request(std::uint16_t transaction, const ReadRequest& req) {
  std::vector<std::uint8_t> out;
  out.reserve(12);
  put_be16(out, transaction);
  put_be16(out, 0);  // protocol id
  // Unit, function, register and count: 1 + 1 + 2 + 2 = 6.
  put_be16(out, 6);  // bytes that follow
  out.push_back(req.slave);
  out.push_back(req.function);
  put_be16(out, req.reg);
  put_be16(out, req.count);
  return out;
}

std::size_t rtu_expected_length(Bytes received) {
  if (received.size() < 3) return 0;
  // An exception reply has five bytes: station, function, code and two of checksum. Otherwise the
  // third byte counts the data bytes: two registers give 4, so 4 + 5 = 9 in all.
  return (received[1] & 0x80) ? 5 : static_cast<std::size_t>(received[2]) + 5;
}

Result<Registers, ReplyError> parse_rtu_reply(const ReadRequest& req, Bytes received) {
  using K = ReplyError::Kind;
  const std::size_t length = rtu_expected_length(received);
  // From here on the indexes up to length - 1 are valid; bytes after length are ignored.
  if (length == 0 || received.size() < length) return err_of(error(K::Incomplete));
  // The checksum goes first, so a damaged reply from another station still reports it.
  const std::uint16_t sent_crc = static_cast<std::uint16_t>(received[length - 2] | (received[length - 1] << 8));
  if (crc16(received.first(length - 2)) != sent_crc) return err_of(error(K::BadCrc));
  if (received[0] != req.slave) return err_of(error(K::Mismatch));
  // A refused request comes back with the top bit of its function set, 3 as 0x83. An exception for
  // another function falls through to Mismatch below.
  if (received[1] == static_cast<std::uint8_t>(req.function + 0x80)) return err_of(error(K::Exception, received[2]));
  if (received[1] != req.function) return err_of(error(K::Mismatch));
  if (received[2] != 2u * req.count) return err_of(error(K::Mismatch));
  return be_registers(received.subspan(3, received[2]));
}

Result<Registers, ReplyError> parse_tcp_reply(std::uint16_t transaction, const ReadRequest& req, Bytes frame) {
  using K = ReplyError::Kind;
  if (frame.size() < 7) return err_of(error(K::Incomplete));
  if (be16(frame, 0) != transaction) return err_of(error(K::Mismatch));
  if (frame[6] != req.slave) return err_of(error(K::Mismatch));
  const std::size_t length = be16(frame, 4);
  // The length field counts from the unit byte on. At least 2 guarantees that frame[7], the
  // function, exists once the size check below has passed.
  if (length < 2 || length > 254) return err_of(error(K::Incomplete));
  if (frame.size() < length + 6) return err_of(error(K::Incomplete));
  if (frame[7] == static_cast<std::uint8_t>(req.function + 0x80)) {
    // With length 2 the frame may end at frame[7], so frame[8] must not be read.
    if (length == 2) return err_of(error(K::Incomplete));
    return err_of(error(K::Exception, frame[8]));
  }
  if (frame[7] != req.function) return err_of(error(K::Mismatch));
  if (length == 2) return err_of(error(K::Incomplete));
  const std::size_t byte_count = frame[8];
  // Unit, function and the count byte take three of the length bytes; the data has to fit into the
  // rest, or subspan() would reach past the frame.
  if (byte_count + 3 > length) return err_of(error(K::Incomplete));
  // One byte holds at most 255, so a request for more than 127 registers can't be matched by any
  // reply.
  if (byte_count != 2u * req.count) return err_of(error(K::Mismatch));
  return be_registers(frame.subspan(9, byte_count));
}

Registers be_registers(Bytes bytes) {
  Registers out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(be16(bytes, i));
  return out;
}

}  // namespace zuvod::modbus
