// test-label: roaster
#include "app/devices/ports.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pty_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::BoxScript;
using testing::PtyPair;
using testing::Responder;

// Both ids are fixed and the serial is empty, so two entries built here differ only in path and in
// the two texts that the label is made from.
serial::PortEntry usb(const char* path, std::optional<std::string> manufacturer, std::optional<std::string> product) {
  return {path, serial::PortKind::usb, serial::UsbDetails{0x0403, 0x6001, manufacturer, product, std::nullopt}};
}

TEST(PortInfoTest, ListedLabelledAndSorted) {
  // Ten entries go in and eight are expected back. The tty.usbserial-110 entry is dropped because
  // its cu. twin names the same line, and cu.Bluetooth-Incoming-Port is dropped by name, while its
  // lower-case namesake stays.
  const std::vector<serial::PortEntry> entries{
      usb("/dev/tty.usbserial-110", "FTDI", "FT232R USB UART"),
      usb("/dev/cu.usbserial-110", "FTDI", "FT232R USB UART"),
      {"/dev/cu.Bluetooth-Incoming-Port", serial::PortKind::bluetooth, std::nullopt},
      {"/dev/cu.bluetooth-incoming-port", serial::PortKind::unknown, std::nullopt},  // the rule is case-sensitive
      {"/dev/cu.HBroaster", serial::PortKind::bluetooth, std::nullopt},
      usb("/dev/ttyUSB0", "FTDI", std::nullopt),
      usb("/dev/ttyACM0", std::nullopt, std::nullopt),
      usb("/dev/ttyUSB1", std::nullopt, "CP2102 USB to UART Bridge Controller"),
      {"/dev/ttyS0", serial::PortKind::pci, std::nullopt},
      {"/dev/rfcomm0", serial::PortKind::bluetooth, std::nullopt},
  };
  // A Bluetooth entry gets a fixed label. A USB entry joins manufacturer and product with one
  // space, or uses whichever one is present with no stray space. The rest get an empty label, not
  // a missing one.
  const std::vector<modbus::PortInfo> expected{
      {"/dev/cu.HBroaster", "蓝牙"},
      {"/dev/cu.bluetooth-incoming-port", ""},
      {"/dev/cu.usbserial-110", "FTDI FT232R USB UART"},
      {"/dev/rfcomm0", "蓝牙"},
      {"/dev/ttyACM0", ""},
      {"/dev/ttyS0", ""},
      {"/dev/ttyUSB0", "FTDI"},
      {"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller"},
  };
  EXPECT_EQ(modbus::port_infos(entries), expected);
}

// Order is by byte value, so 'B' (66) comes before 'a' (97). A case-blind or locale-aware sort
// would put /dev/B beside /dev/b and fail here.
TEST(PortInfoTest, UpperCaseSortsFirst) {
  const auto ports = modbus::port_infos({{"/dev/b", serial::PortKind::unknown, std::nullopt},
                                         {"/dev/a", serial::PortKind::unknown, std::nullopt},
                                         {"/dev/B", serial::PortKind::unknown, std::nullopt}});
  // A fatal check, because the lines below index three elements.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].name, "/dev/B");
  EXPECT_EQ(ports[1].name, "/dev/a");
  EXPECT_EQ(ports[2].name, "/dev/b");
}

TEST(PortInfoTest, LinuxTreeShowsUsbBoxAndBluetoothBox) {
  const fs::path root = testing::make_temp_dir("zuvod-list");
  fs::create_directories(root / "dev");
  for (const char* name : {"ttyUSB0", "rfcomm0", "ttyS4"}) std::ofstream(root / "dev" / name);
  // The attribute files sit in the 1-1 folder, two levels above the ttyUSB0 folder that the class
  // link points to, so the lookup has to climb from the link's target.
  const fs::path usb_dev = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  fs::create_directories(usb_dev / "1-1:1.0/ttyUSB0");
  // Each value is written with a trailing newline, as sysfs gives it. The expected label has none,
  // so the reader must strip it.
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"idVendor", "1a86"}, {"idProduct", "7523"}, {"manufacturer", "QinHeng Electronics"}, {"product", "USB Serial"}})
    std::ofstream(usb_dev / key) << value << "\n";
  fs::create_directories(root / "sys/class/tty/ttyUSB0");
  fs::create_directory_symlink(usb_dev / "1-1:1.0/ttyUSB0", root / "sys/class/tty/ttyUSB0/device");

  // ttyS4 exists under dev but is not expected back. rfcomm0 has no sysfs entry either, yet it is
  // listed and labelled on the strength of its name.
  const auto ports = modbus::list_ports({(root / "dev").string(), (root / "sys").string()});
  const std::vector<modbus::PortInfo> expected{
      {(root / "dev/rfcomm0").string(), "蓝牙"},
      {(root / "dev/ttyUSB0").string(), "QinHeng Electronics USB Serial"},
  };
  EXPECT_EQ(ports, expected);
  // At this level a missing device folder gives an empty list and no error, whereas
  // serial::list_ports reports the same condition as a failure.
  EXPECT_THAT(modbus::list_ports({(root / "none").string(), (root / "sys").string()}), IsEmpty());
  fs::remove_all(root);
}

// Pins the key names, their order and the treatment of empty values: an absent temperature is
// written as null and its key stays, and 180.0 keeps its decimal.
TEST(PortInfoTest, JsonShapes) {
  EXPECT_EQ(json::to_text(modbus::PortInfo{"/dev/ttyUSB0", "FTDI"}), R"({"name":"/dev/ttyUSB0","label":"FTDI"})");
  EXPECT_EQ(json::to_text(PortProbe{"/dev/ttyUSB0", true, std::nullopt, std::nullopt, "in_use"}),
            R"({"port":"/dev/ttyUSB0","ok":true,"bt":null,"et":null,"message":"in_use"})");
  EXPECT_EQ(json::to_text(PortProbe{"/dev/ttyUSB1", true, 150.5, 180.0, ""}),
            R"({"port":"/dev/ttyUSB1","ok":true,"bt":150.5,"et":180.0,"message":""})");
}

// A COM name needs at least one digit and nothing but digits after the prefix, in either case:
// com12 passes, while COM, COMX and COM3a do not. Bluetooth names and the plain ttyS0 are refused,
// which is what keeps a search away from them.
TEST(CablePortTest, NamesThatLookLikeACable) {
  struct Case {
    const char* name;
    bool cable;
  };
  for (const auto& c : {Case{"/dev/cu.usbserial-110", true}, Case{"/dev/cu.wchusbserial1420", true},
                        Case{"/dev/cu.SLAB_USBtoUART", true}, Case{"/dev/cu.usbmodem1101", true},
                        Case{"/dev/ttyUSB0", true}, Case{"/dev/ttyACM0", true}, Case{"COM3", true},
                        Case{"com12", true}, Case{"COM", false}, Case{"COMX", false}, Case{"COM3a", false},
                        Case{"/dev/cu.HBroaster", false}, Case{"/dev/rfcomm0", false}, Case{"/dev/ttyS0", false}})
    EXPECT_EQ(hb::is_cable_port(c.name), c.cable) << c.name;
}

// A device with a given kind and reading age, for the in-use rule.
class StubDevice final : public Device {
 public:
  StubDevice(std::string kind, std::optional<double> age) : kind_(std::move(kind)), age_(age) {}
  std::string_view kind() const override { return kind_; }
  std::string name() const override { return "stub"; }
  Result<Reading> read(double) override { return Reading{}; }
  bool has_et() const override { return true; }
  // The age is handed in and never moves, so the limit can be tested to the millisecond without
  // waiting.
  std::optional<double> reading_age() const override { return age_; }

 private:
  std::string kind_;
  std::optional<double> age_;
};

TEST(PortInUseTest, OnlyALiveBoxWithAFreshReading) {
  // The spaces around the path are deliberate: the expected results have none, so the configured
  // port must be trimmed before it is returned.
  const HbConfig profile{" /dev/ttyUSB0 "};
  struct Case {
    const char* kind;
    std::optional<double> age;
    std::optional<std::string> in_use;
  };
  // The limit is exclusive at seven seconds: an age of 6.999 still holds the port and 7.0 releases
  // it. A box with no reading at all holds nothing, and neither does a modbus device, even with a
  // reading one second old.
  for (const auto& c : {Case{"hb", 0.0, "/dev/ttyUSB0"}, Case{"hb", 6.999, "/dev/ttyUSB0"}, Case{"hb", 7.0, std::nullopt},
                        Case{"hb", std::nullopt, std::nullopt}, Case{"modbus", 1.0, std::nullopt},
                        Case{"sim", std::nullopt, std::nullopt}}) {
    StubDevice device(c.kind, c.age);
    EXPECT_EQ(hb::port_in_use(&device, profile), c.in_use) << c.kind << " " << c.age.value_or(-1);
  }
  // A null device is a valid argument and means that no port is held.
  EXPECT_EQ(hb::port_in_use(nullptr, profile), std::nullopt);
}

// ---- probing real lines ----

// Several pty pairs, each with a scripted peer on its far end.
class ProbeTest : public ::testing::Test {
 protected:
  // TearDown runs even after a skip here, when dir_ is still empty.
  void SetUp() override {
    if (!fs::exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
    dir_ = testing::make_temp_dir("zuvod-probe");
    ASSERT_FALSE(dir_.empty());
  }

  // Responders go first: destroying one joins its thread, so nothing is still using a port when
  // socat is ended. The folder holding the links goes last, and the error_code overload keeps a
  // failed removal from throwing.
  void TearDown() override {
    responders_.clear();
    pairs_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Returns the near end's path.
  std::string line(const std::string& name, std::optional<Responder::Script> script) {
    // Each line needs a folder of its own because PtyPair uses the same two link names every time.
    fs::create_directories(dir_ / name);
    auto pair = PtyPair::start(dir_ / name);
    EXPECT_NE(pair, nullptr);
    // A failed start is recorded without ending the test, since a helper that returns a value
    // cannot use ASSERT. Callers therefore check HasFailure() before they use the paths.
    if (!pair) return {};
    // Responders are stored in call order, so a test that gives each line a script can index them
    // by the order of its line() calls.
    if (script) responders_.push_back(std::make_unique<Responder>(pair->b(), std::move(*script)));
    pairs_.push_back(std::move(pair));
    return pairs_.back()->a();
  }

  // The same reply is given whatever channel set was chosen, and CHAN lines get the default
  // acknowledgement.
  static Responder::Script box(std::string reply) {
    return BoxScript{[reply](const std::string&) -> std::optional<std::string> { return reply; }}.script();
  }
  // Silence covers the CHAN line too, so a poll gets no acknowledgement. The responder still reads
  // and records what arrives.
  static Responder::Script silent() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  }

  fs::path dir_;
  std::vector<std::unique_ptr<PtyPair>> pairs_;
  std::vector<std::unique_ptr<Responder>> responders_;
};

TEST_F(ProbeTest, EachCandidateGetsItsEntryInOrder) {
  const std::string live = line("live", box("25,180,150\r\n"));
  // The second field is ET and the third is BT, the reverse of their order in PortProbe:
  // 25,181.5,151.5 becomes bt 151.5 and et 181.5.
  const std::string good = line("good", box("25,181.5,151.5\r\n"));
  // A nan in the ET field leaves et empty but does not fail the probe, because the bean
  // temperature of 152 is present.
  const std::string no_et = line("no-et", box("25,nan,152\r\n"));
  const std::string silent_box = line("silent", silent());
  const std::string missing = (dir_ / "missing").string();
  ASSERT_FALSE(HasFailure());

  // A long reply wait makes the silent box outlast the probe limit.
  const HbConfig config{"ignored", 3000, false, false};
  // Results keep the order of the candidates, not the order in which the probes finish. The limit
  // of 3s is also the number that appears in the silent box's message.
  const auto probes = hb::probe_ports({live, good, no_et, missing, silent_box}, live, config, 3s);
  ASSERT_EQ(probes.size(), 5u);
  // This box would have answered with temperatures if asked, so the empty values show that the
  // entry was made without a probe.
  EXPECT_EQ(probes[0], (PortProbe{live, true, std::nullopt, std::nullopt, "in_use"}));
  EXPECT_EQ(probes[1], (PortProbe{good, true, 151.5, 181.5, ""}));
  EXPECT_EQ(probes[2], (PortProbe{no_et, true, 152.0, std::nullopt, ""}));
  EXPECT_EQ(probes[3].port, missing);
  EXPECT_FALSE(probes[3].ok);
  EXPECT_EQ(probes[3].message, "打不开串口 " + missing +
                                   "：No such file or directory。如果 Artisan 或别的软件正在用它，先把那个软件关掉");
  EXPECT_EQ(probes[4], (PortProbe{silent_box, false, std::nullopt, std::nullopt, "3 秒内没有回复"}));
  // The port in use was never touched.
  EXPECT_THAT(responders_[0]->lines(), IsEmpty());

  // The late probe still holds the silent line; a new probe finds it busy.
  const auto again = hb::probe_ports({silent_box}, std::nullopt, config, 3s);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].ok);
  EXPECT_THAT(again[0].message, StartsWith("打不开串口 " + silent_box + "："));
  EXPECT_THAT(again[0].message, HasSubstr("in use"));
}

TEST_F(ProbeTest, PollFailuresAreTheEntrysMessage) {
  const std::string no_bt = line("no-bt", box("25,180\r\n"));
  const std::string quiet = line("quiet", silent());
  ASSERT_FALSE(HasFailure());
  // The reply wait of 200 ms ends well inside the 6s limit, so each message comes from the poll
  // itself and not from the limit.
  const auto probes = hb::probe_ports({no_bt, quiet}, std::nullopt, HbConfig{"", 200, true, false}, 6s);
  ASSERT_EQ(probes.size(), 2u);
  // The reply 25,180 has two fields, so the BT field is missing. The message quotes the reply
  // without its line ending.
  EXPECT_EQ(probes[0].message, "豆温没有读数（机器回的是「25,180」）。检查豆温探头有没有插好");
  EXPECT_EQ(probes[1].message, "机器没有回应。检查串口选得对不对、机器有没有开，Artisan 是不是还连着它");
  EXPECT_FALSE(probes[0].ok || probes[1].ok);
}

TEST_F(ProbeTest, SearchProbesCablePortsOnly) {
  const std::string cable = line("cable", box("25,180,150\r\n"));
  const std::string bluetooth = line("bluetooth", box("25,180,150\r\n"));
  ASSERT_FALSE(HasFailure());
  // A device folder whose names point at the two lines.
  const fs::path dev = dir_ / "dev";
  fs::create_directories(dev);
  // The cable rule looks at names, and the pair's own link is called end-a. These symlinks give
  // the two lines names that the rule accepts and refuses.
  fs::create_symlink(cable, dev / "ttyUSB0");
  fs::create_symlink(bluetooth, dev / "rfcomm0");
  const serial::Roots roots{dev.string(), (dir_ / "sys").string()};

  const auto found = hb::search(std::nullopt, HbConfig{"", 200, false, false}, 6s, roots);
  // The entry carries the name found in the device folder, not the target of the link.
  EXPECT_EQ(found, (std::vector<PortProbe>{{(dev / "ttyUSB0").string(), true, 150.0, 180.0, ""}}));
  EXPECT_THAT(responders_[1]->lines(), IsEmpty()) << "a Bluetooth port is never probed";

  // The port in use must be given under its listed name to match. It is then reported without
  // temperatures, as in probe_ports.
  const auto busy = hb::search((dev / "ttyUSB0").string(), HbConfig{}, 6s, roots);
  EXPECT_EQ(busy, (std::vector<PortProbe>{{(dev / "ttyUSB0").string(), true, std::nullopt, std::nullopt, "in_use"}}));

  // With the cable gone, the remaining rfcomm0 gives no entry, not even a failed one.
  fs::remove(dev / "ttyUSB0");
  EXPECT_THAT(hb::search(std::nullopt, HbConfig{}, 6s, roots), IsEmpty());
}

}  // namespace
}  // namespace zuvod
