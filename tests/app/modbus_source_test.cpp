// test-label: roaster
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <variant>

#include "app/devices/modbus.h"
#include "fixtures/modbus_peers.h"

namespace zuvod::modbus {
namespace {

using namespace std::chrono_literals;
using modbus_testing::eventually;

// Expected from a read when there is neither a current reading nor a recorded failure to show.
const std::string kConnecting = "正在连接设备";
const std::string kUndecodable = "寄存器里的值按当前的数据格式解不出来，检查数据格式设置";

// Folds a reading and an error into one string, so a waiting test can compare either outcome with
// plain equality. The g format drops trailing zeros: 200.0 and 150.0 become "200/150".
std::string shown(const Result<Reading>& r) {
  if (!r) return r.error();
  return fmt::format("{:g}/{:g}", r->bt, r->et);
}

// ---- settings ----

TEST(ModbusConfigJson, AnEmptyObjectReadsAsTheDefaultsAndWritesEveryKeyInOrder) {
  auto c = json::from_text<ModbusConfig>("{}");
  ASSERT_TRUE(c.ok()) << c.error();
  // The comparison is on exact text, so reordering members, renaming a key or printing 10.0 as 10
  // fails here. The adjacent raw literals join into one string.
  EXPECT_EQ(json::to_text(*c),
            R"({"transport":"serial","port":"","baud":9600,"data_bits":8,"parity":"none","stop_bits":1,)"
            R"("host":"","tcp_port":502,"timeout_ms":500,"unit":"c",)"
            R"("bt":{"enabled":true,"slave":1,"function":3,"register":0,"format":"int16","divisor":10.0},)"
            R"("et":{"enabled":true,"slave":2,"function":3,"register":0,"format":"int16","divisor":10.0}})");
  // The defaults parse but are not usable: the transport is serial with an empty port, so the
  // check stops there.
  EXPECT_EQ(c->check().error(), "还没有选串口");
}

TEST(ModbusConfigJson, ReadsKeyByKeyAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    std::function<bool(const ModbusConfig&)> holds;  // null: the read must fail
  };
  // An "et" object that leaves out "slave" gets 1, while a config without "et" keeps 2: a partial
  // object is filled from the channel's own defaults, not from the ET defaults. Arrays are read by
  // position and a missing tail takes defaults, but a 13th element is refused because there are 12
  // members. Unknown keys are ignored; repeated keys, null objects and numbers too large for their
  // member are errors.
  const Case cases[] = {
      {R"({"et": {"register": 4}})", [](const ModbusConfig& c) { return c.et.slave == 1 && c.et.reg == 4 && c.et.enabled; }},
      {R"({"et": {}})", [](const ModbusConfig& c) { return c.et.slave == 1; }},
      {R"({"bt": {"slave": 9}})", [](const ModbusConfig& c) { return c.bt.slave == 9 && c.et.slave == 2; }},
      {R"({"transport": {"tcp": null}, "host": "box"})", [](const ModbusConfig& c) { return c.transport == Transport::tcp && c.host == "box"; }},
      {R"(["tcp", "", 19200])", [](const ModbusConfig& c) { return c.transport == Transport::tcp && c.baud == 19200 && c.tcp_port == 502 && c.et.slave == 2; }},
      {R"({"bt": [true, 4, 4, 100, "bcd", 1]})", [](const ModbusConfig& c) { return c.bt.function == 4 && c.bt.slave == 4 && c.bt.reg == 100 && c.bt.format == NumberFormat::bcd && c.bt.divisor == 1; }},
      {R"({"bt": {"divisor": 2.5}, "et": {"divisor": 4}})", [](const ModbusConfig& c) { return c.bt.divisor == 2.5 && c.et.divisor == 4; }},
      {R"({"parity": "odd", "unit": "f", "bt": {"format": "float32_swapped"}})", [](const ModbusConfig& c) { return c.parity == Parity::odd && c.unit == TempUnit::f && c.bt.format == NumberFormat::float32_swapped; }},
      {R"({"colour": "red", "timeout_ms": 60000})", [](const ModbusConfig& c) { return c.timeout_ms == 60000; }},
      {R"(["serial", "", 9600, 8, "none", 1, "", 502, 500, "c", {}, {}, 1])", nullptr},
      {R"({"bt": {"slave": 300}})", nullptr},
      {R"({"baud": -1})", nullptr},
      {R"({"tcp_port": 70000})", nullptr},
      {R"({"bt": {"format": "float64"}})", nullptr},
      {R"({"unit": "C"})", nullptr},
      {R"({"et": null})", nullptr},
      {R"({"port": "a", "port": "b"})", nullptr},
      {R"({"bt": {"slave": 1, "slave": 2}})", nullptr},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<ModbusConfig>(c.text);
    // An empty std::function tests false, so the null entries end here and never reach the
    // dereference of a failed result below.
    if (!c.holds) {
      EXPECT_FALSE(read.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_TRUE(c.holds(*read)) << c.text;
  }
  // The table shows just that a repeated key fails; this also fixes the wording of the error.
  EXPECT_EQ(json::from_text<ModbusConfig>(R"({"port": "a", "port": "b"})").error(), "duplicate field `port`");
}

TEST(ModbusConfigJson, WhatIsWrittenReadsBackTheSame) {
  // The top-level members here differ from their defaults, and each channel member differs in at
  // least one of the two channels. A member lost in writing or reading would come back as its
  // default and break the equality. The divisors 0.5 and 100 are exact in binary, so comparing
  // doubles directly is sound.
  ModbusConfig c;
  c.transport = Transport::tcp;
  c.port = "/dev/ttyUSB1";
  c.baud = 19200;
  c.data_bits = 7;
  c.parity = Parity::even;
  c.stop_bits = 2;
  c.host = "10.0.0.7";
  c.tcp_port = 1502;
  c.timeout_ms = 1200;
  c.unit = TempUnit::f;
  c.bt = Channel{true, 3, 4, 512, NumberFormat::float32, 0.5};
  c.et = Channel{false, 17, 3, 65535, NumberFormat::uint16, 100};
  auto back = json::from_text<ModbusConfig>(json::to_text(c));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ModbusConfigCheck, ReportsTheFirstProblemInOrder) {
  // Starts from a config that passes, the defaults plus a port, and applies one change, so a
  // reported problem comes from that change.
  auto with = [](std::function<void(ModbusConfig&)> change) {
    ModbusConfig c;
    c.port = "/dev/ttyUSB0";
    change(c);
    return c;
  };
  auto tcp = [](ModbusConfig& c) {
    c.transport = Transport::tcp;
    c.host = "10.0.0.7";
  };
  struct Case {
    const char* what;
    ModbusConfig config;
    std::string problem;  // empty: passes
  };
  const std::string serial_params = "串口参数不对：数据位只能是 7 或 8，停止位只能是 1 或 2";
  // Several rows carry two problems to fix the order of the checks. A blank port with baud 0
  // reports the port, slave 0 with function 6 reports the slave, function 6 with divisor 0 reports
  // the function, and a bad BT divisor wins over a bad ET slave. The NaN row matters because NaN
  // <= 0 is false: the divisor has to be tested as "greater than 0", not as "not below". Blank
  // hosts include the wide space U+3000.
  const Case cases[] = {
      {"defaults with a port", with([](ModbusConfig&) {}), ""},
      {"tcp without a host", with([](ModbusConfig& c) { c.transport = Transport::tcp; c.host = " \t"; }), "还没有填设备的网络地址"},
      {"tcp host of wide spaces", with([](ModbusConfig& c) { c.transport = Transport::tcp; c.host = "\u3000 "; }), "还没有填设备的网络地址"},
      {"tcp ignores serial members", with([&](ModbusConfig& c) { tcp(c); c.port = ""; c.baud = 0; c.data_bits = 9; }), ""},
      {"serial without a port", with([](ModbusConfig& c) { c.port = "  "; c.baud = 0; }), "还没有选串口"},
      {"baud 0", with([](ModbusConfig& c) { c.baud = 0; }), serial_params},
      {"data bits 9", with([](ModbusConfig& c) { c.data_bits = 9; }), serial_params},
      {"stop bits 3", with([](ModbusConfig& c) { c.stop_bits = 3; }), serial_params},
      {"7 data bits, 2 stop bits", with([](ModbusConfig& c) { c.data_bits = 7; c.stop_bits = 2; }), ""},
      {"bt off", with([](ModbusConfig& c) { c.bt.enabled = false; c.bt.slave = 0; }), "豆温是必须的，不能关闭"},
      {"bt slave 0", with([](ModbusConfig& c) { c.bt.slave = 0; c.bt.function = 6; }), "豆温的站号要在 1 到 247 之间"},
      {"bt slave 248", with([](ModbusConfig& c) { c.bt.slave = 248; }), "豆温的站号要在 1 到 247 之间"},
      {"bt slave 247", with([](ModbusConfig& c) { c.bt.slave = 247; }), ""},
      {"bt function 6", with([](ModbusConfig& c) { c.bt.function = 6; c.bt.divisor = 0; }), "豆温的功能码只能是 3 或 4"},
      {"bt divisor 0", with([](ModbusConfig& c) { c.bt.divisor = 0; }), "豆温的除数要大于 0"},
      {"bt divisor negative", with([](ModbusConfig& c) { c.bt.divisor = -10; }), "豆温的除数要大于 0"},
      {"bt divisor NaN", with([](ModbusConfig& c) { c.bt.divisor = std::nan(""); }), "豆温的除数要大于 0"},
      {"et slave 0", with([](ModbusConfig& c) { c.et.slave = 0; }), "环境温的站号要在 1 到 247 之间"},
      {"et function 16", with([](ModbusConfig& c) { c.et.function = 16; }), "环境温的功能码只能是 3 或 4"},
      {"et divisor 0", with([](ModbusConfig& c) { c.et.divisor = 0; }), "环境温的除数要大于 0"},
      {"et off is not examined", with([](ModbusConfig& c) { c.et = Channel{false, 0, 99, 0, NumberFormat::int16, -1}; }), ""},
      {"bt before et", with([](ModbusConfig& c) { c.et.slave = 0; c.bt.divisor = 0; }), "豆温的除数要大于 0"},
  };
  for (const auto& c : cases) {
    const Status s = c.config.check();
    // An empty string stands for a pass, so error() is called only on a failed status.
    EXPECT_EQ(s.ok() ? std::string() : s.error(), c.problem) << c.what;
  }
}

// The address is what the device name is built from. Surrounding blanks, including a newline, are
// dropped; serial gives the port alone and TCP appends the port number.
TEST(ModbusConfigAddress, NamesTheTrimmedPortOrHost) {
  ModbusConfig serial;
  serial.port = " /dev/ttyUSB0\n";
  EXPECT_EQ(serial.address(), "/dev/ttyUSB0");
  ModbusConfig tcp;
  tcp.transport = Transport::tcp;
  tcp.host = "  10.0.0.7 ";
  tcp.tcp_port = 1502;
  EXPECT_EQ(tcp.address(), "10.0.0.7:1502");
}

// Timeouts are clamped to 100 to 5000 ms. The UINT64_MAX case needs the clamp to come before the
// conversion to a signed duration, since the converted value would be negative and land on the
// lower bound instead.
TEST(ModbusTiming, TimeOutsAreHeldInRangeAndGapsFollowTheRate) {
  EXPECT_EQ(reply_timeout(50), 100ms);
  EXPECT_EQ(reply_timeout(0), 100ms);
  EXPECT_EQ(reply_timeout(500), 500ms);
  EXPECT_EQ(reply_timeout(60000), 5000ms);
  EXPECT_EQ(reply_timeout(UINT64_MAX), 5000ms);
  struct Case {
    std::uint32_t baud;
    double seconds;
  };
  // The gap is 38.5 bit times, about 4.01 ms at 9600 baud. At 115200 that would be 0.33 ms, but 2
  // ms is expected. Rates below 1200 count as 1200, about 32 ms, which also keeps baud 0 from
  // dividing by zero.
  const Case cases[] = {{9600, 38.5 / 9600}, {19200, 38.5 / 19200}, {115200, 0.002}, {1200, 38.5 / 1200}, {300, 38.5 / 1200}, {0, 38.5 / 1200}};
  for (const auto& c : cases)
    EXPECT_NEAR(std::chrono::duration<double>(silent_gap(c.baud)).count(), c.seconds, 1e-9) << c.baud;
}

// ---- decoding ----

TEST(ModbusDecode, RegistersBecomeDegreesCelsius) {
  using F = NumberFormat;
  struct Case {
    const char* what;
    Registers regs;
    F format;
    double divisor;
    TempUnit unit;
    std::optional<double> expected;  // none: undecodable
  };
  const auto c_ = TempUnit::c;
  // 0xFF38 is 65336 unsigned and -200 as int16, hence 6533.6 and -20.0 after dividing by 10. BCD
  // reads hex digits as decimal ones, so 0x1234 is 1234 and the A in 0x12A4 is refused. The
  // divisor applies before the unit: 4120 / 10 = 412 °F, about 211.1 °C. Finiteness must be
  // checked after the division too, because the largest float over 1e-300 exceeds the range of a
  // double.
  const Case cases[] = {
      {"int16 negative", {0xFF38}, F::int16, 10, c_, -20.0},
      {"uint16 of the same bits", {0xFF38}, F::uint16, 10, c_, 6533.6},
      {"float32, high word first", {0x4348, 0x0000}, F::float32, 1, c_, 200.0},
      {"float32 swapped", {0x0000, 0x4348}, F::float32_swapped, 1, c_, 200.0},
      {"float32 divided", {0x4348, 0x0000}, F::float32, 10, c_, 20.0},
      {"bcd", {0x1234}, F::bcd, 10, c_, 123.4},
      {"bcd at its top", {0x9999}, F::bcd, 1, c_, 9999.0},
      {"bcd with a digit above 9", {0x12A4}, F::bcd, 10, c_, std::nullopt},
      {"fahrenheit after the divisor", {4120}, F::int16, 10, TempUnit::f, (412.0 - 32) / 1.8},
      {"zero divisor divides by one", {250}, F::int16, 0, c_, 250.0},
      {"extra words are ignored", {2000, 0xFFFF}, F::int16, 10, c_, 200.0},
      {"float32 NaN", {0x7FC0, 0x0000}, F::float32, 1, c_, std::nullopt},
      {"float32 infinity", {0x7F80, 0x0000}, F::float32, 1, c_, std::nullopt},
      {"float32 minus infinity, swapped", {0x0000, 0xFF80}, F::float32_swapped, 1, c_, std::nullopt},
      {"a finite float overflowing the divisor", {0x7F7F, 0xFFFF}, F::float32, 1e-300, c_, std::nullopt},
      {"float32 from one word", {0x4348}, F::float32, 1, c_, std::nullopt},
      {"no words", {}, F::int16, 10, c_, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = decode_value(c.regs, c.format, c.divisor, c.unit);
    if (!c.expected) {
      ASSERT_FALSE(v.ok()) << c.what << " gave " << v.value();
      EXPECT_EQ(v.error(), kUndecodable) << c.what;
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.what << ": " << v.error();
    EXPECT_NEAR(*v, *c.expected, 1e-9) << c.what;
  }
}

// A link whose stations hold whatever the test puts there.
class FakeLink final : public Link {
 public:
  // Holds results rather than plain registers, so a station can also be set up to fail with a
  // given message.
  std::map<std::uint8_t, Result<Registers>> stations;  // by slave
  // In call order, including requests that fail, so tests can count how often the link was asked.
  std::vector<ReadRequest> requests;

  Result<Registers> read_registers(const ReadRequest& req) override {
    requests.push_back(req);
    auto it = stations.find(req.slave);
    if (it == stations.end()) return err(fmt::format("站号 {} 没有回应。检查接线、站号和串口参数", req.slave));
    // The stored words are returned whatever count was asked for, so a one-word format may receive
    // two.
    return it->second;
  }
};

TEST(ModbusDecode, AsksForOneWordOrTwoAsTheFormatNeeds) {
  FakeLink link;
  link.stations.emplace(3, Registers{0x4348, 0x0000});
  auto v = decode_register(link, Channel{true, 3, 4, 17, NumberFormat::float32, 1}, TempUnit::c);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 200.0);
  // The same two stored words are read as BCD: the first, 0x4348, gives 4348 and the second is
  // ignored.
  v = decode_register(link, Channel{true, 3, 3, 9, NumberFormat::bcd, 1}, TempUnit::c);
  EXPECT_EQ(v.value(), 4348.0);
  // Must stop the test on a mismatch, since the lines below index into the vector.
  ASSERT_EQ(link.requests.size(), 2u);
  EXPECT_EQ(link.requests[0].function, 4);
  EXPECT_EQ(link.requests[0].reg, 17);
  EXPECT_EQ(link.requests[0].count, 2);
  EXPECT_EQ(link.requests[1].function, 3);
  EXPECT_EQ(link.requests[1].count, 1);
  v = decode_register(link, Channel{true, 8, 3, 0, NumberFormat::int16, 10}, TempUnit::c);
  EXPECT_EQ(v.error(), "站号 8 没有回应。检查接线、站号和串口参数");  // a link failure passes unchanged
}

// ---- polling ----

// One poll's input: a BT value in °C (served as int16 tenths), or a link
// failure; the same for ET (std::nullopt: ET fails to read).
using Value = std::variant<double, std::string>;

// Rounds before narrowing, so a product just under a whole number of tenths is not cut down.
// Negative values pass through int16 to get two's complement: -40.0 becomes -400, sent as 0xFE70.
// The default divisor of 10 turns the tenths back into degrees.
Result<Registers> served(const Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return err(*text);
  return Registers{static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::get<double>(v) * 10)))};
}

std::string described(const PollOutcome& o) {
  switch (o.kind) {
    case PollOutcome::Kind::NewReading:
      return fmt::format("new {:g}/{:g}", o.reading.bt, o.reading.et);
    case PollOutcome::Kind::Skip:
      // A skip that renews extends the life of the last reading and one that does not lets it age,
      // so the two get different texts.
      return o.renews ? "skip, still current" : "skip";
    case PollOutcome::Kind::Failed:
      return o.message;
  }
  // Reached only if the enum holds a value outside the listed kinds.
  return "?";
}

// Each case feeds a series of values through one filter. Two thresholds appear: a step of more
// than 25 from the accepted value is held until the next value agrees with it, and values such as
// 500 or -41 are rejected as implausible.
TEST(ModbusPoll, FiltersSpikesJumpsAndImplausibleValues) {
  struct Step {
    Value bt;
    Value et;
    std::string expected;
  };
  struct Case {
    const char* what;
    bool et_enabled;
    std::vector<Step> steps;
  };
  const std::string nothing = "站号 2 没有回应。检查接线、站号和串口参数";
  const std::string far500 = "豆温探头读到 500.0°C，不像温度。检查热电偶有没有松，或者寄存器设置对不对";
  const std::string held = "skip, still current";
  // In the jumping case 260 is 60 away from 200, so it is held and renews. 300 and 340 are each 40
  // from the value held before them, so they are skipped without renewing. 360 is within 25 of 340
  // and is accepted, after which 410 can be held and renew again. Accepting a value also drops the
  // held one: after 200, 260, 201 the value 262 is a new jump, although it is close to 260.
  const Case cases[] = {
      {"steady", false, {{200.0, 0.0, "new 200/0"}, {201.0, 0.0, "new 201/0"}}},
      {"a jump is taken on the second agreeing value",
       false,
       {{200.0, 0.0, "new 200/0"}, {201.0, 0.0, "new 201/0"}, {260.0, 0.0, held}, {261.0, 0.0, "new 261/0"}}},
      {"exactly 25 is no jump", false, {{200.0, 0.0, "new 200/0"}, {225.0, 0.0, "new 225/0"}}},
      {"a lone spike is dropped", false, {{200.0, 0.0, "new 200/0"}, {260.0, 0.0, held}, {201.0, 0.0, "new 201/0"}, {262.0, 0.0, held}}},
      {"an alternating spike never gets through",
       false,
       {{200.0, 0.0, "new 200/0"}, {300.0, 0.0, held}, {200.0, 0.0, "new 200/0"}, {300.0, 0.0, held}, {200.0, 0.0, "new 200/0"}}},
      {"a source that keeps jumping renews the reading once only",
       false,
       {{200.0, 0.0, "new 200/0"}, {260.0, 0.0, held}, {300.0, 0.0, "skip"}, {340.0, 0.0, "skip"}, {360.0, 0.0, "new 360/0"}, {410.0, 0.0, held}}},
      {"implausible values fail from the third in a row",
       false,
       {{500.0, 0.0, held}, {500.0, 0.0, held}, {500.0, 0.0, far500}, {500.0, 0.0, far500}}},
      {"an accepted value resets the count",
       false,
       {{200.0, 0.0, "new 200/0"}, {500.0, 0.0, held}, {500.0, 0.0, held}, {201.0, 0.0, "new 201/0"}, {500.0, 0.0, held}}},
      {"a held jump does not reset the count",
       false,
       {{200.0, 0.0, "new 200/0"}, {500.0, 0.0, held}, {260.0, 0.0, held}, {500.0, 0.0, held}, {500.0, 0.0, far500}}},
      {"the plausible range is inclusive",
       false,
       {{-40.0, 0.0, "new -40/0"}, {-41.0, 0.0, held}, {-30.0, 0.0, "new -30/0"}}},
      {"the first value needs no agreement", false, {{450.0, 0.0, "new 450/0"}}},
      {"a failed BT read", false, {{std::string("设备没有回应"), 0.0, "豆温：设备没有回应"}}},
      {"ET follows its own filter and keeps its last value",
       true,
       {{200.0, 150.0, "new 200/150"},
        {201.0, nothing, "new 201/150"},
        {202.0, 600.0, "new 202/150"},
        {203.0, 220.0, "new 203/150"},
        {204.0, 221.0, "new 204/221"},
        {205.0, 222.0, "new 205/222"}}},
      {"ET is 0 until one is accepted", true, {{200.0, -50.0, "new 200/0"}, {201.0, 100.0, "new 201/100"}}},
      {"ET is not read while BT is held",
       true,
       {{200.0, 150.0, "new 200/150"}, {260.0, 300.0, held}, {201.0, 151.0, "new 201/151"}}},
  };
  for (const auto& c : cases) {
    ModbusConfig config;
    config.port = "/dev/ttyUSB0";
    config.et.enabled = c.et_enabled;
    // Lives for the whole case, because the held jump, the implausible count and the last ET value
    // carry over from step to step.
    PollFilter filter;
    FakeLink link;
    int step = 0;
    for (const auto& s : c.steps) {
      // Emplace would leave the previous step's value in place, since the key already exists after
      // the first step.
      link.stations.insert_or_assign(1, served(s.bt));
      link.stations.insert_or_assign(2, served(s.et));
      link.requests.clear();
      const PollOutcome o = poll(link, config, filter);
      EXPECT_EQ(described(o), s.expected) << c.what << ", step " << step;
      // ET is requested only once BT has been accepted. A held or failed BT therefore costs one
      // request, and the ET value waiting at that moment cannot touch the ET filter.
      const bool et_read = o.kind == PollOutcome::Kind::NewReading && c.et_enabled;
      EXPECT_EQ(link.requests.size(), et_read ? 2u : 1u) << c.what << ", step " << step;
      ++step;
    }
  }
}

// ---- freshness ----

// Polls at given times on an injected clock, each followed by a read at
// that time; a step without a value only reads.
TEST(ModbusFreshness, ReadingsAgeOutUnlessRenewedAndThenShowTheLastFailure) {
  struct Step {
    double at;                   // seconds
    std::optional<Value> value;  // BT for the poll at `at`, if any
    std::string read;            // what the device's read gives right after
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::string silent = "站号 1 没有回应。检查接线、站号和串口参数";
  const std::string silent_bt = "豆温：" + silent;
  const std::string far500 = "豆温探头读到 500.0°C，不像温度。检查热电偶有没有松，或者寄存器设置对不对";
  // Polls run from 0 to 9.5 s, with 200 accepted on even steps and 300 held on odd ones. The last
  // poll is a held 300 at 9.5 s, which renews the reading until 12.5 s; without that, the 200
  // accepted at 9.0 s would expire at 12.0 s.
  std::vector<Step> alternating;
  for (int i = 0; i < 20; ++i) alternating.push_back({i * 0.5, i % 2 ? 300.0 : 200.0, "200/0"});
  alternating.push_back({12.5, std::nullopt, "200/0"});
  alternating.push_back({12.501, std::nullopt, kConnecting});
  // A reading stays current for 3 s from its last renewal, boundary included. In the jumping case
  // the hold at 0.5 s renews once, so the reading lasts to 3.5 s despite the later polls. In the
  // implausible case the second 500, at 1.0 s, is the last to renew, so the failure recorded at
  // 1.5 s stays hidden until after 4.0 s. In the last case the skip at 4.0 s wipes the failure,
  // but the reading from 0 s is already too old to return.
  const Case cases[] = {
      {"nothing known yet", {{0, std::nullopt, kConnecting}, {0.5, 260.0, "260/0"}}},
      {"a reading is current for 3 s exactly",
       {{0, 200.0, "200/0"}, {3.0, std::nullopt, "200/0"}, {3.001, std::nullopt, kConnecting}}},
      {"a failure shows once the reading is stale",
       {{0, 200.0, "200/0"}, {0.5, silent, "200/0"}, {3.0, std::nullopt, "200/0"}, {3.001, std::nullopt, silent_bt}}},
      {"a held jump renews the reading",
       {{0, 200.0, "200/0"}, {2.5, 260.0, "200/0"}, {5.5, std::nullopt, "200/0"}, {5.501, std::nullopt, kConnecting}}},
      {"a source that keeps jumping ages out",
       {{0, 200.0, "200/0"},
        {0.5, 260.0, "200/0"},
        {1.0, 300.0, "200/0"},
        {1.5, 340.0, "200/0"},
        {2.0, 380.0, "200/0"},
        {3.0, 420.0, "200/0"},
        {3.5, 300.0, "200/0"},
        {3.501, std::nullopt, kConnecting},
        {4.0, 310.0, "310/0"}}},
      {"an alternating spike stays live", alternating},
      {"implausible values keep the reading until they fail",
       {{0, 200.0, "200/0"},
        {0.5, 500.0, "200/0"},
        {1.0, 500.0, "200/0"},
        {1.5, 500.0, "200/0"},
        {4.0, std::nullopt, "200/0"},
        {4.001, std::nullopt, far500}}},
      {"a new reading clears the failure",
       {{0, silent, silent_bt}, {0.5, 200.0, "200/0"}, {3.501, std::nullopt, kConnecting}}},
      {"a skip clears the failure but does not bring a stale reading back",
       {{0, 200.0, "200/0"}, {3.5, silent, silent_bt}, {4.0, 500.0, kConnecting}, {4.5, 260.0, kConnecting}}},
  };
  for (const auto& c : cases) {
    ModbusConfig config;
    config.port = "/dev/ttyUSB0";
    config.et.enabled = false;
    PollFilter filter;
    FakeLink link;
    Shared shared;
    // Time is a plain value counted from the clock's epoch, so ages of several seconds are tested
    // without sleeping.
    const TimePoint start{};
    for (const auto& s : c.steps) {
      const TimePoint now = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s.at));
      if (s.value) {
        link.stations.insert_or_assign(1, served(*s.value));
        // Recorded before the read below at the same instant, so each step sees the effect of its
        // own poll.
        shared.record(poll(link, config, filter), now);
      }
      EXPECT_EQ(shown(shared.current(now)), s.read) << c.what << ", at " << s.at << " s";
    }
  }
}

// ---- the device and its thread ----

// What the fake opener and its links report back to the test.
struct Probe {
  // Guards open_allowed and open_failure. The counters are atomic because tests read them without
  // the lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool open_allowed = false;
  std::optional<std::string> open_failure;
  std::atomic<int> opens{0};
  // Goes up when a link is built and down when it is destroyed, so 0 after a successful open means
  // the device has closed its link.
  std::atomic<int> links_alive{0};
};

class ProbedLink final : public Link {
 public:
  // Counts through probe_, because the parameter has already been moved from and is null in the
  // body.
  explicit ProbedLink(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) { ++probe_->links_alive; }
  ~ProbedLink() override { --probe_->links_alive; }
  Result<Registers> read_registers(const ReadRequest& req) override {
    // Register values in tenths: slave 1, the default BT slave, gives 200 and the other one 150.
    return Registers{static_cast<std::uint16_t>(req.slave == 1 ? 2000 : 1500)};
  }

 private:
  std::shared_ptr<Probe> probe_;
};

Environment probed(const std::shared_ptr<Probe>& probe) {
  Environment env;
  // The lambda copies the shared pointer, and each link holds another copy. A use count of 1 in a
  // test therefore proves that the device and its thread have let go of both.
  env.open = [probe](const ModbusConfig&) -> Result<std::unique_ptr<Link>> {
    std::unique_lock lock(probe->mutex);
    // Blocks the device's thread without a time limit until allow_open runs. The predicate covers
    // spurious wake-ups and the case where permission came before the wait began.
    probe->changed.wait(lock, [&] { return probe->open_allowed; });
    ++probe->opens;
    if (probe->open_failure) return err(*probe->open_failure);
    return std::unique_ptr<Link>(std::make_unique<ProbedLink>(probe));
  };
  return env;
}

// Sets both members under one lock, so the opener cannot see permission without the matching
// outcome. Permission is not withdrawn afterwards, so later attempts go straight through.
void allow_open(Probe& probe, std::optional<std::string> failure) {
  std::lock_guard lock(probe.mutex);
  probe.open_allowed = true;
  probe.open_failure = std::move(failure);
  probe.changed.notify_all();
}

ModbusConfig serial_config() {
  ModbusConfig c;
  c.port = "/dev/ttyUSB0";
  return c;
}

TEST(ModbusDevice, SaysItIsConnectingUntilTheFirstReadingAndLetsGoWhenDropped) {
  auto probe = std::make_shared<Probe>();
  auto device = ModbusDevice::start_with(serial_config(), " RE zed ", probed(probe));
  EXPECT_EQ(device->kind(), "modbus");
  // The given name is trimmed and joined to the address.
  EXPECT_EQ(device->name(), "RE zed · /dev/ttyUSB0");
  EXPECT_TRUE(device->has_et());
  EXPECT_FALSE(device->controls_machine());
  EXPECT_FALSE(device->reading_age().has_value());
  // No race here: the opener cannot return before allow_open is called, so no reading can have
  // arrived.
  EXPECT_EQ(shown(device->read(1.0)), kConnecting);  // the open is still waiting

  allow_open(*probe, std::nullopt);
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "200/150"; }));
  EXPECT_EQ(probe->links_alive.load(), 1);

  device.reset();
  // The thread closes its link and lets go of everything it was given.
  EXPECT_TRUE(eventually([&] { return probe->links_alive.load() == 0 && probe.use_count() == 1; }));
  // One open served the whole run, so the link is kept between polls rather than reopened.
  EXPECT_EQ(probe->opens.load(), 1);
}

TEST(ModbusDevice, ShowsWhyItCannotOpenAndEndsWhenDroppedWhileWaitingToRetry) {
  auto probe = std::make_shared<Probe>();
  const std::string refused = "连不上 10.0.0.7:502：Connection refused";
  // Called before the device starts, so its first attempt fails at once instead of waiting.
  allow_open(*probe, refused);
  auto device = ModbusDevice::start_with(serial_config(), "RE zed", probed(probe));
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == refused; }));
  device.reset();  // the thread is in its pause before the next attempt
  EXPECT_TRUE(eventually([&] { return probe.use_count() == 1; }));
  EXPECT_EQ(probe->opens.load(), 1);  // no further attempt after the stop
}

TEST(ModbusDevice, BadSettingsStillGiveADeviceThatReportsThem) {
  ModbusConfig c;
  c.transport = Transport::tcp;
  c.host = "10.0.0.7";
  c.et.enabled = false;
  c.bt.function = 16;
  // Uses the regular environment, not a fake one. The invalid function code does not prevent
  // construction: the name and has_et still come from the settings, and the problem appears as the
  // error of a read.
  auto device = ModbusDevice::start(c, "RE zed");
  EXPECT_EQ(device->name(), "RE zed · 10.0.0.7:502");
  EXPECT_FALSE(device->has_et());
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "豆温的功能码只能是 3 或 4"; }));
}

// ---- against real instruments, in real time ----

constexpr const char* kInstrument = R"({"1": {"hr": [2000]}, "2": {"hr": [1500]}})";

// The instrument is stopped and restarted on the same port while one device object lives on, so
// the recovery has to come from the device's own reconnecting.
TEST(ModbusDeviceLive, ReadsATcpInstrumentAndReconnectsAfterItWentAway) {
  using namespace modbus_testing;
  const std::uint16_t port = free_port();
  ModbusConfig c;
  c.transport = Transport::tcp;
  c.host = "127.0.0.1";
  c.tcp_port = port;
  c.timeout_ms = 300;
  auto slave = std::make_unique<PymodbusSlave>("tcp", std::to_string(port), kInstrument);
  auto device = ModbusDevice::start(c, "RE zed");
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "200/150"; }));

  slave.reset();
  const std::string refused = fmt::format("连不上 127.0.0.1:{}：Connection refused", port);
  // Needs the longer wait: the last reading hides the failure until it is more than 3 s old, and
  // the device must also have tried to connect again.
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == refused; }, 20s));

  slave = std::make_unique<PymodbusSlave>("tcp", std::to_string(port), kInstrument);
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "200/150"; }, 20s));
}

TEST(ModbusDeviceLive, ReadsAnRtuInstrumentAndLetsThePortGoAfterThreeFailures) {
  using namespace modbus_testing;
  // Declared before the slave and the device, so it is destroyed after them and both ends outlive
  // their users. The device opens one end and the instrument the other.
  PtyPair pty;
  ModbusConfig c;
  c.port = pty.a();
  c.timeout_ms = 300;
  c.et.enabled = false;
  auto slave = std::make_unique<PymodbusSlave>("rtu", pty.b(), kInstrument);
  auto device = ModbusDevice::start(c, "RE zed");
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "200/0"; }));

  slave.reset();
  // With the instrument gone the device's end of the pair still exists, so the failure is a
  // missing answer rather than a port that cannot be opened.
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "豆温：站号 1 没有回应。检查接线、站号和串口参数"; }, 20s));
  // After the third failure in a row the port is closed for a while, so
  // another opener can take it; the device then reports the port as busy.
  std::optional<serial::Port> taken;
  EXPECT_TRUE(eventually([&] {
    auto p = serial::Port::open(pty.a(), serial::Settings{});
    // Moves the open port out of the local result; left in p, it would be closed when the lambda
    // returns and the device could take it back.
    if (p) taken.emplace(std::move(p).value());
    return taken.has_value();
  }, 20s));
  // Only the start is compared, since the rest of the message is the reason for the failed open.
  const std::string busy_prefix = "打不开串口 " + pty.a() + "：";
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)).starts_with(busy_prefix); }, 20s));

  // The port must be released first, or the device could not reopen it and would go on reporting
  // it as busy.
  taken.reset();
  slave = std::make_unique<PymodbusSlave>("rtu", pty.b(), kInstrument);
  EXPECT_TRUE(eventually([&] { return shown(device->read(1.0)) == "200/0"; }, 20s));
}

}  // namespace
}  // namespace zuvod::modbus
