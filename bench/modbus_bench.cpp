// How fast Modbus replies are checked and turned into temperatures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/devices/modbus.h"
#include "core/modbus.h"

namespace {

using namespace zuvod;
using namespace zuvod::modbus;

// Builds well-formed Modbus replies in memory and times the parsers and the number decoder on
// them, with no device or socket involved. Each frame is made once before the timed loop, so only
// checking and decoding are measured. Request and reply must agree on unit 1, function 3 and
// register count.
std::vector<std::uint8_t> rtu_reply(std::uint16_t count) {
  std::vector<std::uint8_t> frame{1, 3, static_cast<std::uint8_t>(2 * count)};
  for (std::uint16_t i = 0; i < count; ++i) {
    frame.push_back(static_cast<std::uint8_t>(i >> 8));
    frame.push_back(static_cast<std::uint8_t>(i & 0xFF));
  }
  // The checksum covers everything pushed so far, so it must be taken before its own two bytes are
  // appended. Modbus RTU sends it low byte first, unlike the registers.
  const auto crc = crc16(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

std::vector<std::uint8_t> tcp_reply(std::uint16_t count) {
  // Counts the bytes after the length field: unit, function, byte count and data. For 125
  // registers that is 253, and the whole frame is 259 bytes.
  const int length = 3 + 2 * count;
  std::vector<std::uint8_t> frame{0, 7, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
                                  1, 3, static_cast<std::uint8_t>(2 * count)};
  for (std::uint16_t i = 0; i < count; ++i) {
    frame.push_back(static_cast<std::uint8_t>(i >> 8));
    frame.push_back(static_cast<std::uint8_t>(i & 0xFF));
  }
  return frame;
}

// Replies of one, two (a float) and 125 registers (the most one read may ask for).
void BM_ParseRtuReply(benchmark::State& state) {
  const auto count = static_cast<std::uint16_t>(state.range(0));
  const auto frame = rtu_reply(count);
  const ReadRequest req{1, 3, 0, count};
  for (auto _ : state) {
    auto regs = parse_rtu_reply(req, frame);
    benchmark::DoNotOptimize(regs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ParseRtuReply)->Arg(1)->Arg(2)->Arg(125);

void BM_ParseTcpReply(benchmark::State& state) {
  const auto count = static_cast<std::uint16_t>(state.range(0));
  const auto frame = tcp_reply(count);
  const ReadRequest req{1, 3, 0, count};
  for (auto _ : state) {
    // The 7 matches the transaction number in the frame's first two bytes.
    auto regs = parse_tcp_reply(7, req, frame);
    benchmark::DoNotOptimize(regs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ParseTcpReply)->Arg(1)->Arg(2)->Arg(125);

// A reply that fails its checksum: the cost of refusing line noise.
void BM_RefuseDamagedRtuReply(benchmark::State& state) {
  auto frame = rtu_reply(2);
  // Flips every bit of the checksum's high byte, so the mismatch is certain while length and data
  // stay intact.
  frame.back() ^= 0xFF;
  const ReadRequest req{1, 3, 0, 2};
  for (auto _ : state) {
    auto regs = parse_rtu_reply(req, frame);
    benchmark::DoNotOptimize(regs);
  }
}
BENCHMARK(BM_RefuseDamagedRtuReply);

void BM_DecodeValue(benchmark::State& state) {
  const auto format = static_cast<NumberFormat>(state.range(0));
  // High word first, these registers hold the IEEE 754 single 200.0.
  const Registers regs{0x4348, 0x0000};
  for (auto _ : state) {
    auto v = decode_value(regs, format, 10, TempUnit::f);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DecodeValue)->DenseRange(0, 4);

}  // namespace
