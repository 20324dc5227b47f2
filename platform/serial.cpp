/*
 * Opens a terminal device as a raw serial line, moves bytes over it with time-outs, and lists the
 * ports present. Port::open checks the settings first, then has claim confirm the device, lock it
 * and set the line, and returns a Port when all of that worked. The descriptor is non-blocking, so
 * read and write_all do their waiting in wait_for. An fd_ of -1 marks a closed or moved-from port,
 * whose reads, writes and discards fail with EBADF's text. list_ports works apart from this: it
 * picks names from the device folder and looks them up in the sysfs tree without opening a port.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace zuvod::serial {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// Sorts errno into the kinds callers act on; write_all, for one, retries an interrupted wait and
// gives up on the others.
IoError io_error_from_errno(int code) {
  if (code == EAGAIN || code == EWOULDBLOCK) return {IoErrorKind::would_block, errno_text(code)};
  if (code == EINTR) return {IoErrorKind::interrupted, errno_text(code)};
  if (code == ETIMEDOUT) return {IoErrorKind::timed_out, errno_text(code)};
  return {IoErrorKind::other, errno_text(code)};
}

IoError timed_out() { return {IoErrorKind::timed_out, "Operation timed out"}; }

// The B constants are codes that need not equal the rate, hence a table. A rate outside it, such
// as 12345, gives nothing.
std::optional<speed_t> speed_of(unsigned baud) {
  static constexpr std::pair<unsigned, speed_t> kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},         {134, B134},
      {150, B150},       {200, B200},       {300, B300},         {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& [rate, speed] : kSpeeds)
    if (rate == baud) return speed;
  return std::nullopt;
}

// apply_line_settings relies on this: it uses the speed without a check and treats any data bits
// but 7 as 8.
Status check_settings(const Settings& s) {
  if (!speed_of(s.baud)) return err(fmt::format("unsupported baud rate {}", s.baud));
  if (s.data_bits != 7 && s.data_bits != 8) return err(fmt::format("unsupported data bits {}", s.data_bits));
  if (s.stop_bits != 1 && s.stop_bits != 2) return err(fmt::format("unsupported stop bits {}", s.stop_bits));
  // poll takes a negative time-out as no limit at all. Zero is allowed and means a look without
  // waiting.
  if (s.timeout.count() < 0) return err("negative time-out");
  return {};
}

// Settings already checked.
Status apply_line_settings(int fd, const Settings& s) {
  const auto speed = speed_of(s.baud);
  termios tio{};
  // Starts from the line's present settings, so fields not touched below keep their values.
  if (::tcgetattr(fd, &tio) != 0) return err(errno_text(errno));
  ::cfmakeraw(&tio);
  // Cleared before setting, since the size is a field of several bits: CS7 merged into the CS8
  // that cfmakeraw leaves would still read as CS8.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a device that raises no carrier still works; CREAD
  // turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag |= s.data_bits == 7 ? CS7 : CS8;
  // PARENB alone means even parity; PARODD turns it into odd.
  if (s.parity != Parity::none) tio.c_cflag |= PARENB;
  if (s.parity == Parity::odd) tio.c_cflag |= PARODD;
  if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
  // With software flow control on, the bytes 0x11 and 0x13 in binary data would be taken as start
  // and stop signs and not reach the reader.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (s.parity != Parity::none) tio.c_iflag |= INPCK;
  // Reads never block inside the kernel; waiting is done with poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0)
    return err(errno_text(errno));
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return err(errno_text(errno));
  return {};
}

// Waits for `events` on fd for at most `timeout`. true: ready (or an
// error condition the next call will report).
IoResult<bool> wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  // Capped before narrowing to int: 30 days are 2592000000 ms, more than 2147483647, and would
  // turn negative, which poll takes as no limit.
  const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max());
  const int n = ::poll(&p, 1, static_cast<int>(ms));
  if (n < 0) return err_of(io_error_from_errno(errno));
  return n > 0;
}

// Makes an open descriptor ours alone and sets the line.
Status claim(int fd, const Settings& settings) {
  // A FIFO or a plain file would open fine and then feed the reader
  // nonsense or nothing; only a terminal is a serial line.
  if (!::isatty(fd)) return err("not a serial port (not a terminal device)");
  // Held for the port's life; released when the descriptor closes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) return err("the port is already in use (Device or resource busy)");
    return err(errno_text(e));
  }
  // The flock stops others who also ask for it; this flag makes the kernel refuse further ordinary
  // opens. It comes after the lock, so a process that loses the race does not mark a port another
  // one holds.
  if (::ioctl(fd, TIOCEXCL) != 0) return err(errno_text(errno));
  return apply_line_settings(fd, settings);
}

}  // namespace

Result<Port> Port::open(const std::string& path, const Settings& settings) {
  TRY(check_settings(settings));
  // O_NONBLOCK keeps the open from waiting for a carrier and later writes from blocking, O_NOCTTY
  // keeps the port from becoming our controlling terminal, and O_CLOEXEC keeps it from programs we
  // start, where a copy would hold the lock on.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  auto checked = claim(fd, settings);
  if (!checked) {
    // Plain close: the terminal's exclusive flag belongs to whoever set it.
    ::close(fd);
    return err(std::move(checked).error());
  }
  return Port(fd, path, settings.timeout);
}

Port::Port(Port&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), timeout_(other.timeout_) {}

Port& Port::operator=(Port&& other) noexcept {
  if (this != &other) {
    // The port held so far is released first, or its descriptor and lock would leak.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    timeout_ = other.timeout_;
  }
  return *this;
}

Port::~Port() { close(); }

void Port::close() {
  // Makes a second close, or the destructor of a moved-from port, do nothing.
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also drops the flock
  fd_ = -1;
}

IoResult<void> Port::discard_input() {
  if (fd_ < 0) return err_of(IoError{IoErrorKind::other, errno_text(EBADF)});
  if (::tcflush(fd_, TCIFLUSH) != 0) return err_of(io_error_from_errno(errno));
  return {};
}

// Also drops bytes written but not yet sent, so a command just handed to write_all may be lost or
// cut short.
IoResult<void> Port::discard_all() {
  if (fd_ < 0) return err_of(IoError{IoErrorKind::other, errno_text(EBADF)});
  if (::tcflush(fd_, TCIOFLUSH) != 0) return err_of(io_error_from_errno(errno));
  return {};
}

IoResult<void> Port::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Returns once the kernel has accepted the bytes, which may be before they are on the wire. After
// an error a first part may already have been sent.
IoResult<void> Port::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return err_of(IoError{IoErrorKind::other, errno_text(EBADF)});
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      // Of 10 bytes with 6 accepted, the last 4 go round again.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return err_of(io_error_from_errno(errno));
    // The time-out covers one wait, not the whole call: a slow line that keeps taking bytes may
    // hold the caller for longer than timeout_.
    auto ready = wait_for(fd_, POLLOUT, timeout_);
    if (!ready) {
      if (ready.error().kind == IoErrorKind::interrupted) continue;
      return err_of(std::move(ready).error());
    }
    if (!*ready) return err_of(timed_out());
  }
  return {};
}

// Makes one read and returns what has arrived, often less than the buffer holds. Unlike write_all
// it passes an interruption on to the caller.
IoResult<std::size_t> Port::read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return err_of(IoError{IoErrorKind::other, errno_text(EBADF)});
  if (buffer.empty()) return std::size_t{0};
  auto ready = TRY(wait_for(fd_, POLLIN, timeout_));
  if (!ready) return err_of(timed_out());
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n < 0) return err_of(io_error_from_errno(errno));
  // May be 0: with VMIN at 0 a read can find nothing, and a line that was hung up reads as ended.
  return static_cast<std::size_t>(n);
}

// ---- listing ----

namespace {

namespace fs = std::filesystem;

// The first line without trailing blanks: "Probe \n" gives "Probe". A missing file and a blank one
// both give nothing, so callers need no test for empty text.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// "0a1f" runs through 0, 10, 161 to 2591. At most four digits are taken, so the value fits 16
// bits; any other character, a "0x" prefix included, gives nothing.
std::optional<std::uint16_t> read_hex_id(const fs::path& file) {
  const auto text = read_attribute(file);
  if (!text || text->size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : *text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_listed_name(std::string_view name) {
  // Something must follow the prefix: "ttyUSB0" is listed, a bare "ttyUSB" is not, nor is "ttyS0".
  for (const std::string_view prefix : {"ttyUSB", "ttyACM", "rfcomm"})
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// From the tty's device node, walk up until a folder carries the USB
// device's own attributes (idVendor / idProduct).
std::optional<UsbDetails> usb_details(const fs::path& device) {
  std::error_code ec;
  // Resolves the links under class/tty into the real device tree; without that, parent_path would
  // climb the class folders and miss the device.
  fs::path dir = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  // Ends at the root or after eight folders, whichever comes first.
  for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
    const auto vendor = read_hex_id(dir / "idVendor");
    const auto product_id = read_hex_id(dir / "idProduct");
    // Both ids must be present in one folder. From .../1-2/1-2:1.0/ttyUSB0 the tty and interface
    // folders are passed over, and 1-2 gives the answer.
    if (!vendor || !product_id) continue;
    UsbDetails usb;
    usb.vendor_id = *vendor;
    usb.product_id = *product_id;
    usb.manufacturer = read_attribute(dir / "manufacturer");
    usb.product = read_attribute(dir / "product");
    usb.serial_number = read_attribute(dir / "serial");
    return usb;
  }
  return std::nullopt;
}

PortKind kind_from_subsystem(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return PortKind::unknown;
  // The nearest known bus wins: a USB device usually hangs below a PCI controller, and climbing
  // from the bottom meets usb first.
  for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
    const auto subsystem = fs::read_symlink(dir / "subsystem", ec);
    // A folder without the link is no failure; the climb goes on, and the next read_symlink sets
    // ec anew.
    if (ec) continue;
    const auto name = subsystem.filename().string();
    if (name == "usb") return PortKind::usb;
    if (name == "pci") return PortKind::pci;
    if (name == "bluetooth") return PortKind::bluetooth;
  }
  return PortKind::unknown;
}

PortEntry describe(const Roots& roots, const std::string& name) {
  PortEntry entry;
  entry.path = (fs::path(roots.dev) / name).string();
  // Decided by name alone, so such an entry carries no USB details.
  if (name.starts_with("rfcomm")) {
    entry.kind = PortKind::bluetooth;
    return entry;
  }
  const fs::path device = fs::path(roots.sys) / "class" / "tty" / name / "device";
  entry.usb = usb_details(device);
  // Found USB ids settle the kind; the subsystem climb serves the rest, including USB devices
  // whose ids could not be read.
  entry.kind = entry.usb ? PortKind::usb : kind_from_subsystem(device);
  return entry;
}

}  // namespace

Result<std::vector<PortEntry>> list_ports(const Roots& roots) {
  std::error_code ec;
  fs::directory_iterator it(roots.dev, ec);
  if (ec) return err(fmt::format("cannot list {}: {}", roots.dev, ec.message()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing but keeps the names found; failing to open the folder,
    // above, is reported.
    if (ec) break;
    auto name = it->path().filename().string();
    if (is_listed_name(name)) names.push_back(std::move(name));
  }
  std::vector<PortEntry> ports;
  ports.reserve(names.size());
  for (const auto& name : names) ports.push_back(describe(roots, name));
  // Folders are read in no fixed order. The paths compare as text, so ttyUSB10 comes before
  // ttyUSB2.
  std::sort(ports.begin(), ports.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.path < b.path; });
  return ports;
}

}  // namespace zuvod::serial
