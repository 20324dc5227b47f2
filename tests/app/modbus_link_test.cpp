// test-label: roaster
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <variant>

#include "app/devices/modbus.h"
#include "fixtures/modbus_frames.h"
#include "fixtures/modbus_peers.h"

namespace zuvod::modbus {
namespace {

using namespace zuvod::modbus_testing;
using Bytes = modbus_testing::Bytes;  // byte vectors here, not the core's views
using Outcome = std::variant<Registers, std::string>;

// Folds registers and error text into one comparable value, so a table can expect either, and a
// read that succeeds where it should fail shows up as a plain mismatch.
Outcome outcome(const Result<Registers>& r) {
  if (r.ok()) return r.value();
  return r.error();
}

// Holding registers 2000 and 0xFF38 and input registers 0x4348 0x0000 on
// station 1, holding register 1500 on station 2; other stations are silent.
constexpr const char* kRegisters = R"({"1": {"hr": [2000, 65336], "ir": [17224, 0]}, "2": {"hr": [1500]}})";
// These messages are compared in full, so a change of wording in the link has to be repeated here.
const std::string kIncomplete = "设备的回复不完整";
const std::string kMismatch = "回复来自别的站号或功能码，检查站号设置";
const std::string kBadCrc = "设备回复的校验码不对，检查波特率、校验位和接线";
const std::string kNoRegister = "设备上没有这个寄存器地址";
const std::string kNoAnswer = "设备没有回应";

// Sets only the port and the time-out; everything else stays at the defaults of ModbusConfig.
ModbusConfig serial_config(const std::string& path, std::uint64_t timeout_ms) {
  ModbusConfig c;
  c.port = path;
  c.timeout_ms = timeout_ms;
  return c;
}

ModbusConfig tcp_config(std::uint16_t port, std::uint64_t timeout_ms) {
  ModbusConfig c;
  c.transport = Transport::tcp;
  c.host = "127.0.0.1";
  c.tcp_port = port;
  c.timeout_ms = timeout_ms;
  return c;
}

// Throws because gtest's ASSERT macros work only in functions returning void. GoogleTest reports
// the exception as a failure of the calling test.
std::unique_ptr<Link> open_link(const ModbusConfig& config) {
  auto link = open(config);
  if (!link) throw std::runtime_error(link.error());
  return std::move(link).value();
}

using testing_support::with_crc;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- RTU ----

TEST(RtuLink, ReadsFromARealSlave) {
  PtyPair pty;
  PymodbusSlave slave("rtu", pty.b(), kRegisters);
  // The link holds one end of the pair and the slave the other. Being declared last, the link is
  // destroyed first, while both are still there.
  auto link = open_link(serial_config(pty.a(), 1000));
  struct Case {
    ReadRequest req;
    Outcome expected;
  };
  const Case cases[] = {
      {{1, 3, 0, 1}, Registers{2000}},
      {{1, 3, 0, 2}, Registers{2000, 0xFF38}},
      {{1, 4, 0, 2}, Registers{0x4348, 0}},
      {{2, 3, 0, 1}, Registers{1500}},
      {{1, 3, 100, 1}, kNoRegister},
      {{9, 3, 0, 1}, std::string("站号 9 没有回应。检查接线、站号和串口参数")},
      {{1, 3, 0, 1}, Registers{2000}},  // the line is still usable after a silent station
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(link->read_registers(c.req)), c.expected)
        << "slave " << int(c.req.slave) << " function " << int(c.req.function) << " register " << c.req.reg;
}

// A scripted station: for each request, the pieces it writes back (none: silence).
struct Exchange {
  const char* what;
  ReadRequest req;
  std::vector<Bytes> pieces;
  Outcome expected;
};

TEST(RtuLink, RefusesDamagedAndForeignRepliesAndWaitsForSlowOnes) {
  // A reply with four data bytes, holding the registers 0x1234 and 0xABCD. The case that sends it
  // in pieces cuts it before the byte count and again between the two registers.
  const Bytes good_two = with_crc({1, 3, 4, 0x12, 0x34, 0xAB, 0xCD});
  Bytes damaged_foreign = with_crc({2, 3, 2, 0, 250});
  // Flipping the last checksum byte leaves a frame with two faults, the wrong station and a bad
  // checksum. The expected text shows that the checksum is judged first.
  damaged_foreign.back() ^= 0xFF;
  const Exchange exchanges[] = {
      {"the example reply", {1, 3, 0, 1}, {{0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07}}, Registers{250}},
      {"a reply in pieces",
       {1, 3, 0, 2},
       {{good_two.begin(), good_two.begin() + 2}, {good_two.begin() + 2, good_two.begin() + 5}, {good_two.begin() + 5, good_two.end()}},
       Registers{0x1234, 0xABCD}},
      {"bytes after the frame", {1, 3, 0, 2}, {concat(good_two, {0xEE, 0xEE, 0xEE})}, Registers{0x1234, 0xABCD}},
      {"checksum before address", {1, 3, 0, 1}, {damaged_foreign}, kBadCrc},
      {"another station, good checksum", {1, 3, 0, 1}, {with_crc({2, 3, 2, 0, 250})}, kMismatch},
      {"one register for two asked", {1, 3, 0, 2}, {with_crc({1, 3, 2, 0, 250})}, kMismatch},
      {"exception 6", {1, 3, 0, 1}, {with_crc({1, 0x83, 6})}, std::string("设备拒绝了读取请求（异常码 6）")},
      {"three bytes then silence", {1, 3, 0, 1}, {{1, 3, 2}}, kIncomplete},
      {"silence", {7, 4, 0, 1}, {}, std::string("站号 7 没有回应。检查接线、站号和串口参数")},
  };

  PtyPair pty;
  std::vector<Bytes> requests_seen;
  std::jthread station([&] {
    Fd line = open_pty_end(pty.b());
    for (const auto& e : exchanges) {
      // A read request is eight bytes: station, function, two each for register and count, and two
      // of checksum. Waiting for it keeps the station in step with the link.
      requests_seen.push_back(read_some(line.get(), 8));
      for (const auto& piece : e.pieces) {
        write_bytes(line.get(), piece);
        std::this_thread::sleep_for(10ms);  // let the pieces arrive apart
      }
    }
  });
  // The time-out has to outlast the 10 ms pauses between pieces, yet stay short because the silent
  // and the cut-off reply have to wait for it.
  auto link = open_link(serial_config(pty.a(), 300));
  for (const auto& e : exchanges) EXPECT_EQ(outcome(link->read_registers(e.req)), e.expected) << e.what;
  // The station thread fills requests_seen without a lock, so it must have ended before the vector
  // is read.
  station.join();

  ASSERT_EQ(requests_seen.size(), std::size(exchanges));
  for (std::size_t i = 0; i < std::size(exchanges); ++i)
    EXPECT_EQ(requests_seen[i], rtu_request(exchanges[i].req)) << exchanges[i].what;
  // The loop above compares only with rtu_request; this literal pins the bytes themselves: station
  // 1, function 3, register 0, count 1 and the checksum.
  EXPECT_EQ(requests_seen[0], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

TEST(RtuLink, BytesLeftOnTheLineAreDiscardedBeforeTheNextRequest) {
  // The stray bytes look like the start of a reply carrying 0x07D0, which is 2000. If they stayed
  // on the line, they would join the first two bytes of the real reply into one seven-byte frame,
  // and the read could not give 250.
  PtyPair pty;
  std::promise<void> stray_sent;
  std::jthread station([&] {
    Fd line = open_pty_end(pty.b());
    // The start of some earlier reply, arriving after its request gave up.
    write_bytes(line.get(), {0x01, 0x03, 0x02, 0x07, 0xD0});
    stray_sent.set_value();
    read_some(line.get(), 8);
    write_bytes(line.get(), with_crc({1, 3, 2, 0, 250}));
  });
  auto link = open_link(serial_config(pty.a(), 500));
  // The promise tells only that the station has written the bytes, not that they have reached the
  // link's end, hence the pause that follows.
  stray_sent.get_future().wait();
  std::this_thread::sleep_for(200ms);  // for socat to hand the stray bytes on
  EXPECT_EQ(outcome(link->read_registers({1, 3, 0, 1})), Outcome(Registers{250}));
}

TEST(ModbusOpen, ASerialPortThatCannotBeOpenedIsNamedInTheMessage) {
  PtyPair pty;
  // Keeping the port open here makes the first path fail because it is in use; the second fails
  // because it does not exist.
  auto held = serial::Port::open(pty.a(), serial::Settings{});
  ASSERT_TRUE(held.ok()) << held.error();
  const std::string suffix = "。如果 Artisan 或别的软件正在用它，先把那个软件关掉";
  for (const std::string& path : {pty.a(), std::string("/nonexistent/ttyUSB9")}) {
    // The blanks around the path must not show up in the message, which is compared with the bare
    // path.
    auto link = open(serial_config("  " + path + " ", 500));
    ASSERT_FALSE(link.ok()) << path;
    const std::string& text = link.error();
    const std::string prefix = "打不开串口 " + path + "：";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    ASSERT_GT(text.size(), prefix.size() + suffix.size()) << text;  // the port's own reason sits between
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  }
}

TEST(ModbusOpen, SettingsThatFailTheirCheckOpenNothing) {
  // A port of only spaces counts as none chosen.
  ModbusConfig bad = serial_config("   ", 500);
  auto link = open(bad);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "还没有选串口");
}

// ---- TCP ----

TEST(TcpLink, ReadsFromARealSlave) {
  const std::uint16_t port = free_port();
  PymodbusSlave slave("tcp", std::to_string(port), kRegisters);
  auto link = open_link(tcp_config(port, 300));
  struct Case {
    ReadRequest req;
    Outcome expected;
  };
  // A silent unit gives the general no-answer text here, whereas the serial link names the
  // station. The request after it shows that the connection can still be used.
  const Case cases[] = {
      {{1, 3, 0, 1}, Registers{2000}},
      {{1, 4, 0, 2}, Registers{0x4348, 0}},
      {{2, 3, 0, 1}, Registers{1500}},
      {{1, 3, 100, 1}, kNoRegister},
      {{9, 3, 0, 1}, kNoAnswer},
      {{1, 3, 0, 2}, Registers{2000, 0xFF38}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(link->read_registers(c.req)), c.expected)
        << "unit " << int(c.req.slave) << " function " << int(c.req.function) << " register " << c.req.reg;
}

// Builds a Modbus TCP frame: transaction id, protocol 0, length, unit, then the PDU. The length
// counts the unit byte plus the PDU, so {3, 2, 0, 250} gives 5. Passing a length of 0 or more
// overrides it, which lets a test send a header that does not match what follows.
Bytes tcp_reply(std::uint16_t transaction, std::uint8_t unit, Bytes pdu, int length = -1) {
  const int len = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
  Bytes out{static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction & 0xFF), 0, 0,
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF), unit};
  return concat(out, pdu);
}

std::uint16_t transaction_of(const Bytes& request) {
  // The id is sent high byte first. A request too short to hold one gives 0 instead of an index
  // out of range.
  return request.size() >= 2 ? static_cast<std::uint16_t>(request[0] << 8 | request[1]) : 0;
}

TEST(TcpLink, RefusesForeignAndBrokenFramesWithoutReadingPastThem) {
  // Each answer is built from the transaction id of the request it answers.
  struct Scripted {
    const char* what;
    std::function<Bytes(std::uint16_t)> answer;  // empty bytes: silence
    Outcome expected;
  };
  const ReadRequest req{5, 3, 0, 1};
  // Length 1 covers only the unit byte, and 255 is one more than the unit byte and the largest PDU
  // of 253 bytes together, so the header alone is enough to refuse both. In the short exception,
  // length 2 leaves room for 0x83 but not for its code.
  const Scripted script[] = {
      {"good", [](std::uint16_t t) { return tcp_reply(t, 5, {3, 2, 0, 250}); }, Registers{250}},
      {"other transaction", [](std::uint16_t t) { return tcp_reply(t + 1, 5, {3, 2, 0, 250}); }, kMismatch},
      {"other unit", [](std::uint16_t t) { return tcp_reply(t, 6, {3, 2, 0, 250}); }, kMismatch},
      // Only the seven header bytes come: reading on would end in a time-out instead.
      {"length 1", [](std::uint16_t t) { return tcp_reply(t, 5, {}, 1); }, kIncomplete},
      {"length 255", [](std::uint16_t t) { return tcp_reply(t, 5, {}, 255); }, kIncomplete},
      {"exception without room for a code", [](std::uint16_t t) { return tcp_reply(t, 5, {0x83}, 2); }, kIncomplete},
      {"exception 2", [](std::uint16_t t) { return tcp_reply(t, 5, {0x83, 2}); }, kNoRegister},
      {"silence", [](std::uint16_t) { return Bytes{}; }, kNoAnswer},
      // The reply to the silent request arrives now and is taken for this one's.
      {"a late reply", [](std::uint16_t t) { return tcp_reply(t - 1, 5, {3, 2, 0, 250}); }, kMismatch},
      {"good again", [](std::uint16_t t) { return tcp_reply(t, 5, {3, 2, 0, 251}); }, Registers{251}},
  };

  Listener listener;
  std::vector<std::uint16_t> transactions;
  std::jthread peer([&] {
    Fd conn = listener.accept();
    for (const auto& s : script) {
      // A read request over TCP is twelve bytes: seven of header and five of PDU.
      const Bytes request = read_some(conn.get(), 12);
      transactions.push_back(transaction_of(request));
      write_bytes(conn.get(), s.answer(transaction_of(request)));
    }
    read_some(conn.get(), 1);  // until the client hangs up
  });
  auto link = open_link(tcp_config(listener.port(), 200));
  for (const auto& s : script) EXPECT_EQ(outcome(link->read_registers(req)), s.expected) << s.what;
  // Closing the link is what ends the peer's last read; joining first could leave both sides
  // waiting.
  link.reset();
  peer.join();

  std::vector<std::uint16_t> counted;
  // Refused and unanswered requests use up an id too, so the ten exchanges must show 1 to 10
  // without a gap.
  for (std::uint16_t t = 1; t <= std::size(script); ++t) counted.push_back(t);
  EXPECT_EQ(transactions, counted);  // one new id per request, from 1
}

TEST(TcpLink, APeerThatHangsUpMidReplyBreaksTheConnection) {
  Listener listener;
  std::jthread peer([&] {
    Fd conn = listener.accept();
    const Bytes request = read_some(conn.get(), 12);
    const Bytes reply = tcp_reply(transaction_of(request), 1, {3, 4, 0, 1, 0, 2});
    // Only nine of the thirteen bytes go out: the header, the function and the byte count, but
    // none of the register data.
    write_bytes(conn.get(), Bytes(reply.begin(), reply.begin() + 9));
  });
  auto link = open_link(tcp_config(listener.port(), 2000));
  EXPECT_EQ(outcome(link->read_registers({1, 3, 0, 2})), Outcome(std::string("网络连接断了：failed to fill whole buffer")));
}

TEST(TcpLink, TheTransactionIdWrapsToZero) {
  Listener listener;
  // Starts at 1 so that the final check for 0 cannot pass on a value the peer never set.
  std::uint16_t seen = 1;
  std::jthread peer([&] {
    Fd conn = listener.accept();
    const Bytes request = read_some(conn.get(), 12);
    seen = transaction_of(request);
    write_bytes(conn.get(), tcp_reply(seen, 1, {3, 2, 0, 7}));
    read_some(conn.get(), 1);
  });
  auto address = tcp::resolve_first("127.0.0.1", listener.port());
  ASSERT_TRUE(address.ok());
  auto stream = tcp::Stream::connect(*address, std::chrono::milliseconds(1000));
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream->set_timeouts(std::chrono::milliseconds(2000)));
  // Built by hand from a stream because the constructor takes the last id used. From 65535 the
  // next one wraps to 0 in 16 bits.
  TcpLink link(std::move(stream).value(), 65535);
  EXPECT_EQ(outcome(link.read_registers({1, 3, 0, 1})), Outcome(Registers{7}));
  EXPECT_EQ(link.transaction(), 0);
  link = TcpLink(tcp::Stream());  // hang up so the peer ends
  peer.join();
  EXPECT_EQ(seen, 0);
}

TEST(TcpLink, ConnectNamesTheHostItCouldNotReach) {
  // Nothing listens on this port, so loopback refuses the connection at once. Names under .invalid
  // are reserved and never resolve, which gives the other failure.
  const std::uint16_t closed = free_port();
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string expected;
  };
  const Case cases[] = {
      {"no-such-host.invalid", 502, "找不到网络地址 no-such-host.invalid:502"},
      {"127.0.0.1", closed, "连不上 127.0.0.1:" + std::to_string(closed) + "：Connection refused"},
  };
  for (const auto& c : cases) {
    auto link = TcpLink::connect(c.host, c.port, std::chrono::milliseconds(100));
    ASSERT_FALSE(link.ok()) << c.host;
    EXPECT_EQ(link.error(), c.expected);
  }
}

}  // namespace
}  // namespace zuvod::modbus
