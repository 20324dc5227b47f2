// Serial ports on Linux: open a terminal device for exclusive use with a
// line setting and a per-call time-out, move bytes through it, and list the
// ports the machine has with what sysfs knows about them.
//
// A Port is owned by one thread at a time. It holds the device both with
// TIOCEXCL and with an flock on its open file: root ignores TIOCEXCL, and a
// probe and a live reader in the same process must never share a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zuvod::serial {

enum class Parity { none, odd, even };

struct Settings {
  unsigned baud = 9600;      // a standard rate (50 .. 4000000)
  int data_bits = 8;         // 7 or 8
  Parity parity = Parity::none;
  int stop_bits = 1;         // 1 or 2
  // How long one read or one wait to write may block.
  std::chrono::milliseconds timeout{40};
};

// Why an I/O call did not move bytes. The first three are the ordinary
// shapes of "nothing yet"; a caller looping against its own deadline
// ignores them and goes round again.
enum class IoErrorKind { timed_out, would_block, interrupted, other };

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string text;  // English, e.g. "Input/output error"

  bool transient() const { return kind != IoErrorKind::other; }
};

template <class T>
using IoResult = Result<T, IoError>;

class Port {
 public:
  // Opens `path` (used as given), refusing anything that is not a terminal
  // and any port already held by another opener. The error is an English
  // text naming the cause.
  static Result<Port> open(const std::string& path, const Settings& settings);

  Port(Port&& other) noexcept;
  Port& operator=(Port&& other) noexcept;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

  IoResult<void> discard_input();
  IoResult<void> discard_all();  // input and output

  // Writes every byte, waiting at most the time-out each time the line
  // cannot take more; a wait that runs out is a timed_out error.
  IoResult<void> write_all(std::span<const std::uint8_t> bytes);
  IoResult<void> write_all(std::string_view text);

  // Reads what is there, waiting at most the time-out for the first byte.
  // Gives the number of bytes read (0 when the other end has gone quiet
  // for good, e.g. end of file); no byte within the time-out is timed_out.
  IoResult<std::size_t> read(std::span<std::uint8_t> buffer);

  // Releases the lock and the device. Also done by the destructor.
  void close();

 private:
  Port(int fd, std::string path, std::chrono::milliseconds timeout)
      : fd_(fd), path_(std::move(path)), timeout_(timeout) {}

  int fd_ = -1;
  std::string path_;
  std::chrono::milliseconds timeout_{40};
};

// ---- listing ----

enum class PortKind { usb, bluetooth, pci, unknown };

struct UsbDetails {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;

  bool operator==(const UsbDetails&) const = default;
};

struct PortEntry {
  std::string path;  // e.g. "/dev/ttyUSB0"
  PortKind kind = PortKind::unknown;
  std::optional<UsbDetails> usb;  // present for kind usb

  bool operator==(const PortEntry&) const = default;
};

// Where to look. Tests point these at a fake tree.
struct Roots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// The ports named ttyUSB*, ttyACM* and rfcomm* under roots.dev, sorted by
// path. rfcomm ports are Bluetooth; the others are described from
// sysfs (class/tty/<name>/device, walking up to the USB device). Fails
// only when roots.dev cannot be read.
Result<std::vector<PortEntry>> list_ports(const Roots& roots = {});

}  // namespace zuvod::serial
