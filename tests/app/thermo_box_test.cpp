// test-label: roaster
#include "app/devices/thermo_box.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "pty_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::BoxScript;
using testing::PtyTest;

// Tests the driver of a serial thermometer box from the inside out: settings, reply parsing, jump
// filter and failure advice as plain functions, then freshness under a hand-set clock, then
// exchanges and a running device over a pseudo-terminal pair. A poll selects channels, sends READ,
// parses the line and filters it. The outcome goes into hb::Shared as a reading, a hold or an
// error, and HbDevice::read answers from that shared state. The search for other running copies
// and the process helpers it relies on are tested here too.
constexpr const char* kNoReply = "机器没有回应。检查串口选得对不对、机器有没有开，Artisan 是不是还连着它";
// What read answers before anything has been recorded, and again when a reading has gone stale
// with no error to show instead.
constexpr const char* kConnecting = "正在连接设备";

// ---- settings ----

TEST(HbConfigTest, ReadsWithDefaultsAndWritesEveryKey) {
  struct Case {
    const char* json;
    HbConfig expected;
  };
  // Missing keys take the defaults, 800 ms among them, and an unknown key such as baud is ignored.
  // The values stay as written: the blanks around the port and the 50 ms survive parsing, and are
  // trimmed or clamped only when used.
  const Case cases[] = {
      {"{}", HbConfig{"", 800, true, false}},
      {R"({"port":" /dev/ttyUSB0 ","timeout_ms":50,"extra":false,"swap":true,"baud":9600})",
       HbConfig{" /dev/ttyUSB0 ", 50, false, true}},
      {R"({"swap":true})", HbConfig{"", 800, true, true}},
  };
  for (const auto& c : cases) {
    auto config = json::from_text<HbConfig>(c.json);
    ASSERT_TRUE(config) << c.json << ": " << config.error();
    EXPECT_EQ(*config, c.expected) << c.json;
  }
  // Values equal to the defaults are written too, in this fixed key order.
  EXPECT_EQ(json::to_text(HbConfig{"/dev/ttyUSB0", 800, true, false}),
            R"({"port":"/dev/ttyUSB0","timeout_ms":800,"extra":true,"swap":false})");
}

TEST(HbConfigTest, RefusesRepeatedKeysAndBadValues) {
  // A repeated key is an error that names the field; neither the first nor the last value wins.
  auto twice = json::from_text<HbConfig>(R"({"port":"a","port":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `port`");
  // The time-out is unsigned, so a negative number is refused and not wrapped to a huge one.
  EXPECT_FALSE(json::from_text<HbConfig>(R"({"timeout_ms":-1})"));
  EXPECT_FALSE(json::from_text<HbConfig>(R"({"extra":"yes"})"));
}

TEST(HbConfigTest, PortMustNotBeBlankAndTimeoutIsClamped) {
  // The ideographic space U+3000 counts as blank as well, so a port made up of such characters is
  // treated as not chosen.
  EXPECT_EQ(HbConfig{" \t\u3000"}.check().error(), "还没有选串口");
  EXPECT_TRUE(HbConfig{" /dev/ttyUSB0 "}.check());
  EXPECT_EQ(hb::port_text(HbConfig{" /dev/ttyUSB0\n"}), "/dev/ttyUSB0");

  struct Case {
    std::uint64_t timeout_ms;
    std::chrono::milliseconds used;
  };
  // The limits are 200 and 3000 ms: 50 is raised to 200, 10000 is lowered to 3000, and the two
  // limits themselves pass unchanged.
  for (const auto& c : {Case{50, 200ms}, Case{200, 200ms}, Case{800, 800ms}, Case{3000, 3000ms}, Case{10000, 3000ms}})
    EXPECT_EQ(hb::reply_timeout(HbConfig{"p", c.timeout_ms}), c.used) << c.timeout_ms;
}

// ---- replies ----

TEST(HbParseTest, FieldsUnitsAndRanges) {
  using Opt = std::optional<double>;
  struct Case {
    const char* text;
    Opt t1, t2, t3;
  };
  // With the Fahrenheit mark each value is converted first, so 77 becomes (77 - 32) * 5 / 9 = 25.
  // Readings outside -40 to 450 °C come out empty, as do missing fields and fields that are not a
  // number as a whole: 1e2 is 100, but 12x is nothing. One bad field leaves its neighbours alone.
  const Case cases[] = {
      {"25.0,180.5,150.2", 25.0, 180.5, 150.2},
      {"77,356,302,F", 25.0, 180.0, 150.0},              // four fields, F last: Fahrenheit
      {"77,356,302,f", 25.0, 180.0, 150.0},
      {"77,356,302,FF", 77.0, 356.0, 302.0},             // not one letter: Celsius
      {"77,356,302,0,F", 77.0, 356.0, 302.0},            // five fields: always Celsius
      {"77,356,302,0,0,f", 25.0, 180.0, 150.0},          // six fields, f last
      {"77,356,302,F,0,0", 77.0, 356.0, 302.0},          // F in the wrong place
      {"77,932,302,FF", 77.0, std::nullopt, 302.0},      // 932 °C is out of range
      {"-40,450,0", -40.0, 450.0, 0.0},                  // both ends are kept
      {"-40.1,450.1,inf", std::nullopt, std::nullopt, std::nullopt},
      {"nan,-inf,NaN", std::nullopt, std::nullopt, std::nullopt},
      {" 25 ,\t180 , +150", 25.0, 180.0, 150.0},         // blanks around numbers
      {"25,180", 25.0, 180.0, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"abc,1e2,12x", std::nullopt, 100.0, std::nullopt},
      {"25,,150", 25.0, std::nullopt, 150.0},
  };
  for (const auto& c : cases) {
    const hb::Reply reply = hb::parse_reply(c.text);
    // Equal means both empty, or both present and within 1e-9, since the conversion from
    // Fahrenheit may leave a rounding error.
    auto near = [](Opt got, Opt want) { return got.has_value() == want.has_value() && (!got || std::abs(*got - *want) < 1e-9); };
    EXPECT_TRUE(near(reply.t1, c.t1)) << c.text << " t1";
    EXPECT_TRUE(near(reply.t2, c.t2)) << c.text << " t2";
    EXPECT_TRUE(near(reply.t3, c.t3)) << c.text << " t3";
    // The raw text is kept exactly as received, blanks and unit letter included, because messages
    // quote it later.
    EXPECT_EQ(reply.raw, c.text);
  }
}

TEST(HbJumpFilterTest, SpikesWaitForConfirmation) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<bool> accepted;
    double last;
  };
  // A value more than 30 away from the last accepted one is held, and the next is taken if it lies
  // within 30 of either. In the first row 190 is 40 from 150 and waits, then 191 is 1 from 190 and
  // is accepted. In the alternating row the second 200 is accepted and clears the held 300, so the
  // next 300 has to wait again.
  const Case cases[] = {
      {"a spike is held, its confirmation taken", {150, 190, 191}, {true, false, true}, 191},
      {"a spike that falls back is dropped", {150, 190, 151}, {true, false, true}, 151},
      {"exactly the threshold is no jump", {150, 180, 150}, {true, true, true}, 150},
      {"alternating values", {200, 300, 200, 300}, {true, false, true, false}, 200},
      {"a real step is taken one poll late", {200, 201, 260, 261}, {true, true, false, true}, 261},
      {"ever-jumping values are never taken", {150, 190, 230, 270}, {true, false, false, false}, 150},
  };
  for (const auto& c : cases) {
    hb::ChannelFilter filter;
    std::vector<bool> accepted;
    // offer changes the filter, so the values must go in once each and in order.
    for (double v : c.values) accepted.push_back(filter.offer(v));
    EXPECT_EQ(accepted, c.accepted) << c.name;
    // last is the latest accepted value, not the latest one offered; a held spike does not show
    // here.
    EXPECT_EQ(filter.last, c.last) << c.name;
  }
}

// ---- freshness, holds and what read shows (injected clock) ----

class ManualClock {
 public:
  hb::Clock::time_point now() const { return now_; }
  void set(double seconds) {
    // Seconds given as a double do not convert to the clock's whole ticks implicitly, hence the
    // explicit cast.
    now_ = hb::Clock::time_point{} + std::chrono::duration_cast<hb::Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // The function returned points back to this object, so the clock has to outlive the hb::Shared
  // that calls it.
  hb::Now source() {
    return [this] { return now_; };
  }

 private:
  hb::Clock::time_point now_{};
};

// Feeds bean temperatures through the filter and the shared state the way
// the reader does, one poll every 2 s from t = 0.
struct PollScript {
  // Entry i is polled at 2 * i seconds, so the fourth value arrives at 6 s.
  std::vector<double> bts;
  double read_at;
  std::optional<double> shows;  // the bean temperature read shows, or none for the pending text
};

TEST(HbFreshnessTest, HeldAndStaleReadings) {
  // A reading lasts 7 s from its stamp, and the first hold after it moves that stamp. With 150 at
  // 0 s and 190 held at 2 s, 150 is served until 9 s. In the alternating row the last 200 comes at
  // 8 s and the 300 at 10 s renews it, so it still shows at 17 s.
  const struct {
    const char* name;
    PollScript script;
  } cases[] = {
      {"a reading is served for 7 s", {{150}, 7.0, 150}},
      {"and not a moment longer", {{150}, 7.001, std::nullopt}},
      {"a held spike keeps the previous reading fresh", {{150, 190}, 9.0, 150}},
      {"the confirmed jump is served", {{150, 190, 191}, 4.0, 191}},
      {"a dropped spike leaves the later value", {{150, 190, 151}, 4.0, 151}},
      {"alternating values stay live", {{200, 300, 200, 300, 200, 300}, 17.0, 200}},
      {"a real step", {{200, 201, 260, 261}, 6.0, 261}},
      // Only the first hold renews; a source that keeps jumping lets the
      // last good reading age out instead of showing it as live.
      {"ever-jumping values: renewed once", {{150, 190, 230, 270, 310}, 9.0, 150}},
      {"ever-jumping values: then stale", {{150, 190, 230, 270, 310}, 9.001, std::nullopt}},
  };
  for (const auto& [name, script] : cases) {
    ManualClock clock;
    hb::Shared shared(clock.source());
    // The shared state lives on the stack here, so the pointer gets a deleter that does nothing.
    HbDevice device("box", std::shared_ptr<hb::Shared>(&shared, [](hb::Shared*) {}));
    hb::ChannelFilter filter;
    for (std::size_t i = 0; i < script.bts.size(); ++i) {
      clock.set(2.0 * static_cast<double>(i));
      if (filter.offer(script.bts[i]))
        shared.record_reading(Reading{script.bts[i], 0});
      else
        shared.record_held();
    }
    // Jumps from the time of the last poll to the moment of reading; nothing is recorded in
    // between.
    clock.set(script.read_at);
    auto got = device.read(1.0);
    if (script.shows) {
      ASSERT_TRUE(got) << name << ": " << got.error();
      EXPECT_EQ(got->bt, *script.shows) << name;
    } else {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error(), kConnecting) << name;
    }
  }
}

TEST(HbFreshnessTest, WhatReadShowsWithoutAFreshReading) {
  ManualClock clock;
  auto shared = std::make_shared<hb::Shared>(clock.source());
  HbDevice device("box", shared);
  // With nothing recorded there is a text to show but no age and no raw reply, and both of those
  // come back empty rather than as zero or blank.
  EXPECT_EQ(device.read(0).error(), kConnecting);
  EXPECT_EQ(device.reading_age(), std::nullopt);
  EXPECT_EQ(device.raw_reply(), std::nullopt);

  shared->note_opening({}, "/dev/rfcomm0");
  EXPECT_THAT(device.read(0).error(), StartsWith("正在打开串口 /dev/rfcomm0。"));
  // Another copy's message replaces it, and is not replaced by the opening text.
  shared->note_opening({"4242", "4343"}, "/dev/rfcomm0");
  shared->note_opening({}, "/dev/rfcomm0");
  EXPECT_EQ(device.read(0).error(),
            "之前打开的 App 没有完全退出（进程 4242、4343），可能还占着蓝牙串口，这个 App 就连不上。重启电脑就能清掉它们");

  // An open that hangs: after 15 s its own message shows.
  shared->begin_open();
  // The open began at 0 s. At exactly 15 s the earlier message still stands; the hang message
  // needs more than 15 s.
  clock.set(15.0);
  EXPECT_THAT(device.read(0).error(), StartsWith("之前打开的 App"));
  clock.set(15.001);
  EXPECT_EQ(device.read(0).error(), "系统的蓝牙串口没有响应。先把烘豆机断电再开；还不行就重启电脑");
  // Ending the open takes away just the hang message. The pending one was covered, not replaced,
  // and shows again.
  shared->end_open();
  EXPECT_THAT(device.read(0).error(), StartsWith("之前打开的 App"));

  // A fresh reading wins over any pending error; the error shows once it is stale.
  shared->record_reading(Reading{180, 200, std::nullopt, std::nullopt, 25});
  shared->set_error("豆温没有读数（机器回的是「x」）。检查豆温探头有没有插好");
  clock.set(16.0);
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(device.read(0).value(), (Reading{180, 200, std::nullopt, std::nullopt, 25}));
  EXPECT_NEAR(*device.reading_age(), 0.999, 1e-9);
  // The reading is now 7.499 s old, past its 7 s, so the error stored earlier comes through.
  clock.set(22.5);
  EXPECT_THAT(device.read(0).error(), StartsWith("豆温没有读数"));
  // A reading stamped ahead of now (a clock step) counts as fresh, age 0.
  clock.set(10.0);
  EXPECT_TRUE(device.read(0));
  EXPECT_EQ(device.reading_age(), 0.0);

  shared->set_raw("25,180,150  |  25,170,160");
  EXPECT_EQ(device.raw_reply(), "25,180,150  |  25,170,160");
}

TEST(HbFailureTest, RepeatedFailuresAdviseOrReopen) {
  // judge_failure is given the message and no error code, so the wording of these texts decides
  // which rule applies.
  const std::string read_failed = "读串口失败：Input/output error";
  const std::string write_failed = "写串口失败：Input/output error";
  const std::string advice =
      "蓝牙连着，但机器一直没有回应。建议改用 USB 线：插上后在设置里点串口旁边的刷新，选 usbserial 那个";
  struct Case {
    std::string text;
    int failures;
    const char* port;
    hb::PollFailure expected;
  };
  // The third failure in a row is where the outcome changes. A silent box gets the advice to use a
  // cable if the port is a Bluetooth one, and keeps its plain message on a USB port. A failed read
  // or write keeps its text but asks for the port to be reopened. A missing bean temperature does
  // neither, even after five failures, since the line itself answered.
  const Case cases[] = {
      {kNoReply, 2, "/dev/rfcomm0", {kNoReply, false}},
      {kNoReply, 3, "/dev/rfcomm0", {advice, false}},
      {kNoReply, 7, "/dev/cu.HBroaster", {advice, false}},
      {kNoReply, 3, "/dev/cu.usbserial-110", {kNoReply, false}},
      {kNoReply, 3, "/dev/ttyUSB0", {kNoReply, false}},
      {read_failed, 2, "/dev/ttyUSB0", {read_failed, false}},
      {read_failed, 3, "/dev/ttyUSB0", {read_failed, true}},
      {write_failed, 3, "/dev/rfcomm0", {write_failed, true}},
      {"豆温没有读数（机器回的是「」）。检查豆温探头有没有插好", 5, "/dev/ttyUSB0",
       {"豆温没有读数（机器回的是「」）。检查豆温探头有没有插好", false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hb::judge_failure(c.text, c.failures, c.port), c.expected) << c.text << " x" << c.failures << " " << c.port;
}

TEST(HbPortNameTest, BluetoothTest) {
  struct Case {
    const char* name;
    bool bluetooth;
  };
  // The folder and prefix do not settle it: /dev/cu.HBroaster counts as Bluetooth while
  // /dev/cu.usbserial-110 does not. Windows COM names count as wired.
  for (const auto& c : {Case{"/dev/cu.HBroaster", true}, Case{"/dev/rfcomm0", true}, Case{"/dev/ttyUSB0", false},
                        Case{"/dev/ttyACM0", false}, Case{"/dev/cu.usbserial-110", false},
                        Case{"/dev/cu.SLAB_USBtoUART", false}, Case{"/dev/cu.usbmodem1101", false},
                        Case{"COM3", false}, Case{"COMX", false}, Case{"Bluetooth-Incoming-Port", true}})
    EXPECT_EQ(hb::is_bluetooth_port(c.name), c.bluetooth) << c.name;
}

// ---- other copies ----

TEST(HbInstancesTest, OwnIdIsLeftOut) {
  EXPECT_THAT(process::other_ids("123\n", 123), IsEmpty());
  EXPECT_THAT(process::other_ids("", 123), IsEmpty());
  // One id per line, with the blanks around it removed.
  EXPECT_THAT(process::other_ids("45\n123\n 67\n", 123), ElementsAre("45", "67"));
  // Ids are compared whole: 1234 begins with 123 but is another process.
  EXPECT_THAT(process::other_ids("1234\n", 123), ElementsAre("1234"));
}

TEST(HbInstancesTest, FindsARunningCopyByItsName) {
  const fs::path dir = testing::make_temp_dir("zuvod-copies");
  const fs::path copy = dir / std::string(hb::kExecutableName);
  // A copy of sleep under the app's executable name stands in for a second running app, because
  // the search goes by name.
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  {
    auto child = process::Child::spawn({copy.string(), "30"}, {process::Stream::null, process::Stream::null});
    ASSERT_TRUE(child) << child.error();
    const std::string pid = std::to_string(child->pid());
    std::vector<std::string> found;
    // The new process may not be listed under its name at once, so the search is repeated until
    // its id turns up.
    ASSERT_TRUE(testing::eventually([&] {
      found = hb::earlier_instances();
      return std::find(found.begin(), found.end(), pid) != found.end();
    }));
    // Seen from the copy itself, it is not "another" copy.
    const auto from_itself = process::instances_of(hb::kExecutableName, child->pid());
    EXPECT_EQ(std::find(from_itself.begin(), from_itself.end(), pid), from_itself.end());
    child->kill(SIGTERM);
    // Waiting collects the child and tells how it ended, here by the signal sent and not by an
    // exit code.
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
  }
  fs::remove_all(dir);
}

TEST(ProcessTest, RunsByArgvAndReportsHowItEnded) {
  // Arguments are passed as they are: no shell sees them.
  auto echo = process::run({"/bin/echo", "a b", "$HOME", ";", "`id`"});
  ASSERT_TRUE(echo) << echo.error();
  // echo joins its arguments with single blanks. A shell would have replaced $HOME, ended the
  // command at the semicolon and run id.
  EXPECT_EQ(echo->output.out, "a b $HOME ; `id`\n");
  EXPECT_TRUE(echo->status.success());

  process::Options both;
  // The test reads the error output, so it is asked for as a pipe.
  both.err = process::Stream::pipe;
  auto failing = process::run({"/bin/ls", "/definitely/not/here"}, both);
  ASSERT_TRUE(failing);
  // ls did start, so its failure is a status inside a successful result; GNU ls ends with 2 when a
  // named file is missing.
  EXPECT_EQ(failing->status.code, 2);
  EXPECT_THAT(failing->output.err, HasSubstr("/definitely/not/here"));

  auto missing = process::run({"/no/such/program"});
  // A program that cannot be started at all gives an error instead of a status.
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
}

TEST(ProcessTest, DeadlineThenKillTheGroup) {
  process::Options options;
  // The shell starts sleep as a process of its own. In a shared group one kill reaches both;
  // otherwise sleep could live on and hold the pipe open.
  options.own_group = true;
  // The shell here is the program under test's stand-in, started by argv.
  auto child = process::Child::spawn({"/bin/sh", "-c", "echo started; sleep 30; echo never"}, options);
  ASSERT_TRUE(child) << child.error();
  std::string out;
  process::Output output;
  ASSERT_TRUE(testing::eventually([&] {
    // Each call returns at its deadline with what has arrived by then, so the pieces are added up
    // until the whole line is there.
    output = child->read_output(std::chrono::steady_clock::now() + 50ms);
    out += output.out;
    return out == "started\n";
  })) << out;
  // Not complete, because the shell and its sleep still hold the writing end of the pipe.
  EXPECT_FALSE(output.complete);
  EXPECT_FALSE(child->try_wait());
  child->kill(SIGKILL);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The group's sleep got the signal too: the pipe closes once it is gone.
  const auto rest = child->read_output(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(rest.complete);
  EXPECT_EQ(rest.out, "");
}

// ---- the protocol over a real line ----

class HbLineTest : public PtyTest {
 protected:
  // Opens the driver's end of the pseudo-terminal pair. The reply time is short by default, so the
  // cases in which the box stays silent end quickly.
  hb::Port open_line(std::chrono::milliseconds reply_timeout = 200ms) {
    serial::Settings settings;
    auto port = serial::Port::open(pair_->a(), settings);
    EXPECT_TRUE(port) << port.error();
    return hb::Port{std::move(*port), reply_timeout};
  }
};

TEST_F(HbLineTest, ReplyShapes) {
  struct Case {
    const char* name;
    // The answer to the channel command; none means that the box says nothing to it.
    std::optional<std::string> ack;
    std::optional<std::string> reply;
    std::optional<hb::Reply> expected;  // or the error below
    std::string error;
  };
  // The error quotes 40 characters, not bytes: the long dash is one character but three bytes in
  // UTF-8, so the quote ends after the s of send, at 42 bytes.
  const std::string long_ack = "ERR unknown command CHAN;1300 — please send HELP for the list";
  // Silence after the channel command is accepted and READ is still sent, but an answer that does
  // not begin with # ends the exchange with an error. After READ, a line without its line feed is
  // used once the time is up, while nothing or just blanks counts as no reply.
  const Case cases[] = {
      {"CRLF", "#\r\n", "25.0,180.5,150.2\r\n", hb::Reply{25.0, 180.5, 150.2, "25.0,180.5,150.2"}, ""},
      {"no line feed: used at the deadline", "#\n", "25,180,150", hb::Reply{25.0, 180.0, 150.0, "25,180,150"}, ""},
      {"bytes after the line are dropped", "#\n", "25,180,150\nextra,line\n",
       hb::Reply{25.0, 180.0, 150.0, "25,180,150"}, ""},
      {"silent acknowledgement is fine", std::nullopt, "25,180,150\n", hb::Reply{25.0, 180.0, 150.0, "25,180,150"}, ""},
      {"acknowledgement with text after #", "#1300 OK\n", "25,180,150\n", hb::Reply{25.0, 180.0, 150.0, "25,180,150"}, ""},
      {"Fahrenheit", "#\n", "77,356,302,F\r\n", hb::Reply{25.0, 180.0, 150.0, "77,356,302,F"}, ""},
      {"garbage parses to nothing", "#\n", "\x01zz??\r\n", hb::Reply{std::nullopt, std::nullopt, std::nullopt, "\x01zz??"}, ""},
      {"invalid UTF-8 is replaced", "#\n", "\xff" "25,180\n", hb::Reply{std::nullopt, 180.0, std::nullopt, "\xef\xbf\xbd" "25,180"}, ""},
      {"silence to READ", "#\n", std::nullopt, std::nullopt, kNoReply},
      {"blank reply to READ", "#\n", " \r\n", std::nullopt, kNoReply},
      {"refused channel command, quoted to 40 characters", long_ack + "\r\n", "25,180,150\n", std::nullopt,
       "机器没有接受选通道的命令（回了「ERR unknown command CHAN;1300 — please s」）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& responder = respond(BoxScript{[&](const std::string&) { return c.reply; }, c.ack}.script());
    auto port = open_line();
    auto got = hb::read_once(port, hb::kMainChannels);
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    const auto lines = responder.lines();
    // Stops the test before lines[0] is touched if the box received nothing.
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CHAN;1300");
    // Ends this case's box before the next one starts; two of them on one line would both answer.
    responders_.clear();
  }
}

TEST_F(HbLineTest, PollCycleChannelsAndFilter) {
  struct Case {
    const char* name;
    HbConfig config;
    std::optional<std::string> main;   // reply to READ after CHAN;1300
    std::optional<std::string> extra;  // after CHAN;2400
    std::optional<Reading> expected;
    std::string error;
    std::vector<std::string> raw;
    bool extra_asked;
  };
  // The fields of a reply are ambient, environment and bean temperature, and a Reading begins with
  // the bean one: 25,180.5,150.2 gives bt 150.2 and et 180.5, or the reverse when swapped. The
  // second set adds 160 and 170, and its ambient 26 replaces the first 25 if it is a number.
  // Silence there costs just those values, but silence or a missing bean temperature in the first
  // set fails the cycle.
  const Case cases[] = {
      {"both sets", HbConfig{"p", 200, true, false}, "25,180.5,150.2\r\n", "26,170,160\r\n",
       Reading{150.2, 180.5, 160.0, 170.0, 26.0}, "", {"25,180.5,150.2", "26,170,160"}, true},
      {"swapped probes", HbConfig{"p", 200, false, true}, "25,180.5,150.2\r\n", std::nullopt,
       Reading{180.5, 150.2, std::nullopt, std::nullopt, 25.0}, "", {"25,180.5,150.2"}, false},
      {"second set silent: no dt or it, no error", HbConfig{"p", 200, true, false}, "25,180,150\r\n", std::nullopt,
       Reading{150, 180, std::nullopt, std::nullopt, 25.0}, "", {"25,180,150"}, true},
      {"second set without ambient keeps the first one", HbConfig{"p", 200, true, false}, "25,180,150\r\n",
       "x,170,160\r\n", Reading{150, 180, 160.0, 170.0, 25.0}, "", {"25,180,150", "x,170,160"}, true},
      {"no valid ET reads as 0", HbConfig{"p", 200, false, false}, "25,nan,150\r\n", std::nullopt,
       Reading{150, 0, std::nullopt, std::nullopt, 25.0}, "", {"25,nan,150"}, false},
      {"a nan bean temperature is a failed read", HbConfig{"p", 200, false, false}, "25,180,nan\r\n", std::nullopt,
       std::nullopt, "豆温没有读数（机器回的是「25,180,nan」）。检查豆温探头有没有插好", {"25,180,nan"}, false},
      {"no reply", HbConfig{"p", 200, true, false}, std::nullopt, "26,170,160\r\n", std::nullopt, kNoReply, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script answers by the channels selected last, so the two sets can differ or stay silent
    // independently.
    auto& responder = respond(BoxScript{[&](const std::string& channels) {
                                          return channels == "1300" ? c.main : c.extra;
                                        }}.script());
    auto port = open_line();
    hb::JumpFilter filter;
    // A leftover from an earlier poll must not survive, even when the box is silent and the
    // expected list is empty.
    std::vector<std::string> raw{"left over"};
    auto got = hb::poll_cycle(port, c.config, filter, raw);
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      // Two layers: the result says whether the exchange worked, the optional inside it whether
      // the filter let the reading through.
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_EQ(raw, c.raw);
    const auto lines = responder.lines();
    // Asking for the second set costs another exchange, so it must not happen when it is switched
    // off or when the first set got no reply.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "CHAN;2400") != lines.end(), c.extra_asked);
    responders_.clear();
  }
}

TEST_F(HbLineTest, JumpyBeanTemperatureIsHeldThenConfirmed) {
  // The replies and the index are shared with the script, which runs while the test moves the
  // index on between polls.
  auto replies = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"25,180,150\r\n", "25,260,190\r\n", "25,181,191\r\n"});
  auto next = std::make_shared<std::size_t>(0);
  respond(BoxScript{[=](const std::string&) -> std::optional<std::string> {
    return (*replies)[std::min(*next, replies->size() - 1)];
  }}.script());
  auto port = open_line();
  const HbConfig config{"p", 200, false, false};
  // The same filter goes through all three polls, because a jump is confirmed by comparing with
  // what the poll before it left there.
  hb::JumpFilter filter;
  std::vector<std::string> raw;

  auto first = hb::poll_cycle(port, config, filter, raw);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->bt, 150);
  EXPECT_EQ((*first)->et, 180);

  *next = 1;  // BT jumps by 40 and ET by 80: both wait
  auto second = hb::poll_cycle(port, config, filter, raw);
  ASSERT_TRUE(second) << second.error();
  // A held reading is a success without a value, so it does not look like a failed poll.
  EXPECT_FALSE(second->has_value());
  // The raw reply is reported even though its reading was held back.
  EXPECT_EQ(raw, std::vector<std::string>{"25,260,190"});

  *next = 2;  // BT confirmed near 190; ET back near 180
  auto third = hb::poll_cycle(port, config, filter, raw);
  ASSERT_TRUE(third && third->has_value());
  // 191 is within 30 of the held 190 and is taken as the new level. For ET, 181 is within 30 of
  // the accepted 180, so the 260 is dropped. Each channel is judged by itself.
  EXPECT_EQ((*third)->bt, 191);
  EXPECT_EQ((*third)->et, 181);
}

// ---- the device against a scripted box, in real time ----

TEST_F(HbLineTest, DeviceReadsTheBoxSurvivesAReplugAndShutsDown) {
  // Builds a box with a fixed bean temperature, copied into the script because that outlives this
  // call. Different temperatures later tell the two boxes apart.
  auto box = [](double bt) {
    return BoxScript{[bt](const std::string& channels) -> std::optional<std::string> {
      return channels == "1300" ? fmt::format("24.5,180.5,{}\r\n", bt) : std::string("24.6,170.1,160.3\r\n");
    }}.script();
  };
  auto& responder = respond(box(150.2));
  // Real time, plus a jump the test can add to age the reading at once.
  auto skew = std::make_shared<std::atomic<std::int64_t>>(0);
  auto shared = std::make_shared<hb::Shared>([skew] { return hb::Clock::now() + std::chrono::seconds(skew->load()); });
  // Device and reader meet only in the shared state. The test keeps its own pointer to it, to see
  // later that the reader has ended.
  HbDevice device("工作室 · " + pair_->a(), shared);
  HbDevice::start_with(pair_->a(), HbConfig{pair_->a(), 300, true, false}, shared);

  // Starts as an error, so the failure message has something to print.
  Result<Reading> reading = err("none yet");
  ASSERT_TRUE(testing::eventually([&] {
    reading = device.read(0);
    return reading.ok();
  })) << reading.error();
  // The ambient 24.6 comes from the second set; the 24.5 of the first one is replaced.
  EXPECT_EQ(*reading, (Reading{150.2, 180.5, 160.3, 170.1, 24.6}));
  EXPECT_EQ(device.raw_reply(), "24.5,180.5,150.2  |  24.6,170.1,160.3");
  EXPECT_TRUE(device.reading_age().has_value());
  EXPECT_THAT(responder.lines(), ::testing::IsSupersetOf({"CHAN;1300", "READ", "CHAN;2400"}));

  // While the reader holds the line, nobody else gets it.
  auto probe = serial::Port::open(pair_->a(), {});
  ASSERT_FALSE(probe);
  EXPECT_THAT(probe.error(), HasSubstr("in use"));

  // Unplugged: writes fail, and once the reading is stale the failure shows.
  responders_.clear();
  pair_->stop();
  // Eight seconds are more than the seven a reading lasts. Without the jump, read would go on
  // showing the old temperature and hide the failed writes.
  skew->store(8);
  std::string shown;
  ASSERT_TRUE(testing::eventually([&] {
    // Other messages may show first, so the loop waits for the one about writing.
    auto r = device.read(0);
    shown = r ? "a reading" : r.error();
    return shown.starts_with("写串口失败");
  })) << shown;

  // Plugged in again under the same name: after its third failure the
  // reader lets the old line go, opens the new one and reads on.
  pair_ = testing::PtyPair::start(dir_);
  ASSERT_NE(pair_, nullptr);
  respond(box(155.0));
  ASSERT_TRUE(testing::eventually([&] {
    reading = device.read(0);
    // The first box sent 150.2, so 155 can only have come over the new line. The longer limit
    // leaves room for the failures that lead to the reopening.
    return reading.ok() && reading->bt == 155.0;
  }, std::chrono::seconds(30))) << (reading ? "old reading" : reading.error());

  device.shutdown();
  // The reader ends in its own time after the shutdown, so its flag is polled for.
  EXPECT_TRUE(testing::eventually([&] { return shared->exited.load(); }));
  // The same open failed while the reader held the line, so its success shows that the line is
  // free again.
  EXPECT_TRUE(serial::Port::open(pair_->a(), {})) << "the port is let go when the reader ends";
}

TEST(HbDeviceTest, NamedAfterProfileAndPortAndReportsOpenFailures) {
  auto device = HbDevice::start(HbConfig{"  /nonexistent/ttyUSB9 "}, " 工作室 ");
  // Profile and port are both trimmed, then joined with a dot between blanks.
  EXPECT_EQ(device->name(), "工作室 · /nonexistent/ttyUSB9");
  EXPECT_EQ(device->kind(), "hb");
  EXPECT_TRUE(device->has_et());
  EXPECT_FALSE(device->controls_machine());
  std::string shown;
  EXPECT_TRUE(testing::eventually([&] {
    shown = device->read(0).error();
    // A text about the opening may show before the attempt fails, so the loop waits for the right
    // beginning and the whole text is compared afterwards.
    return shown.starts_with("打不开串口");
  })) << shown;
  EXPECT_EQ(shown,
            "打不开串口 /nonexistent/ttyUSB9：No such file or directory。如果 Artisan 或别的软件正在用它，先把那个软件关掉");
  device->shutdown();
}

TEST(HbDeviceTest, BlankPortNeverOpens) {
  auto shared = std::make_shared<hb::Shared>();
  HbDevice device("box", shared);
  HbDevice::start_with("", HbConfig{}, shared);
  // The reader reports the message that the settings check gives for a blank port, so no attempt
  // to open an empty name shows up here.
  EXPECT_TRUE(testing::eventually([&] { return device.read(0).error() == "还没有选串口"; }));
  device.shutdown();
  // A reader that has no port to work with must still notice the shutdown and end.
  EXPECT_TRUE(testing::eventually([&] { return shared->exited.load(); }));
}

}  // namespace
}  // namespace zuvod
