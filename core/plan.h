// A roast plan: the charge reading, four bean-temperature milestones and the
// power/airflow steps a roast is run against.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace zuvod {

// A timed value: seconds from charge and, usually, bean temperature in °C.
struct Point {
  double t = 0;
  double bt = 0;

  bool operator==(const Point&) const = default;
};

// One control step; it holds from its time until the next step.
struct PlanOp {
  double t = 0;        // seconds from charge
  double power = 0;    // % 0–100
  double airflow = 0;  // % 0–100
  std::optional<double> drum;  // machine's own unit; absent when the plan leaves the drum alone
  std::string note;
  // How much calibration changed each value (new minus old); already included above.
  double power_adjust = 0;
  double airflow_adjust = 0;
  double drum_adjust = 0;

  bool operator==(const PlanOp&) const = default;
};

struct Plan {
  double charge_temp = 0;  // bean-probe reading at charge, °C
  Point tp;                // turning point
  Point yellow;
  Point first_crack;
  Point drop;
  std::vector<PlanOp> ops;  // in time order once normalised
  std::vector<std::string> rationale;
  std::vector<std::string> watch;
  std::string source;  // "rules", "ai", "calibrated", or empty when unknown
  std::optional<std::string> model;  // AI model alias, with source "ai"
  std::vector<std::string> applied;  // notes of the calibration applied

  // What is physically implausible, one Chinese sentence per problem; empty
  // when the plan is acceptable. Meant for a normalised plan.
  std::vector<std::string> validate() const;

  // Drops unusable steps, orders and rounds the steps, merges steps on the
  // same second and rounds the milestones.
  void normalize();

  double total_time() const { return drop.t; }
  double development_time() const { return drop.t - first_crack.t; }

  bool operator==(const Plan&) const = default;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::Point);
ZUVOD_JSON_CODEC(zuvod::PlanOp);
ZUVOD_JSON_CODEC(zuvod::Plan);
