// The rule-based planner: a complete plan from the bean, the flavour target
// and the batch weight, without the AI.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/bean.h"
#include "core/json.h"
#include "core/plan.h"
#include "core/result.h"

namespace zuvod {

struct StyleRule {
  double dev = 0;      // seconds from first crack to drop
  double drop_bt = 0;  // bean temperature at drop, °C

  bool operator==(const StyleRule&) const = default;
};

// The moment a rule step's time counts from.
enum class RuleAnchor { charge, yellow, first_crack };

struct RuleOp {
  RuleAnchor from = RuleAnchor::charge;
  double t = 0;  // offset from the anchor, s; may be negative
  double natural_shift = 0;  // share of the natural-process extra time the step moves by
  double power = 0;    // %
  double airflow = 0;  // %
  std::string note;

  bool operator==(const RuleOp&) const = default;
};

// The planner's numbers. A default-constructed value holds the built-in ones.
// charge_batch_min must not exceed charge_batch_max and neither may be NaN;
// the JSON reader refuses numbers that break this.
struct RuleParams {
  StyleRule bright{85, 205};
  StyleRule balanced{100, 206.5};
  StyleRule sweet{115, 208};
  double density_unknown = 720;  // g/L assumed when the bean has none
  double dense_from = 735;       // g/L from which a bean is dense (inclusive)
  double charge_dense = 204;     // °C
  double charge_medium = 198;    // °C
  double batch_ref_g = 600;      // batch that needs no correction, g
  double charge_per_100g = 1.5;  // °C per 100 g off the reference
  double charge_batch_min = -6;  // °C
  double charge_batch_max = 8;   // °C
  double natural_maillard_extra = 15;  // s
  double natural_drop_lower = 1;       // °C
  Point tp{70, 96};
  Point yellow{270, 158};
  Point first_crack{500, 196};  // before any natural-process shift
  std::vector<RuleOp> ops = builtin_ops();
  std::vector<std::string> watch = builtin_watch();

  // The built-in numbers, freshly built.
  static RuleParams defaults() { return RuleParams{}; }
  static std::vector<RuleOp> builtin_ops();
  static std::vector<std::string> builtin_watch();

  const StyleRule& style_rule(FlavorStyle style) const;

  bool operator==(const RuleParams&) const = default;
};

}  // namespace zuvod

template <>
struct zuvod::json::EnumNames<zuvod::RuleAnchor> {
  static constexpr std::string_view type = "RuleAnchor";
  static constexpr std::array<std::string_view, 3> names{"charge", "yellow", "first_crack"};
};
ZUVOD_JSON_CODEC(zuvod::StyleRule);
ZUVOD_JSON_CODEC(zuvod::RuleOp);

// Rule numbers are only ever read (from a content pack); there is no writer.
// Every key left out keeps its built-in value.
template <>
struct zuvod::json::Codec<zuvod::RuleParams> {
  static void read(const ::zuvod::json::Value& v, ::zuvod::RuleParams& out, const ::zuvod::json::Reader& r);
};

namespace zuvod::planner {

// Content-pack rule numbers; every key left out keeps its built-in value.
// Fails with the reader's message, also for a batch-correction range whose
// minimum is above its maximum or not a number.
Result<RuleParams> read_rules(const json::Value& rules);

// A plan from the built-in rule numbers.
Plan rules_plan(const BeanInfo& bean, const FlavorTarget& target, double batch_g);

// A plan from the given rule numbers; normalised but not validated.
Plan rules_plan_with(const RuleParams& rules, const BeanInfo& bean, const FlavorTarget& target, double batch_g);

}  // namespace zuvod::planner
