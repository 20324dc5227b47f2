// A small rules plan the calibration and AI command tests start from.
#pragma once

#include <optional>

#include "core/plan.h"

namespace zuvod::commands_testing {

// Steps: heating 80 % from charge, 70 % from yellowing, 95 % from first crack.
inline Plan base_plan() {
  Plan p;
  p.charge_temp = 200;
  p.tp = {90, 95};
  p.yellow = {240, 155};
  p.first_crack = {480, 196};
  p.drop = {570, 206};
  p.ops = {{0, 80, 30, std::nullopt, "", 0, 0, 0},
           {240, 70, 40, std::nullopt, "", 0, 0, 0},
           {480, 95, 50, std::nullopt, "", 0, 0, 0}};
  p.source = "rules";
  return p;
}

}  // namespace zuvod::commands_testing
