// How a plan's green lot has drifted since the plan was made: another lot,
// a new moisture or density reading, or a lot that has aged a good deal.
// The plan page warns with it, and a revised plan carries it to the AI and
// into its note.
#pragma once

#include <date/date.h>

#include <string>
#include <vector>

#include "app/store/bean_records.h"
#include "core/json.h"

namespace zuvod::advisor {

// One change: kind "lot", "moisture", "density" or "age"; from is the
// plan-time side, to the current one.
struct Change {
  std::string kind;
  json::Value from;
  json::Value to;

  bool operator==(const Change&) const = default;
};

struct PlanDrift {
  std::string plan_id;
  std::vector<Change> changes;  // never empty

  bool operator==(const PlanDrift&) const = default;
};

// The changes from the plan's recorded lot to `now`, in the order lot,
// moisture, density, age, each kind at most once. Dates that do not read
// never fail: a plan time falls back to `today`, an arrival date adds
// nothing.
std::vector<Change> drift(const PlanRecord& plan, const PlanLot& now, date::year_month_day today);

// "按当前批次修正：" followed by the changes' phrases joined by "；".
std::string revise_note(const std::vector<Change>& changes);

// The changes as a dynamic JSON list of {kind, from, to}.
json::Value changes_value(const std::vector<Change>& changes);

// The first 10 bytes of a text, when it has them and they end on a
// character boundary.
std::optional<std::string_view> first_ten(std::string_view text);

// The date those 10 bytes write ("%Y-%m-%d").
std::optional<date::year_month_day> leading_day(std::string_view text);

}  // namespace zuvod::advisor

ZUVOD_JSON_CODEC(zuvod::advisor::Change);
ZUVOD_JSON_CODEC(zuvod::advisor::PlanDrift);
