// The thermocouple box: a small box on the roaster that reads several
// thermocouples and answers a short text line protocol over a USB or
// Bluetooth serial port (9600 8N1). "CHAN;1300" or "CHAN;2400" picks a set
// of channels, "READ" answers one comma-separated line of temperatures.
//
// HbDevice owns a reader thread that polls the box every 2 s and keeps the
// latest reading in a small shared state; the engine's read only looks at
// that state and never waits for the box.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/thermo_box_config.h"
#include "platform/serial.h"
#include "core/device.h"
#include "core/json.h"
#include "core/result.h"


namespace zuvod::hb {

using Clock = std::chrono::steady_clock;
using Now = std::function<Clock::time_point()>;

inline constexpr std::string_view kMainChannels = "1300";   // ambient, ET, BT
inline constexpr std::string_view kExtraChannels = "2400";  // ambient, it, dt
inline constexpr std::chrono::seconds kPollPeriod{2};
inline constexpr std::chrono::seconds kFreshFor{7};
inline constexpr std::chrono::seconds kOpenStuckAfter{15};
inline constexpr std::chrono::milliseconds kShutdownWait{1500};
inline constexpr std::string_view kExecutableName = "zadid-ize";


// An open box connection. Dropping it closes the port.
struct Port {
  serial::Port port;
  std::chrono::milliseconds reply_timeout{800};
};

// One READ reply, in °C. A value is absent when its field is missing, is
// not a number, or lies outside -40..450.
struct Reply {
  std::optional<double> t1{};
  std::optional<double> t2{};
  std::optional<double> t3{};
  std::string raw{};

  bool operator==(const Reply&) const = default;
};

// Rejects single-poll spikes on one channel: a value more than threshold
// away from the last accepted one waits as pending and is taken only when
// the next value confirms it.
struct ChannelFilter {
  std::optional<double> last{};
  std::optional<double> pending{};
  double threshold = 30.0;

  // true when v is accepted (and becomes last).
  bool offer(double v);
};

struct JumpFilter {
  ChannelFilter bt{};
  ChannelFilter et{};
  double et_out = 0.0;  // last accepted ET; 0 until one was
};

Result<Port> open(const HbConfig& config);
// One command line, one reply line (trimmed; may be empty).
Result<std::string> exchange(Port& port, std::string_view command);
Result<Reply> read_once(Port& port, std::string_view channels);
Reply parse_reply(std::string_view text);
// An error, nothing (the bean temperature was held by the jump filter), or
// a reading. raw_lines is replaced by this cycle's raw replies.
Result<std::optional<Reading>> poll_cycle(Port& port, const HbConfig& config, JumpFilter& filter,
                                          std::vector<std::string>& raw_lines);
// Discards both buffers and closes the port.
void close(Port port);

// Process ids (as text) of other running copies of this program that
// belong to the same user.
std::vector<std::string> earlier_instances();

bool is_bluetooth_port(std::string_view name);

// How the reader treats a failed poll: the text to show, and whether to
// close the port and open it anew. failures counts this one.
struct PollFailure {
  std::string text;
  bool reopen = false;

  bool operator==(const PollFailure&) const = default;
};
PollFailure judge_failure(std::string text, int failures, std::string_view port);

// What an HbDevice and its reader thread share. Each part has its own
// mutex; the reader never holds two at once.
class Shared {
 public:
  // `now` is the clock readings are stamped and aged with.
  explicit Shared(Now now = Clock::now);

  std::atomic<bool> stop{false};
  std::atomic<bool> exited{false};

  // Sleeps up to `duration`, returning early once stop is set.
  void wait(std::chrono::nanoseconds duration) const;

  // ---- reader side ----
  // Before an open: the message about other copies, or the opening
  // message when nothing else is being shown.
  void note_opening(const std::vector<std::string>& others, std::string_view port);
  void begin_open();
  void end_open();
  void set_error(std::string text);
  void set_raw(std::string text);
  void record_reading(const Reading& reading);
  // The bean temperature was held back this poll.
  void record_held();

  // ---- device side ----
  Result<Reading> read() const;
  std::optional<double> reading_age() const;
  std::optional<std::string> raw() const;

 private:
  struct Latest {
    Reading reading;
    Clock::time_point at;
    // A hold already kept this reading fresh once. A second hold in a row
    // lets it age out, so a source that only ever jumps cannot keep an old
    // temperature looking live.
    bool renewed = false;
  };

  Now now_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
  mutable std::mutex raw_mutex_;
  std::optional<std::string> raw_;
  mutable std::mutex latest_mutex_;
  std::optional<Latest> latest_;
  mutable std::mutex opening_mutex_;
  std::optional<Clock::time_point> opening_;
};

// The reader thread's body: opens the port, polls every 2 s, reopens after
// repeated I/O failures, and ends when stop is set.
void run_reader(std::string port, HbConfig config, std::shared_ptr<Shared> shared);

}  // namespace zuvod::hb

namespace zuvod {

class HbDevice final : public Device {
 public:
  // Names the device "{profile} · {port}" and starts its reader thread.
  static std::unique_ptr<HbDevice> start(const HbConfig& config, std::string_view profile_name);
  // Starts a detached reader thread on `port` (already trimmed).
  static void start_with(std::string port, const HbConfig& config, std::shared_ptr<hb::Shared> shared);

  // A device over a shared state someone else fills.
  HbDevice(std::string name, std::shared_ptr<hb::Shared> shared);
  ~HbDevice() override;
  HbDevice(const HbDevice&) = delete;
  HbDevice& operator=(const HbDevice&) = delete;

  std::string_view kind() const override { return "hb"; }
  std::string name() const override { return name_; }
  Result<Reading> read(double step) override;
  bool has_et() const override { return true; }
  std::optional<std::string> raw_reply() const override;
  std::optional<double> reading_age() const override;
  // Stops the reader and waits up to 1.5 s for it to end.
  void shutdown() override;

 private:
  std::string name_;
  std::shared_ptr<hb::Shared> shared_;
};

}  // namespace zuvod
