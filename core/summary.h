// The per-roast result stored with every roast: milestones, phase times,
// rate-of-rise figures, how closely the roast followed its plan, and remarks
// on the shape of the rate-of-rise curve.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/plan.h"
#include "core/session.h"

namespace zuvod {

// A remark on the rate-of-rise curve.
struct Flag {
  std::string kind;  // "maillard_rise", "crash", "flick", "low_end_ror" or "fast_drying"
  double t = 0;      // seconds from charge where the remark applies
  std::string text;  // the sentence shown to the user

  bool operator==(const Flag&) const = default;
};

// One planned-versus-actual row; the three numbers are rounded to 0.1.
struct Delta {
  std::string key;
  std::string label;
  double planned = 0;
  double actual = 0;
  double delta = 0;  // actual minus planned, taken before rounding
  std::string unit;  // "s", "°C" or "%"

  bool operator==(const Delta&) const = default;
};

// Times in seconds from charge, temperatures in °C, rate of rise in °C/min.
// Every number in it is finite, so a stored summary always reads back.
struct Summary {
  double total_time = 0;
  double charge_bt = 0;
  std::optional<Point> tp;
  std::optional<Point> yellow;
  std::optional<Point> first_crack;
  std::optional<Point> drop;
  std::optional<double> drying_time;
  std::optional<double> maillard_time;
  std::optional<double> dev_time;
  std::optional<double> dtr;
  std::optional<double> ror_at_fc;
  std::optional<double> ror_at_drop;
  std::optional<Point> peak_ror;  // bt holds the rate of rise, not a temperature
  std::optional<double> et_at_drop;
  std::vector<Delta> deltas;
  std::optional<double> avg_abs_dev;
  std::optional<double> in_band_pct;
  std::optional<double> ror_gap_maillard;
  std::vector<Flag> flags;
  bool interrupted = false;

  bool operator==(const Summary&) const = default;
};

namespace summary {

// Never fails: a figure that cannot be computed is left absent. The result
// has interrupted false; the caller that saves an interrupted roast sets it.
Summary summarize(const std::vector<Sample>& samples, const std::vector<RoastEvent>& events,
                  const std::optional<Plan>& plan);

}  // namespace summary
}  // namespace zuvod

// JSON: all keys always written (absent values as null) except interrupted,
// which is written only when true. Read with zuvod::json::from_text /
// from_value, write with to_text / to_value.
ZUVOD_JSON_CODEC(zuvod::Flag);
ZUVOD_JSON_CODEC(zuvod::Delta);
ZUVOD_JSON_CODEC(zuvod::Summary);
