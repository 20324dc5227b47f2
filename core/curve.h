// The planned bean-temperature curve of a plan: falls from the charge
// reading to the turning point, then rises through yellowing and first crack
// to the drop with a rate of rise that starts at zero, climbs quickly and then
// declines smoothly. The front end draws the same curve with the same
// formulas and constants, so any change here must be made there too.
#pragma once

#include "core/plan.h"

namespace zuvod {

struct PlanCurve {
  double charge_temp = 0;  // °C
  double tp_t = 0;         // s from charge
  double tp_bt = 0;        // °C
  double a = 0;            // weight of the decaying part of the rate of rise, °C/s
  double b = 0;            // weight of the lasting part of the rate of rise, °C/s
  double tau = 0;          // time constant of the decay, s

  PlanCurve() = default;
  // Fits the curve to the plan's charge reading and milestones; never fails.
  explicit PlanCurve(const Plan& plan);

  // Planned bean temperature, °C, at t seconds from charge.
  double bt(double t) const;
  // Planned rate of rise, °C per minute, at t seconds from charge.
  double ror(double t) const;
};

}  // namespace zuvod
