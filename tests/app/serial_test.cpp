// test-label: roaster
#include "platform/serial.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "pty_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::PtyTest;

class SerialPortTest : public PtyTest {};

// One read may bring just part of a line, so pieces are joined until a newline shows up. Failed
// reads, such as timeouts, are retried. If the wait runs out, the partial text is returned and the
// caller's comparison shows it.
std::string read_some(serial::Port& port) {
  std::string text;
  std::uint8_t buffer[64];
  testing::eventually([&] {
    auto got = port.read(buffer);
    if (got) text.append(reinterpret_cast<const char*>(buffer), *got);
    return text.find('\n') != std::string::npos;
  });
  return text;
}

// No responder is started, because the test holds both ends itself. The CR LF must arrive
// unchanged, so the terminal may not translate line endings.
TEST_F(SerialPortTest, BytesCrossThePairBothWays) {
  auto a = serial::Port::open(pair_->a(), {});
  auto b = serial::Port::open(pair_->b(), {});
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(a->write_all(std::string_view("READ\n")));
  EXPECT_EQ(read_some(*b), "READ\n");
  ASSERT_TRUE(b->write_all(std::string_view("25,180,150\r\n")));
  EXPECT_EQ(read_some(*a), "25,180,150\r\n");
}

TEST_F(SerialPortTest, QuietLineReadsAsTimedOutAndDiscardDropsWaitingInput) {
  auto a = serial::Port::open(pair_->a(), {});
  auto b = serial::Port::open(pair_->b(), {});
  ASSERT_TRUE(a && b);
  std::uint8_t buffer[16];
  // Nothing has been written yet, so the read ends by its timeout. That is a transient error,
  // unlike a hung-up line, which reads successfully as zero bytes.
  auto quiet = a->read(buffer);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind, serial::IoErrorKind::timed_out);
  EXPECT_TRUE(quiet.error().transient());

  ASSERT_TRUE(b->write_all(std::string_view("stale\n")));
  // Let the bytes arrive before they are thrown away.
  ASSERT_TRUE(testing::eventually([&] {
    // A zero timeout makes poll report the present state without waiting, and eventually() does
    // the repeating. Without this step the discard could run before the bytes arrive, and the read
    // below would then find them.
    pollfd p{a->native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }));
  ASSERT_TRUE(a->discard_input());
  // Had the input survived, this read would return "stale" instead of timing out.
  auto after = a->read(buffer);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, serial::IoErrorKind::timed_out);
}

TEST_F(SerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
  auto first = serial::Port::open(pair_->a(), {});
  ASSERT_TRUE(first) << first.error();
  auto second = serial::Port::open(pair_->a(), {});
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), HasSubstr("in use"));
  // A refused opener must not loosen the holder's claim.
  auto third = serial::Port::open(pair_->a(), {});
  EXPECT_FALSE(third);

  // close() must give up the claim at once, while the Port object itself is still alive.
  first->close();
  auto again = serial::Port::open(pair_->a(), {});
  EXPECT_TRUE(again) << again.error();
}

TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
  serial::Settings settings;
  settings.baud = 19200;
  settings.data_bits = 7;
  settings.parity = serial::Parity::even;  // shows as inpck
  settings.stop_bits = 2;
  auto port = serial::Port::open(pair_->a(), settings);
  // The link made by socat is resolved first, so stty is given the terminal device itself.
  ASSERT_TRUE(port) << port.error();
  // stty neither flocks nor honours TIOCEXCL as root, so it can look. A
  // pseudo-terminal keeps cs8 and no parity whatever it is told, so only
  // the settings it does keep are looked at.
  auto stty = process::run({"/usr/bin/stty", "-F", fs::canonical(pair_->a()).string(), "-a"});
  ASSERT_TRUE(stty) << stty.error();
  const std::string& out = stty->output.out;
  EXPECT_THAT(out, HasSubstr("speed 19200 baud"));
  // The leading spaces matter: " cstopb" cannot match inside " -cstopb", where a minus sign comes
  // before the name. "-isig " and "-opost" have none because they may begin a line of the output.
  // With min and time both 0 the terminal never waits in a read, so the port's timeout has to be
  // kept outside it.
  for (const char* flag : {" cstopb", " cread", " clocal", " -crtscts", " inpck", " -ixon", " -ixoff", " -icanon",
                           "-isig ", " -echo ", "-opost", "min = 0; time = 0"})
    EXPECT_THAT(out, HasSubstr(flag)) << out;
}

TEST_F(SerialPortTest, HungUpLineReadsEmptyAndRefusesWrites) {
  auto a = serial::Port::open(pair_->a(), {});
  ASSERT_TRUE(a);
  // stop() waits for socat to exit, so the line has hung up before the read below. TearDown can
  // stop the pair again without harm, since the child is already cleared.
  pair_->stop();
  std::uint8_t buffer[16];
  // A hung-up terminal reads as end of file, at once and every time.
  auto got = a->read(buffer);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 0u);
  auto wrote = a->write_all(std::string_view("READ\n"));
  ASSERT_FALSE(wrote);
  // The write fails with a kind other than timed_out, so a caller can tell a lost line from a slow
  // one.
  EXPECT_EQ(wrote.error().kind, serial::IoErrorKind::other);
  EXPECT_EQ(wrote.error().text, "Input/output error");
}

// One refused setting. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores, and message is a fragment to be found in the error.
struct RefusedOpen {
  const char* name;
  serial::Settings settings;
  const char* message;
};

// PtyTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class SerialRefusedTest : public PtyTest, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(SerialRefusedTest, BadLineSettingsAreRefused) {
  auto port = serial::Port::open(pair_->a(), GetParam().settings);
  ASSERT_FALSE(port);
  EXPECT_THAT(port.error(), HasSubstr(GetParam().message));
  // The refused open leaves the port free.
  EXPECT_TRUE(serial::Port::open(pair_->a(), {}));
}

// Each case spoils one field and keeps the others at 9600, 8, none and 1, so the error can be
// traced to that field.
INSTANTIATE_TEST_SUITE_P(Settings, SerialRefusedTest,
                         ::testing::Values(RefusedOpen{"baud", {12345, 8, serial::Parity::none, 1, {}}, "baud rate 12345"},
                                           RefusedOpen{"data_bits", {9600, 6, serial::Parity::none, 1, {}}, "data bits 6"},
                                           RefusedOpen{"stop_bits", {9600, 8, serial::Parity::none, 3, {}}, "stop bits 3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs just a folder and no pty pair, so these cases run even where socat is missing.
class SerialNotATerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir("zuvod-serial"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SerialNotATerminalTest, OnlyTerminalsOpen) {
  const auto fifo = dir_ / "fifo";
  // Nothing holds the other end of this fifo. A plain one-way open of it could block forever, so
  // the case also shows that open() returns.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto file = dir_ / "file";
  // The content is a valid box reply, yet the file is refused: the kind of file decides, not what
  // can be read from it.
  std::ofstream(file) << "25,180,150\n";

  struct Case {
    fs::path path;
    const char* message;
  };
  for (const auto& c : {Case{fifo, "not a serial port"}, Case{file, "not a serial port"},
                        Case{dir_ / "missing", "No such file or directory"}}) {
    auto port = serial::Port::open(c.path.string(), {});
    ASSERT_FALSE(port) << c.path;
    EXPECT_THAT(port.error(), HasSubstr(c.message)) << c.path;
  }
}

// ---- listing ----

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_temp_dir("zuvod-ports");
    // Both roots point into the temp folder, so the ports of the machine running the test cannot
    // affect the list.
    roots_ = serial::Roots{(root_ / "dev").string(), (root_ / "sys").string()};
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys/class/tty");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes an empty regular file, which is enough because listing goes by name and does not open
  // the port.
  void device_node(const std::string& name) { std::ofstream(root_ / "dev" / name); }

  // A USB device folder under a PCI host, with the given attribute files.
  fs::path usb_device(const std::string& bus_path, const std::map<std::string, std::string>& attributes) {
    const auto dir = root_ / "sys/devices/pci0000:00/0000:00:14.0" / bus_path;
    fs::create_directories(dir);
    for (const auto& [key, value] : attributes) std::ofstream(dir / key) << value << "\n";
    return dir;
  }

  // class/tty/<name>/device -> the serial function below the USB device.
  void tty_class(const std::string& name, const fs::path& function_dir) {
    // The function folder lies inside the USB device's folder, so the attributes are found by
    // climbing from the link's target.
    fs::create_directories(function_dir);
    fs::create_directories(root_ / "sys/class/tty" / name);
    fs::create_directory_symlink(function_dir, root_ / "sys/class/tty" / name / "device");
  }

  std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

  fs::path root_;
  serial::Roots roots_;
};

TEST_F(PortListTest, DescribesUsbAndBluetoothPortsFromSysfs) {
  // Seven names go in and four are expected back: ttyS0, tty1 and null are left out.
  for (const char* name : {"ttyUSB0", "ttyACM0", "rfcomm0", "ttyUSB1", "ttyS0", "tty1", "null"}) device_node(name);
  const auto ftdi = usb_device("usb1/1-2", {{"idVendor", "0403"},
                                            {"idProduct", "6001"},
                                            {"manufacturer", "FTDI"},
                                            {"product", "FT232R USB UART"},
                                            {"serial", "A50285BI"}});
  // The link target is two levels below the USB device here, but one level below it for ttyACM0.
  // The climb must therefore search upwards and not assume a fixed depth.
  tty_class("ttyUSB0", ftdi / "1-2:1.0/ttyUSB0");
  // No text attributes are written, so those fields must come back empty and not as empty strings.
  // The ids are read as hexadecimal: "2341" becomes 0x2341.
  const auto arduino = usb_device("usb1/1-3", {{"idVendor", "2341"}, {"idProduct", "0043"}});
  tty_class("ttyACM0", arduino / "1-3:1.0");

  auto ports = serial::list_ports(roots_);
  ASSERT_TRUE(ports) << ports.error();
  using serial::PortEntry;
  using serial::PortKind;
  using serial::UsbDetails;
  // The order is by path, not by creation: rfcomm0 comes before the tty names, and ttyACM0 before
  // ttyUSB0.
  const std::vector<PortEntry> expected{
      {dev("rfcomm0"), PortKind::bluetooth, std::nullopt},
      {dev("ttyACM0"), PortKind::usb, UsbDetails{0x2341, 0x0043, std::nullopt, std::nullopt, std::nullopt}},
      {dev("ttyUSB0"), PortKind::usb, UsbDetails{0x0403, 0x6001, "FTDI", "FT232R USB UART", "A50285BI"}},
      // Listed by name even when sysfs knows nothing about it.
      {dev("ttyUSB1"), PortKind::unknown, std::nullopt},
  };
  EXPECT_EQ(*ports, expected);
}

TEST_F(PortListTest, MissingDeviceFolderFails) {
  // A missing folder is an error, which keeps it distinct from a folder that holds no ports.
  auto ports = serial::list_ports({(root_ / "nothing").string(), roots_.sys});
  EXPECT_FALSE(ports);
}

}  // namespace
}  // namespace zuvod
