/*
 * Compares the lot a plan was made for with the bean's lot now and lists each difference large
 * enough to matter as a Change. compare_lots covers the lot's identity and its readings, then the
 * plan's day and the arrival date decide whether ageing counts. The finished list goes on in one
 * of two forms: revise_note joins it into a Chinese note, and changes_value turns it into JSON.
 */
#include "app/advisor/drift.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "app/store/local_date.h"
#include "app/store/stock_records.h"

namespace zuvod::json {

template <>
struct Record<advisor::Change> {
  static constexpr std::string_view name = "Change";
  static constexpr auto fields = std::make_tuple(field("kind", &advisor::Change::kind),
                                                 field("from", &advisor::Change::from),
                                                 field("to", &advisor::Change::to));
};

template <>
struct Record<advisor::PlanDrift> {
  static constexpr std::string_view name = "PlanDrift";
  static constexpr auto fields = std::make_tuple(field("plan_id", &advisor::PlanDrift::plan_id),
                                                 field("changes", &advisor::PlanDrift::changes));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::advisor::Change)
ZUVOD_JSON_RECORD(zuvod::advisor::PlanDrift)

namespace zuvod::advisor {

namespace {

// Each threshold less 1e-9, so that 10.6 → 11.4 counts despite rounding.
constexpr double kMoistureStep = 0.799999999;
constexpr double kDensityStep = 24.999999999;
constexpr std::int64_t kOldDays = 180;
constexpr std::int64_t kAgedFurtherDays = 120;

// Names a lot by its label, else by its arrival date; with neither, the change carries an empty
// text.
std::string lot_text(const PlanLot& lot) {
  if (!lot.label.empty()) return lot.label;
  return lot.received_on.value_or("");
}

// An infinite reading can pass the threshold tests below, and JSON has no number for it, so it
// becomes null.
json::Value number(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

std::optional<date::year_month_day> received(const PlanLot& lot) {
  if (!lot.received_on) return std::nullopt;
  return leading_day(*lot.received_on);
}

// The plan's time becomes a local day before it is set against arrival dates. When it falls back
// to today, both ages in drift come out equal, so no age change is reported.
date::year_month_day made_on(const PlanRecord& plan, date::year_month_day today) {
  if (auto at = stock::parse_time(plan.created_at))
    if (auto day = stock::local_day_of(*at)) return *day;
  return today;
}

std::int64_t days_between(date::year_month_day from, date::year_month_day to) {
  return (date::sys_days(to) - date::sys_days(from)).count();
}

// A current lot without an id skips the identity check, but the readings are still compared, even
// between two different lots. A reading missing on either side adds nothing.
void compare_lots(const PlanLot& then, const PlanLot& now, std::vector<Change>& out) {
  if (now.lot_id) {
    if (!then.lot_id)
      out.push_back({"lot", nullptr, lot_text(now)});
    else if (*then.lot_id != *now.lot_id)
      out.push_back({"lot", lot_text(then), lot_text(now)});
  }
  if (then.moisture && now.moisture && std::fabs(*then.moisture - *now.moisture) >= kMoistureStep)
    out.push_back({"moisture", number(*then.moisture), number(*now.moisture)});
  if (then.density && now.density && std::fabs(*then.density - *now.density) >= kDensityStep)
    out.push_back({"density", number(*then.density), number(*now.density)});
}

std::string bare(const json::Value& v) {
  std::string text = v.dump();
  std::erase(text, '"');
  return text;
}

// The last line serves "age" and gives the lot's full age now, not the days since the plan.
std::string phrase(const Change& c) {
  if (c.kind == "moisture") return fmt::format("含水率 {}% → {}%", bare(c.from), bare(c.to));
  if (c.kind == "density") return fmt::format("密度 {} → {} g/L", bare(c.from), bare(c.to));
  if (c.kind == "lot") return fmt::format("换了批次（{}）", bare(c.to));
  return fmt::format("已到货 {} 天", bare(c.to));
}

}  // namespace

// The result is a view into the caller's text, so that text must outlive it.
std::optional<std::string_view> first_ten(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  // A longer text counts only when its 11th byte starts a character.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
  return text.substr(0, 10);
}

std::optional<date::year_month_day> leading_day(std::string_view text) {
  const auto ten = first_ten(text);
  if (!ten) return std::nullopt;
  return local_date::parse(*ten);
}

std::vector<Change> drift(const PlanRecord& plan, const PlanLot& now, date::year_month_day today) {
  std::vector<Change> out;
  const date::year_month_day made = made_on(plan, today);
  const std::optional<date::year_month_day> arrived = received(now);
  // With no lot recorded in the plan, a new one is inferred only if it arrived after the plan's
  // day; arrival on the same day does not count.
  if (plan.lot) {
    compare_lots(*plan.lot, now, out);
  } else if (arrived && date::sys_days(made) < date::sys_days(*arrived)) {
    out.push_back({"lot", nullptr, lot_text(now)});
  }
  if (arrived) {
    const std::int64_t then_age = days_between(*arrived, made);
    const std::int64_t age = days_between(*arrived, today);
    // Ages 100 → 185 count because they cross 180, though only 85 days passed; 30 → 150 counts by
    // the 120-day rule; 185 → 250 counts by neither. A negative then_age means the lot arrived
    // after the plan was made, so there is no earlier age to compare.
    const bool crossed_old = then_age < kOldDays && age >= kOldDays;
    if (then_age >= 0 && (crossed_old || age - then_age >= kAgedFurtherDays)) out.push_back({"age", then_age, age});
  }
  return out;
}

std::string revise_note(const std::vector<Change>& changes) {
  std::vector<std::string> phrases;
  for (const Change& c : changes) phrases.push_back(phrase(c));
  return fmt::format("按当前批次修正：{}", fmt::join(phrases, "；"));
}

// Starts as an array so that an empty list is written as [] and not null.
json::Value changes_value(const std::vector<Change>& changes) {
  json::Value out = json::Value::array();
  for (const Change& c : changes) out.push_back(json::to_value(c));
  return out;
}

}  // namespace zuvod::advisor
