// The Modbus temperature source: the RTU and TCP links that carry one read
// at a time, the decoding of register values into °C, the filter that
// keeps spikes away from the engine, and the device whose poll thread feeds
// the engine's reads. Its settings are records of their own (modbus_config.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/devices/modbus_config.h"
#include "platform/serial.h"
#include "platform/tcp.h"
#include "core/device.h"
#include "core/json.h"
#include "core/modbus.h"
#include "core/result.h"

namespace zuvod {

namespace modbus {

// ---- links ----

// One request and one reply per call; a link never retries or reconnects,
// its owner decides what a failure means. Used by one thread at a time.
class Link {
 public:
  virtual ~Link() = default;
  // Exactly req.count registers in request order, or the user's text.
  virtual Result<Registers> read_registers(const ReadRequest& req) = 0;

 protected:
  Link() = default;
  Link(const Link&) = default;
  Link& operator=(const Link&) = default;
};

using Duration = std::chrono::steady_clock::duration;

class RtuLink final : public Link {
 public:
  RtuLink(serial::Port port, Duration reply_timeout, Duration silent_gap)
      : port_(std::move(port)), reply_timeout_(reply_timeout), silent_gap_(silent_gap) {}

  Result<Registers> read_registers(const ReadRequest& req) override;

 private:
  serial::Port port_;
  Duration reply_timeout_;
  Duration silent_gap_;
};

class TcpLink final : public Link {
 public:
  // Waits at most max(timeout, 1 s) for the connection; timeout then bounds
  // each send and receive.
  static Result<TcpLink> connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

  explicit TcpLink(tcp::Stream stream, std::uint16_t transaction = 0)
      : stream_(std::move(stream)), transaction_(transaction) {}

  Result<Registers> read_registers(const ReadRequest& req) override;
  // The id of the last request sent.
  std::uint16_t transaction() const { return transaction_; }

 private:
  tcp::Stream stream_;
  std::uint16_t transaction_ = 0;
};

// Three and a half characters of eleven bits, never below 2 ms.
Duration silent_gap(std::uint32_t baud);
// timeout_ms held to 100..5000 ms.
std::chrono::milliseconds reply_timeout(std::uint64_t timeout_ms);

// Checks the settings and opens the link they describe.
Result<std::unique_ptr<Link>> open(const ModbusConfig& config);

// ---- decoding ----

// The registers of one channel as °C: format, then divisor, then the unit.
Result<double> decode_value(const Registers& regs, NumberFormat format, double divisor, TempUnit unit);
// One read of the channel and its value in °C.
Result<double> decode_register(Link& link, const Channel& channel, TempUnit unit);

// ---- polling ----

inline constexpr double kJumpLimit = 25.0;
inline constexpr double kLowestPlausible = -40.0;
inline constexpr double kHighestPlausible = 450.0;

// A value that moves more than the limit away from the last accepted one is
// held until a second value agrees with it.
struct JumpFilter {
  std::optional<double> last{};
  std::optional<double> pending{};

  // True when the value is accepted; a refused value becomes the pending one.
  bool offer(double value);
};

struct PollFilter {
  JumpFilter bt{};
  JumpFilter et{};
  double et_out = 0.0;  // the ET handed out; 0 until one was accepted
  std::uint32_t bad_count = 0;  // implausible BT values since the last accepted one
  std::uint32_t holds = 0;      // BT jumps held since the last accepted value
};

struct PollOutcome {
  enum class Kind { NewReading, Skip, Failed };
  Kind kind = Kind::Skip;
  Reading reading{};     // NewReading
  std::string message;   // Failed
  // Skip: whether the previous reading stays current. A source that keeps
  // jumping renews it once only, so that it ages out instead of showing a
  // stale temperature as live.
  bool renews = false;
};

// One poll: BT, and ET when BT was accepted and the channel is on.
PollOutcome poll(Link& link, const ModbusConfig& config, PollFilter& filter);

// ---- the device ----

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

inline constexpr std::chrono::milliseconds kPollInterval{500};
inline constexpr std::chrono::seconds kReopenDelay{2};
inline constexpr std::chrono::seconds kFreshFor{3};
inline constexpr std::chrono::milliseconds kStopCheck{25};

// What a device and its poll thread share; it lives until both let go.
class Shared {
 public:
  // Sleeps for d or until stop is set; true when stop is set.
  bool wait(Duration d);
  void request_stop() { stop_.store(true); }
  bool stop_requested() const { return stop_.load(); }

  void set_error(std::optional<std::string> text);
  // Applies one poll result as of `now`.
  void record(const PollOutcome& outcome, TimePoint now);
  // The device's read: the reading when at most kFreshFor old, else the
  // last failure text, else "正在连接设备".
  Result<Reading> current(TimePoint now) const;

 private:
  // Lock order: latest before last_error.
  mutable std::mutex latest_mutex_;
  std::optional<std::pair<Reading, TimePoint>> latest_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;
  std::atomic<bool> stop_{false};
};

using Opener = std::function<Result<std::unique_ptr<Link>>(const ModbusConfig&)>;

// What the poll thread runs against; tests swap in their own.
struct Environment {
  Opener open = modbus::open;
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

class ModbusDevice final : public Device {
 public:
  // Starts the poll thread on a copy of the settings. No check here: a bad
  // configuration still gives a device, whose reads answer with the problem.
  static std::unique_ptr<ModbusDevice> start(const ModbusConfig& config, std::string_view label);
  static std::unique_ptr<ModbusDevice> start_with(const ModbusConfig& config, std::string_view label,
                                                  Environment env);
  ~ModbusDevice() override;

  std::string_view kind() const override { return "modbus"; }
  std::string name() const override { return name_; }
  Result<Reading> read(double dt) override;
  bool has_et() const override { return has_et_; }

 private:
  ModbusDevice(std::string name, bool has_et, std::shared_ptr<Shared> shared, Clock now)
      : name_(std::move(name)), has_et_(has_et), shared_(std::move(shared)), now_(std::move(now)) {}

  std::string name_;
  bool has_et_;
  std::shared_ptr<Shared> shared_;
  Clock now_;
};

}  // namespace modbus
}  // namespace zuvod

