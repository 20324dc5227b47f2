// The record of one roast while it happens: phase, samples with their rate
// of rise, marked events, control changes, current settings and the latest
// reading. Pure computation: every time it works with is the clock value its
// caller passes in. One owner calls it from one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device.h"
#include "core/json.h"
#include "core/result.h"

namespace zuvod {

enum class SessionPhase { idle, preheat, roasting, done };

// The order is also the tie-break when events share a time.
enum class EventKind { charge, turning_point, yellow, first_crack, second_crack, drop };

// The event a device cue stands for: yellowing -> yellow, first_crack -> first_crack.
EventKind event_kind(CueKind cue);

// One recorded point; t is seconds since charge.
struct Sample {
  double t = 0;
  double bt = 0;
  double et = 0;
  std::optional<double> ror{};  // °C per minute, unrounded; absent before the turning point
  double power = 0;
  double airflow = 0;
  std::optional<double> drum{};
  std::optional<double> dt{};
  std::optional<double> it{};
  std::optional<double> at{};

  bool operator==(const Sample&) const = default;
};

struct RoastEvent {
  EventKind kind = EventKind::charge;
  double t = 0;
  double bt = 0;
  double et = 0;
  // Found by the session itself or marked on a device's cue.
  bool auto_ = false;  // JSON key "auto"

  bool operator==(const RoastEvent&) const = default;
};

// Sources in use: "start", "plan", "manual", "artisan".
struct ControlChange {
  double t = 0;  // seconds since charge, never below 0
  double power = 0;
  double airflow = 0;
  std::optional<double> drum{};
  std::string source{};

  bool operator==(const ControlChange&) const = default;
};

// The lowest bean temperature seen since charge while no turning point
// exists; written as the array [t, bt, et].
struct LowPoint {
  double t = 0;
  double bt = 0;
  double et = 0;

  bool operator==(const LowPoint&) const = default;
};

namespace session {

inline constexpr double kMinRorWindow = 10;
inline constexpr double kMaxRorWindow = 90;

// Rate of rise, °C per minute, of a new point (t, bt) following `samples`
// (in increasing t): 60 times the least-squares slope over the new point and
// those of the last floor(window) + 5 samples newer than t - window. Absent
// when fewer than three points remain or their times do not spread.
std::optional<double> rate_of_rise(const std::vector<Sample>& samples, double t, double bt, double ror_window);

// A roast's lists as the store keeps them: the text of json::to_value(list),
// keys in byte order, written straight from the list. As a generic value a
// long roast's samples cost ten times their text.
std::string stored_text(const std::vector<Sample>& samples);
std::string stored_text(const std::vector<RoastEvent>& events);
std::string stored_text(const std::vector<ControlChange>& controls);

}  // namespace session

struct Session {
  SessionPhase phase = SessionPhase::idle;
  std::vector<Sample> samples{};     // strictly increasing t
  std::vector<RoastEvent> events{};  // sorted by t (total order), then kind
  std::vector<ControlChange> controls{};
  double power = 0;
  double airflow = 0;
  std::optional<double> drum{};
  std::optional<Reading> last{};
  double clock = 0;
  std::optional<double> t0{};  // clock at charge
  double ror_window = 30;
  std::optional<LowPoint> min_bt{};

  Session() = default;
  // ror_window is kept within 10..90.
  Session(double ror_window, double power, double airflow);

  // Starts over in preheat from any phase, keeping power, airflow and drum.
  void start_preheat();
  // From idle or preheat, with a reading at hand.
  Result<RoastEvent> charge();
  // Called once per reading in every phase. Returns the events it added:
  // none, or the turning point it found.
  std::vector<RoastEvent> push(const Reading& reading, double clock);
  // Any kind but charge and drop, at the last sample; replaces an earlier
  // event of that kind.
  Result<RoastEvent> mark(EventKind kind);
  Result<RoastEvent> drop_beans();
  // Values are clamped to 0..100; a change is recorded when either moves.
  void set_controls(double power, double airflow, std::string_view source);
  // A drum value that is not finite or is negative means no drum.
  void set_drum(std::optional<double> drum, std::string_view source);
  // Records the current settings while roasting; merges into the previous
  // change of the same source less than 1 s before.
  void record_control(std::string_view source);
  // Keeps one event per kind and the list in order.
  void insert_event(RoastEvent event);

  // The event of that kind, if marked.
  const RoastEvent* event(EventKind kind) const;

  bool operator==(const Session&) const = default;
};

}  // namespace zuvod

template <>
struct zuvod::json::EnumNames<zuvod::SessionPhase> {
  static constexpr std::string_view type = "SessionPhase";
  static constexpr std::array<std::string_view, 4> names{"idle", "preheat", "roasting", "done"};
};

template <>
struct zuvod::json::EnumNames<zuvod::EventKind> {
  static constexpr std::string_view type = "EventKind";
  static constexpr std::array<std::string_view, 6> names{"charge",      "turning_point", "yellow",
                                                         "first_crack", "second_crack",  "drop"};
};

ZUVOD_JSON_CODEC(zuvod::Sample);
ZUVOD_JSON_CODEC(zuvod::RoastEvent);
ZUVOD_JSON_CODEC(zuvod::ControlChange);
ZUVOD_JSON_CODEC(zuvod::LowPoint);
ZUVOD_JSON_CODEC(zuvod::Session);
