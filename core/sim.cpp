#include "core/sim.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zuvod {

namespace sim {

std::uint64_t seeded(std::uint64_t seed) {
  const std::uint64_t z = (seed == 0 ? 1 : seed) * 0x9e3779b97f4a7c15ULL;
  return z | 1;
}

std::uint64_t step(std::uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

double uniform(std::uint64_t x) {
  return static_cast<double>((x * 0x2545f4914f6cdd1dULL) >> 11) * 0x1p-53;
}

}  // namespace sim

namespace {

constexpr double kDefaultDensity = 720;
constexpr double kDefaultMoisture = 11;
constexpr double kDefaultChargeTemp = 200;
constexpr double kSmallestBatchG = 50;
constexpr double kSubstep = 0.25;
constexpr double kTimeEpsilon = 0.000000001;
constexpr double kRoomTemp = 25;

// Sensor and machine noise spans (full width) around the modelled values.
constexpr double kThresholdNoise = 1.5;
constexpr double kBtNoise = 0.2;
constexpr double kEtNoise = 0.8;

// Beans may not yellow or crack this soon after charge, however hot the
// probe still is from preheating.
constexpr double kEarliestYellow = 90;
constexpr double kEarliestCrack = 240;

double finite_or(std::optional<double> v, double fallback) { return v && std::isfinite(*v) ? *v : fallback; }

double clamp_between(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Bean mass in kg as the model sees it.
double model_mass(const SimConfig& cfg) { return std::max(cfg.batch_g, kSmallestBatchG) / 1000; }

// Two generator steps, as every use of the generator takes them.
std::pair<double, double> draw_two(std::uint64_t& rng) {
  const std::uint64_t x1 = sim::step(rng);
  const std::uint64_t x2 = sim::step(x1);
  rng = x2;
  return {sim::uniform(x1), sim::uniform(x2)};
}

SimState initial_state(double batch_g, double heat_bias, std::optional<double> density,
                       std::optional<double> moisture, std::optional<double> charge_temp, std::uint64_t seed) {
  SimState s;
  s.cfg.batch_g = std::isfinite(batch_g) ? batch_g : kSmallestBatchG;
  s.cfg.heat_bias = std::isfinite(heat_bias) ? heat_bias : 1.0;
  s.cfg.density = finite_or(density, kDefaultDensity);
  s.cfg.moisture = finite_or(moisture, kDefaultMoisture);
  s.cfg.seed = seed;

  s.clock = 0;
  s.drum = 180;
  s.bean = 25;
  s.probe = 172;
  s.et = 177;
  s.water = 0;
  s.power = 60;
  s.airflow = 30;
  s.preheat_target = finite_or(charge_temp, kDefaultChargeTemp);

  s.rng = sim::seeded(seed);
  const auto [u1, u2] = draw_two(s.rng);
  const double ny = (2 * u1 - 1) * kThresholdNoise;
  const double nc = (2 * u2 - 1) * kThresholdNoise;
  // Denser beans need a hotter probe to yellow and to crack, wetter beans a
  // hotter probe to yellow.
  const double d = (s.cfg.density - 720) / 40;
  s.yellow_threshold = 158 + d + 0.8 * (s.cfg.moisture - 11) + ny;
  s.fc_threshold = 196 + 1.2 * d + nc;
  return s;
}

struct Thermal {
  double drum;
  double bean;
  double probe;
  double et;
  double water;

  bool finite() const {
    return std::isfinite(drum) && std::isfinite(bean) && std::isfinite(probe) && std::isfinite(et) &&
           std::isfinite(water);
  }
};

}  // namespace

SimDevice::SimDevice(double batch_g, double heat_bias, std::optional<double> density,
                     std::optional<double> moisture, std::optional<double> charge_temp, std::uint64_t seed)
    : state_(initial_state(batch_g, heat_bias, density, moisture, charge_temp, seed)) {}

std::optional<SimDevice> SimDevice::restore(std::string_view text) {
  auto state = json::from_text<SimState>(text);
  if (!state) return std::nullopt;
  return SimDevice(std::move(*state));
}

std::string SimDevice::name() const {
  const double bias = state_.cfg.heat_bias;
  const char* character = bias > 1.02 ? "偏热" : (bias < 0.98 ? "偏冷" : "标准");
  return fmt::format("模拟器（{}）", character);
}

Result<Reading> SimDevice::read(double dt) {
  // A time step that is not a number, or not above 0, runs no model step;
  // one beyond the cap (infinity included) runs only up to the cap.
  double left = dt > 0 ? std::min(dt, sim::kMaxReadSeconds) : 0;
  while (left > kTimeEpsilon) {
    const double h = std::min(left, kSubstep);
    substep(h);
    state_.clock += h;
    left -= h;
  }
  const auto [u1, u2] = draw_two(state_.rng);
  Reading r;
  r.bt = state_.probe + (u1 - 0.5) * kBtNoise;
  r.et = state_.et + (u2 - 0.5) * kEtNoise;
  return r;
}

void SimDevice::substep(double h) {
  if (state_.charged_at)
    roast_substep(h);
  else
    preheat_substep(h);
}

void SimDevice::preheat_substep(double h) {
  SimState& s = state_;
  const double goal = s.preheat_target + 12;
  const double rate = clamp_between((goal - s.drum) * 0.04, -0.8, 0.8);
  Thermal next{s.drum + rate * h, s.bean, 0, 0, s.water};
  next.probe = s.probe + (next.drum - 12 - s.probe) * h / 20;
  next.et = s.et + (next.drum - 3 - s.et) * h * 0.125;
  if (!next.finite()) return;
  s.drum = next.drum;
  s.probe = next.probe;
  s.et = next.et;
}

void SimDevice::roast_substep(double h) {
  SimState& s = state_;
  const double m = model_mass(s.cfg);
  const double r = m / 0.6;
  const double pf = clamp_between(s.power / 100, 0, 1);
  const double af = clamp_between(s.airflow / 100, 0, 1);
  const double since = s.clock - *s.charged_at;

  // Heat flows in watts; evaporation in kg/s.
  const double heater = 4450 * s.cfg.heat_bias * std::pow(r, 0.85) * pf;
  const double transfer = 6 * std::pow(r, 0.8) * (1 + 0.5 * af) * (s.drum - s.bean);
  const double loss = (s.drum - 25) * (6 + 10 * af);
  const double g = 1 / (1 + std::exp(-(s.bean - 105) / 10));
  // Water escapes faster for a while once the beans crack open.
  const double boost =
      s.fc_at && s.clock - *s.fc_at < 60 ? 1 + 1.2 * std::exp(-(s.clock - *s.fc_at) / 25) : 1;
  const double evap = s.water * 0.003 * g * boost;
  const double exo = s.bean > 190 ? 60 * (m / 0.6) * std::min((s.bean - 190) / 15, 1.0) : 0;

  Thermal next{};
  next.drum = s.drum + h * (heater - transfer - loss) / (10000 * std::sqrt(r));
  next.bean = s.bean + h * (transfer + exo - 2260000 * evap) / (4186 * s.water + 1300 * m);
  next.water = std::max(s.water - evap * h, 0.0);
  next.probe = s.probe + (next.bean + 0.05 * (next.drum - next.bean) - s.probe) * h / 30;
  next.et = s.et + (next.drum - 0.18 * (next.drum - next.bean) - s.et) * h * 0.125;
  // Only absurd inputs (a batch of many tonnes, a huge heat bias) can make
  // the model overflow; the state then holds still rather than turn into
  // numbers that can be neither shown nor saved.
  if (!next.finite()) return;
  s.drum = next.drum;
  s.bean = next.bean;
  s.water = next.water;
  s.probe = next.probe;
  s.et = next.et;

  if (since > kEarliestYellow && !s.yellow_at && s.probe >= s.yellow_threshold) {
    s.yellow_at = s.clock;
    s.cues.push_back(Cue{CueKind::yellowing, s.clock});
  }
  if (since > kEarliestCrack && !s.fc_at && s.probe >= s.fc_threshold) {
    s.fc_at = s.clock;
    s.cues.push_back(Cue{CueKind::first_crack, s.clock});
  }
}

void SimDevice::set_controls(double power, double airflow) {
  if (!std::isnan(power)) state_.power = clamp_between(power, 0, 100);
  if (!std::isnan(airflow)) state_.airflow = clamp_between(airflow, 0, 100);
}

void SimDevice::on_charge() {
  SimState& s = state_;
  if (s.charged_at) return;
  // Drum, probe and et keep their preheat values: the probe falls toward
  // the cold beans and turns back up, which gives the roast its turning point.
  s.charged_at = s.clock;
  s.bean = kRoomTemp;
  s.water = model_mass(s.cfg) * s.cfg.moisture / 100;
  s.yellow_at.reset();
  s.fc_at.reset();
}

void SimDevice::on_drop() {
  SimState& s = state_;
  s.charged_at.reset();
  // Between batches the drum is kept at least warm.
  s.preheat_target = std::max(s.preheat_target, 150.0);
}

std::vector<Cue> SimDevice::take_cues() { return std::exchange(state_.cues, {}); }

std::optional<std::string> SimDevice::save_state() const { return json::to_text(state_); }

}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<SimConfig> {
  static constexpr std::string_view name = "SimConfig";
  static constexpr auto fields =
      std::make_tuple(field("batch_g", &SimConfig::batch_g), field("heat_bias", &SimConfig::heat_bias),
                      field("density", &SimConfig::density), field("moisture", &SimConfig::moisture),
                      field("seed", &SimConfig::seed));
};

template <>
struct Record<SimState> {
  static constexpr std::string_view name = "SimDevice";
  static constexpr auto fields = std::make_tuple(
      field("cfg", &SimState::cfg), field("clock", &SimState::clock), field("drum", &SimState::drum),
      field("bean", &SimState::bean), field("probe", &SimState::probe), field("et", &SimState::et),
      field("water", &SimState::water), field("power", &SimState::power), field("airflow", &SimState::airflow),
      field("preheat_target", &SimState::preheat_target),
      field("charged_at", &SimState::charged_at, Need::Optional, Emit::Always),
      field("yellow_at", &SimState::yellow_at, Need::Optional, Emit::Always),
      field("fc_at", &SimState::fc_at, Need::Optional, Emit::Always),
      field("yellow_threshold", &SimState::yellow_threshold), field("fc_threshold", &SimState::fc_threshold),
      field("cues", &SimState::cues), field("rng", &SimState::rng));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::SimConfig)
ZUVOD_JSON_RECORD(zuvod::SimState)
