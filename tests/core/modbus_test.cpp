/*
 * Checks the bytes of Modbus read requests and how replies over serial (RTU) and TCP are taken
 * apart. A reply is parsed against the request it answers, and outcome() turns the result into
 * either registers or the message for the user, so one table can hold both. Several rows fix which
 * complaint wins or where a frame counts as incomplete rather than mismatched.
 */
#include "core/modbus.h"

#include <gtest/gtest.h>

#include <variant>

#include "fixtures/modbus_frames.h"

namespace zuvod::modbus {
namespace {

using B = std::vector<std::uint8_t>;

// Cases describe well-formed frames by their payload; the CRC is appended.
using testing_support::with_crc;

// Registers on success, the user text on failure.
std::variant<Registers, std::string> outcome(const Result<Registers, ReplyError>& r) {
  // The two kinds of result stay distinct in the variant, so registers can never compare equal to
  // an error text.
  if (r.ok()) return r.value();
  return r.error().message();
}

TEST(ModbusFrames, RtuRequestsCarryTheirChecksumLowByteFirst) {
  // A request lists unit, function, first register and count. The TCP form carries no checksum but
  // puts the transaction number, a zero protocol id and a length in front; that length is 6, the
  // bytes from the unit onwards.
  EXPECT_EQ(rtu_request({1, 3, 0, 1}), (B{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  EXPECT_EQ(rtu_request({1, 4, 0, 2}), (B{0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB}));
  EXPECT_EQ(tcp_request(0x1234, {9, 4, 0x0102, 2}), (B{0x12, 0x34, 0, 0, 0, 6, 9, 4, 0x01, 0x02, 0, 2}));
}

TEST(ModbusFrames, RtuRepliesAreCheckedInOrder) {
  const ReadRequest one{1, 3, 0, 1};
  const ReadRequest two{1, 3, 0, 2};
  struct Case {
    const char* what;
    ReadRequest req;
    B bytes;
    std::variant<Registers, std::string> expected;
  };
  B bad_crc_other_slave = with_crc({2, 3, 2, 0, 250});
  // Damaging the last byte after the CRC was appended gives a frame with both a wrong checksum and
  // a wrong unit. The checksum message must win, since an address in a damaged frame means
  // nothing.
  bad_crc_other_slave.back() ^= 0xFF;
  // A normal reply holds unit, function, byte count, data and CRC, so 00 FA reads as 250. An
  // exception sets the top bit of the function, making 3 into 0x83, and a code follows. Two
  // registers need a byte count of 4, so an intact reply with 2 is a mismatch.
  const Case cases[] = {
      {"one register", one, {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}, Registers{250}},
      {"bytes after the frame are ignored", one, {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07, 0xAA, 0xBB}, Registers{250}},
      {"two registers", two, with_crc({1, 3, 4, 0x12, 0x34, 0xFF, 0xFE}), Registers{0x1234, 0xFFFE}},
      {"missing register", one, {0x01, 0x83, 0x02, 0xC0, 0xF1}, std::string("设备上没有这个寄存器地址")},
      {"unsupported function", one, with_crc({1, 0x83, 1}), std::string("设备不支持这个功能码（换 3 或 4 试试）")},
      {"other exception", one, with_crc({1, 0x83, 6}), std::string("设备拒绝了读取请求（异常码 6）")},
      {"checksum before address", one, bad_crc_other_slave, std::string("设备回复的校验码不对，检查波特率、校验位和接线")},
      {"other slave", one, with_crc({2, 3, 2, 0, 250}), std::string("回复来自别的站号或功能码，检查站号设置")},
      {"other function", one, with_crc({1, 4, 2, 0, 250}), std::string("回复来自别的站号或功能码，检查站号设置")},
      {"byte count short of the request", two, with_crc({1, 3, 2, 0, 250}), std::string("回复来自别的站号或功能码，检查站号设置")},
      {"too short", one, {1, 3}, std::string("设备的回复不完整")},
      {"cut off", one, {1, 3, 2, 0, 250, 0x38}, std::string("设备的回复不完整")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_rtu_reply(c.req, c.bytes)), c.expected) << c.what;
}

TEST(ModbusFrames, TcpRepliesAreCheckedInOrder) {
  const ReadRequest req{5, 4, 10, 2};
  struct Case {
    const char* what;
    B bytes;
    std::variant<Registers, std::string> expected;
  };
  const std::string mismatch = "回复来自别的站号或功能码，检查站号设置";
  const std::string incomplete = "设备的回复不完整";
  // The length field counts from the unit onwards: 7 covers unit, function, byte count and four
  // data bytes. With length 4 there is room for one data byte, so a byte count of 4 is incomplete;
  // length 5 with a count of 2 is consistent but answers for one register instead of two.
  const Case cases[] = {
      {"good", {0, 7, 0, 0, 0, 7, 5, 4, 4, 0x01, 0x02, 0x03, 0x04}, Registers{0x0102, 0x0304}},
      {"protocol id ignored", {0, 7, 9, 9, 0, 7, 5, 4, 4, 0, 1, 0, 2}, Registers{1, 2}},
      {"other transaction", {0, 8, 0, 0, 0, 7, 5, 4, 4, 0, 1, 0, 2}, mismatch},
      {"other unit", {0, 7, 0, 0, 0, 7, 6, 4, 4, 0, 1, 0, 2}, mismatch},
      {"length 1", {0, 7, 0, 0, 0, 1, 5, 4}, incomplete},
      {"length 255", {0, 7, 0, 0, 0, 255, 5, 4}, incomplete},
      {"exception without code", {0, 7, 0, 0, 0, 2, 5, 0x84}, incomplete},
      {"exception with code 2", {0, 7, 0, 0, 0, 3, 5, 0x84, 2}, std::string("设备上没有这个寄存器地址")},
      {"other function", {0, 7, 0, 0, 0, 7, 5, 3, 4, 0, 1, 0, 2}, mismatch},
      {"byte count past the length", {0, 7, 0, 0, 0, 4, 5, 4, 4, 0}, incomplete},
      {"byte count for one register", {0, 7, 0, 0, 0, 5, 5, 4, 2, 0, 1}, mismatch},
      {"short header", {0, 7, 0, 0, 0}, incomplete},
      {"frame shorter than its length", {0, 7, 0, 0, 0, 7, 5, 4, 4, 0}, incomplete},
  };
  // The 7 is the transaction number the rows carry in their first two bytes.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_tcp_reply(7, req, c.bytes)), c.expected) << c.what;
}

TEST(ModbusFrames, BigEndianRegistersIgnoreAnOddTrailingByte) {
  EXPECT_EQ(be_registers(B{0x12, 0x34, 0xAB}), (Registers{0x1234}));
  // Zero means the length cannot be told yet. An exception frame is 5 bytes with its CRC, and a
  // byte count of 4 gives 3 + 4 + 2 = 9.
  EXPECT_EQ(rtu_expected_length(B{1, 0x83}), 0u);
  EXPECT_EQ(rtu_expected_length(B{1, 0x83, 2}), 5u);
  EXPECT_EQ(rtu_expected_length(B{1, 3, 4}), 9u);
}

}  // namespace
}  // namespace zuvod::modbus
