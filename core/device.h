// The interface of every temperature source, and the values that cross it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zuvod {

// One set of temperatures, °C. et holds a measured value only when the
// device's has_et answers true.
struct Reading {
  double bt = 0;
  double et = 0;
  std::optional<double> dt{};  // drum body, from a device with an extra channel
  std::optional<double> it{};  // a second air probe
  std::optional<double> at{};  // ambient, on the device's board

  bool operator==(const Reading&) const = default;
};

// A moment the device noticed by itself. The order matters: a cue kind maps
// to an event kind by position (see event_kind in session.h).
enum class CueKind { yellowing, first_crack };

struct Cue {
  CueKind kind = CueKind::yellowing;
  double at = 0;  // seconds on the device's own clock

  bool operator==(const Cue&) const = default;
};

// One open temperature source. The engine owns exactly one, calls it with
// its lock held and never waits on it: read answers at once from what the
// device already holds.
class Device {
 public:
  virtual ~Device() = default;

  // "sim", "hb" or "modbus"; constant for the device's life.
  virtual std::string_view kind() const = 0;
  virtual std::string name() const = 0;
  // dt: seconds since the previous read (0 or more). A failure is a
  // complete Chinese sentence for the user; the device stays usable.
  virtual Result<Reading> read(double dt) = 0;
  // True when the system itself sets the machine's power and airflow.
  virtual bool controls_machine() const { return false; }
  virtual bool has_et() const = 0;
  virtual void set_controls(double /*power*/, double /*airflow*/) {}
  virtual void on_charge() {}
  virtual void on_drop() {}
  // Cues raised since the last call, oldest first; each is handed over once.
  virtual std::vector<Cue> take_cues() { return {}; }
  // The whole state as JSON text, for devices that can be rebuilt from it.
  virtual std::optional<std::string> save_state() const { return std::nullopt; }
  virtual std::optional<std::string> raw_reply() const { return std::nullopt; }
  // Seconds since the last good reading.
  virtual std::optional<double> reading_age() const { return std::nullopt; }
  virtual void shutdown() {}

 protected:
  Device() = default;
  Device(const Device&) = default;
  Device& operator=(const Device&) = default;
  Device(Device&&) = default;
  Device& operator=(Device&&) = default;
};

}  // namespace zuvod

template <>
struct zuvod::json::EnumNames<zuvod::CueKind> {
  static constexpr std::string_view type = "CueKind";
  static constexpr std::array<std::string_view, 2> names{"yellowing", "first_crack"};
};

// Reading: "bt" and "et" always, "dt", "it" and "at" only when present;
// also read from an array of two to five numbers.
ZUVOD_JSON_CODEC(zuvod::Reading);
// Cue: {"kind", "at"}, or [kind, at].
ZUVOD_JSON_CODEC(zuvod::Cue);
