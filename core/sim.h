// The roaster simulator: a small heat model of a drum roaster that follows
// the power and airflow the system sets, reports bean and environment
// temperatures with a little noise, and raises the yellowing and
// first-crack cues by itself.
//
// It is deterministic: its whole state, the random generator included, is
// one plain value (SimState). The same state and the same calls give the same
// readings to the last bit, and the state survives a round trip through its
// JSON text unchanged, so an interrupted simulated roast resumes exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/json.h"

namespace zuvod {

// What a simulator is built with; fixed for its life.
struct SimConfig {
  double batch_g = 0;    // batch weight, grams
  double heat_bias = 1;  // machine character; above 1 heats faster
  double density = 720;  // green bean density, g/L
  double moisture = 11;  // green bean moisture, percent
  std::uint64_t seed = 0;

  bool operator==(const SimConfig&) const = default;
};

// The simulator's whole state. Temperatures are °C, times seconds on the
// simulator's own clock.
struct SimState {
  SimConfig cfg;
  double clock = 0;
  double drum = 0;   // the heat store the burner heats and that heats the beans
  double bean = 0;   // mean temperature of the bean mass
  double probe = 0;  // bean probe; lags the beans, reported with noise
  double et = 0;     // environment, before noise
  double water = 0;  // kg of water left in the beans
  double power = 0;  // burner, percent
  double airflow = 0;
  double preheat_target = 0;  // probe temperature the empty drum settles at
  std::optional<double> charged_at;  // present exactly while beans are in the drum
  std::optional<double> yellow_at;
  std::optional<double> fc_at;
  double yellow_threshold = 0;  // probe temperature that raises the yellowing cue
  double fc_threshold = 0;      // probe temperature that raises the first-crack cue
  std::vector<Cue> cues;        // raised and not yet taken, oldest first
  std::uint64_t rng = 0;        // generator state

  bool operator==(const SimState&) const = default;
};

namespace sim {

// The xorshift64* generator, spelled out so that every build and every
// standard library gives the same numbers.
std::uint64_t seeded(std::uint64_t seed);  // starting state; never 0
std::uint64_t step(std::uint64_t x);
double uniform(std::uint64_t x);  // the number in [0, 1) of a stepped state

// The longest stretch one read simulates. Larger spans are cut to it, so a
// wild time step cannot keep the caller busy for ever.
inline constexpr double kMaxReadSeconds = 3600;

}  // namespace sim

class SimDevice final : public Device {
 public:
  // A new, empty simulator with its drum preheating toward charge_temp (200
  // when absent). density and moisture default to 720 g/L and 11 %. Inputs
  // that are not finite are taken as absent (batch_g as the model's smallest
  // batch, heat_bias as a standard machine) so the state stays finite.
  SimDevice(double batch_g, double heat_bias, std::optional<double> density, std::optional<double> moisture,
            std::optional<double> charge_temp, std::uint64_t seed);

  // The simulator a save_state text describes, or nothing when the text
  // does not read as a simulator state. Nothing is recomputed.
  static std::optional<SimDevice> restore(std::string_view text);

  std::string_view kind() const override { return "sim"; }
  std::string name() const override;
  // Runs the model for dt seconds (nothing for dt not above 0) and answers
  // bt and et with fresh noise. Never fails.
  Result<Reading> read(double dt) override;
  bool controls_machine() const override { return true; }
  bool has_et() const override { return true; }
  // Each value is clamped to 0..100; a value that is not a number leaves the
  // current one in place.
  void set_controls(double power, double airflow) override;
  void on_charge() override;
  void on_drop() override;
  std::vector<Cue> take_cues() override;
  std::optional<std::string> save_state() const override;

  const SimState& state() const { return state_; }

 private:
  explicit SimDevice(SimState state) : state_(std::move(state)) {}

  void substep(double h);
  void preheat_substep(double h);
  void roast_substep(double h);

  SimState state_;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::SimConfig);
// Seventeen keys in field order; charged_at, yellow_at and fc_at are
// written as null when absent and may be missing or null on reading.
ZUVOD_JSON_CODEC(zuvod::SimState);
