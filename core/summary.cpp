/*
 * Reduces the samples and events of one roast, with a plan if there is one, to a Summary, and maps
 * that Summary to and from JSON. summarize drives the first half: it picks the milestones, derives
 * times and rates from them, compares them with the plan, clears figures that are not finite and
 * raises the flags last. The helpers share no state beyond the Summary being filled, and several
 * read fields set by earlier steps, so the order of the calls matters. Missing data leaves an
 * optional field unset or a row out. The second half lists the stored fields and omits the
 * interrupted key when it is false.
 */
#include "core/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "core/curve.h"
#include "core/format.h"

namespace zuvod::summary {
namespace {

// Halves away from zero, as every stored figure is rounded.

// A rate of rise shown in a sentence: one decimal from the exact value.
std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// Imported logs can carry values that are not numbers; such a value must
// never reach a summary, whose stored form would then no longer read.
bool finite(double x) { return std::isfinite(x); }
bool finite(const Point& p) { return finite(p.t) && finite(p.bt); }

// A missing rate and a non-finite one are treated alike, so callers test only the optional.
std::optional<double> usable_ror(const Sample& s) {
  if (s.ror && finite(*s.ror)) return s.ror;
  return std::nullopt;
}

// The first event of a kind that can serve as a milestone.
std::optional<Point> milestone(std::span<const RoastEvent> events, EventKind kind) {
  // An event of the right kind with a broken time or temperature is passed over, and a later one
  // of that kind can still serve.
  for (const auto& e : events) {
    if (e.kind != kind) continue;
    Point p{e.t, e.bt};
    if (finite(p)) return p;
  }
  return std::nullopt;
}

// Falls back in steps: the first charge event with a finite temperature, then the first sample,
// then 0. Only the temperature is tested, since the event's time is not used. If the first
// sample's reading is broken, the second is not tried.
double charge_bt_of(std::span<const Sample> samples, std::span<const RoastEvent> events) {
  for (const auto& e : events)
    if (e.kind == EventKind::charge && finite(e.bt)) return e.bt;
  if (!samples.empty() && finite(samples.front().bt)) return samples.front().bt;
  return 0;
}

// Walks from the back of the list, so this is the last finite time in list order, not the largest
// one. It gives 0 when there is none.
double last_sample_time(std::span<const Sample> samples) {
  for (auto it = samples.rbegin(); it != samples.rend(); ++it)
    if (finite(it->t)) return it->t;
  return 0;
}

// The unrounded rate of rise of the last sample, in list order, at or before
// `limit` that has one.
std::optional<double> last_ror_until(std::span<const Sample> samples, double limit) {
  std::optional<double> found;
  for (const auto& s : samples) {
    auto ror = usable_ror(s);
    // A sample without a usable rate leaves the earlier find in place, and a NaN time fails the
    // comparison. The list is scanned to its end, so it need not be sorted.
    if (ror && s.t <= limit) found = ror;
  }
  return found;
}

// Unlike last_ror_until, this takes the last sample up to the limit whatever its et holds; a
// broken reading there is not replaced by an earlier one.
std::optional<double> et_until(std::span<const Sample> samples, double limit) {
  const Sample* last = nullptr;
  for (const auto& s : samples)
    if (s.t <= limit) last = &s;
  if (!last) return std::nullopt;
  return round_to_tenth(last->et);
}

// Highest rate of rise from 60 s on; the later sample wins a tie.
std::optional<Point> peak_ror_of(std::span<const Sample> samples) {
  std::optional<Point> peak;
  for (const auto& s : samples) {
    auto ror = usable_ror(s);
    // The negated comparison also rejects a NaN time, which `s.t < 60` would let through.
    if (!ror || !(s.t >= 60)) continue;
    // The bt field of this Point carries the rate of rise, not a temperature. Rates are compared
    // unrounded; rounding waits until the loop is done, so 12.34 still beats 12.31.
    if (!peak || *ror >= peak->bt) peak = Point{s.t, *ror};
  }
  if (peak) peak->bt = round_to_tenth(peak->bt);
  return peak;
}

void add_delta(std::vector<Delta>& rows, const char* key, const char* label, const char* unit, double planned,
               std::optional<double> actual) {
  if (!actual) return;
  // The difference is taken before rounding, so a row need not add up: planned 100.04 and actual
  // 100.06 are stored as 100.0 and 100.1 with a delta of 0.0.
  rows.push_back(Delta{key, label, round_to_tenth(planned), round_to_tenth(*actual), round_to_tenth(*actual - planned), unit});
}

// A milestone the roast lacks becomes an empty optional, and add_delta then leaves its row out.
// Needs dev_time and dtr to be set already. With a planned first crack at 480 s and drop at 600 s,
// the planned development is 120 s and the planned ratio 20 %.
std::vector<Delta> deltas_of(const Summary& s, const Plan& plan) {
  const double planned_dev = plan.drop.t - plan.first_crack.t;
  const double planned_dtr = plan.drop.t > 0 ? planned_dev / plan.drop.t * 100 : 0;
  auto t_of = [](const std::optional<Point>& p) { return p ? std::optional(p->t) : std::nullopt; };
  auto bt_of = [](const std::optional<Point>& p) { return p ? std::optional(p->bt) : std::nullopt; };

  std::vector<Delta> rows;
  add_delta(rows, "tp_t", "回温点时间", "s", plan.tp.t, t_of(s.tp));
  add_delta(rows, "yellow_t", "转黄时间", "s", plan.yellow.t, t_of(s.yellow));
  add_delta(rows, "fc_t", "一爆时间", "s", plan.first_crack.t, t_of(s.first_crack));
  add_delta(rows, "fc_bt", "一爆温度", "°C", plan.first_crack.bt, bt_of(s.first_crack));
  add_delta(rows, "drop_t", "总时长", "s", plan.drop.t, t_of(s.drop));
  add_delta(rows, "drop_bt", "出豆温", "°C", plan.drop.bt, bt_of(s.drop));
  add_delta(rows, "dev_t", "发展时间", "s", planned_dev, s.dev_time);
  add_delta(rows, "dtr", "发展比 DTR", "%", planned_dtr, s.dtr);
  return rows;
}

// Mean absolute deviation from the planned curve and the share of samples
// within ±3 °C of it, over the samples from the turning point to the end.
void curve_deviation(Summary& s, std::span<const Sample> samples, const Plan& plan, const PlanCurve& curve) {
  // Without a recorded turning point the planned one marks the start.
  const double from = s.tp ? s.tp->t : plan.tp.t;
  double sum_abs = 0;
  int in_band = 0;
  int n = 0;
  for (const auto& sample : samples) {
    if (!(sample.t >= from && sample.t <= s.total_time)) continue;
    const double d = sample.bt - curve.bt(sample.t);
    if (!finite(d)) continue;  // a broken reading or a plan the curve cannot follow
    sum_abs += std::fabs(d);
    if (std::fabs(d) <= 3.0) ++in_band;
    ++n;
  }
  // Leaves both figures unset rather than dividing by zero. As an example, deviations of 1, 2 and
  // 6 °C give a mean of 3.0 and two of three in band, 66.7 %.
  if (n == 0) return;
  s.avg_abs_dev = round_to_tenth(sum_abs / n);
  s.in_band_pct = round_to_tenth(static_cast<double>(in_band) / n * 100);
}

// Mean of actual minus planned rate of rise between yellowing and first crack.
void maillard_gap(Summary& s, std::span<const Sample> samples, const PlanCurve& curve) {
  if (!s.yellow || !s.first_crack) return;
  double sum = 0;
  int n = 0;
  for (const auto& sample : samples) {
    auto ror = usable_ror(sample);
    if (!ror || !(sample.t >= s.yellow->t && sample.t <= s.first_crack->t)) continue;
    const double g = *ror - curve.ror(sample.t);
    if (!finite(g)) continue;
    sum += g;
    ++n;
  }
  if (n > 0) s.ror_gap_maillard = round_to_tenth(sum / n);
}

struct RorEntry {
  double t;
  double ror;
};

// Keeps the samples' list order, on which the running lows in maillard_rise and flick depend.
std::vector<RorEntry> ror_series(std::span<const Sample> samples) {
  std::vector<RorEntry> series;
  series.reserve(samples.size());
  for (const auto& s : samples)
    if (auto ror = usable_ror(s); ror && finite(s.t)) series.push_back({s.t, *ror});
  return series;
}

// Compares each rate with the lowest one seen so far between yellowing and first crack, and
// reports the first sample at least 2.0 above it. Rates of 12, 9 and 11.5 raise the flag at the
// third, with a rise of 2.5.
std::optional<Flag> maillard_rise(const Summary& s, const std::vector<RorEntry>& series) {
  if (!s.yellow || !s.first_crack) return std::nullopt;
  std::optional<double> low;
  for (const auto& e : series) {
    if (!(e.t >= s.yellow->t && e.t <= s.first_crack->t)) continue;
    if (!low || e.ror < *low) low = e.ror;
    if (e.ror - *low >= 2.0)
      return Flag{"maillard_rise", e.t,
                  fmt::format("{} 梅纳阶段 RoR 回升 {}°C/min", fmt_time(e.t), one_decimal(e.ror - *low))};
  }
  return std::nullopt;
}

// Looks for the lowest rate in the 90 s after first crack; the strict comparison keeps the
// earliest of equal lows. The flag needs a rate above 3.0 at the crack and a low under 60 % of it:
// from 8.0, a low of 4.5 counts because the bound is 4.8.
std::optional<Flag> crash(const Summary& s, const std::vector<RorEntry>& series, std::optional<double> r0) {
  if (!s.first_crack || !r0) return std::nullopt;
  const double fc = s.first_crack->t;
  const RorEntry* lowest = nullptr;
  for (const auto& e : series)
    if (e.t > fc && e.t <= fc + 90 && (!lowest || e.ror < lowest->ror)) lowest = &e;
  if (!lowest || !(*r0 > 3.0 && lowest->ror < 0.6 * *r0)) return std::nullopt;
  return Flag{"crash", lowest->t,
              fmt::format("一爆后 RoR 骤降：{} → {}°C/min", one_decimal(*r0), one_decimal(lowest->ror))};
}

std::optional<Flag> flick(const Summary& s, const std::vector<RorEntry>& series, std::optional<double> r0) {
  if (!s.first_crack || !r0) return std::nullopt;
  // Starting from the rate at first crack means a rise straight after the crack counts too. From
  // 8.0, rates of 6.0 and then 7.5 reach the 1.5 threshold at the second sample.
  double low = *r0;
  for (const auto& e : series) {
    if (!(e.t > s.first_crack->t && e.t <= s.total_time)) continue;
    low = std::min(low, e.ror);
    if (e.ror - low >= 1.5)
      return Flag{"flick", e.t,
                  fmt::format("{} 发展阶段 RoR 回升 {}°C/min（flick）", fmt_time(e.t), one_decimal(e.ror - low))};
  }
  return std::nullopt;
}

std::optional<Flag> low_end_ror(const Summary& s) {
  if (!s.ror_at_drop || !s.dev_time) return std::nullopt;
  // ror_at_drop is already rounded here, so an exact rate of 2.46 has become 2.5 and raises
  // nothing.
  if (!(*s.ror_at_drop < 2.5 && *s.dev_time > 30)) return std::nullopt;
  return Flag{"low_end_ror", s.total_time,
              fmt::format("出豆时 RoR 只有 {}°C/min，风味可能变平（烤平风险）", one_decimal(*s.ror_at_drop))};
}

std::optional<Flag> fast_drying(const Summary& s) {
  if (!s.yellow || !(s.yellow->t < 210)) return std::nullopt;
  return Flag{"fast_drying", s.yellow->t, fmt::format("转黄只用了 {}，脱水偏快", fmt_time(s.yellow->t))};
}

// The order of this list is the order of the stored flags, whatever their times. Each check yields
// at most one flag. r0 is the unrounded rate at first crack, so the thresholds do not shift with
// rounding.
std::vector<Flag> flags_of(const Summary& s, std::span<const Sample> samples, std::optional<double> r0) {
  const auto series = ror_series(samples);
  std::vector<Flag> flags;
  for (auto flag : {maillard_rise(s, series), crash(s, series, r0), flick(s, series, r0), low_end_ror(s),
                    fast_drying(s)})
    if (flag) flags.push_back(std::move(*flag));
  return flags;
}

// Last line of defence: a figure that overflowed or came from a value that
// is not a number is dropped rather than stored.
void drop_non_finite(Summary& s) {
  if (!finite(s.total_time)) s.total_time = 0;
  if (!finite(s.charge_bt)) s.charge_bt = 0;
  for (auto* p : {&s.tp, &s.yellow, &s.first_crack, &s.drop, &s.peak_ror})
    if (*p && !finite(**p)) p->reset();
  for (auto* x : {&s.drying_time, &s.maillard_time, &s.dev_time, &s.dtr, &s.ror_at_fc, &s.ror_at_drop, &s.et_at_drop,
                  &s.avg_abs_dev, &s.in_band_pct, &s.ror_gap_maillard})
    if (*x && !finite(**x)) x->reset();
  // One bad number removes the whole row, since the fields of a Delta are plain numbers that
  // cannot be left empty.
  std::erase_if(s.deltas, [](const Delta& d) { return !finite(d.planned) || !finite(d.actual) || !finite(d.delta); });
}

}  // namespace

Summary summarize(const std::vector<Sample>& samples, const std::vector<RoastEvent>& events,
                  const std::optional<Plan>& plan) {
  Summary s;
  s.tp = milestone(events, EventKind::turning_point);
  s.yellow = milestone(events, EventKind::yellow);
  s.first_crack = milestone(events, EventKind::first_crack);
  s.drop = milestone(events, EventKind::drop);
  s.charge_bt = charge_bt_of(samples, events);
  // Without a drop event the last sample ends the roast, so the development time and the rate and
  // et "at drop" are then taken there.
  s.total_time = s.drop ? s.drop->t : last_sample_time(samples);

  // The yellowing time is itself the duration, as times are taken to count from zero; no charge
  // time is subtracted.
  if (s.yellow) s.drying_time = s.yellow->t;
  if (s.yellow && s.first_crack) s.maillard_time = s.first_crack->t - s.yellow->t;
  if (s.first_crack) s.dev_time = s.total_time - s.first_crack->t;
  if (s.dev_time && s.total_time > 0) s.dtr = round_to_tenth(*s.dev_time / s.total_time * 100);

  std::optional<double> r0;
  // The half second of slack admits a sample just after the event: for a crack at 540.0 s, one at
  // 540.4 s still counts.
  if (s.first_crack) r0 = last_ror_until(samples, s.first_crack->t + 0.5);
  if (r0) s.ror_at_fc = round_to_tenth(*r0);
  if (auto r = last_ror_until(samples, s.total_time + 0.5)) s.ror_at_drop = round_to_tenth(*r);
  s.et_at_drop = et_until(samples, s.total_time + 0.5);
  s.peak_ror = peak_ror_of(samples);

  if (plan) {
    // Has to follow the milestones, dev_time and dtr, which it reads as the actual values.
    s.deltas = deltas_of(s, *plan);
    const PlanCurve curve(*plan);
    curve_deviation(s, samples, *plan, curve);
    maillard_gap(s, samples, curve);
  }
  // The flags read the figures above, so those are cleaned first; the flags
  // themselves only take times and rates that are finite.
  drop_non_finite(s);
  s.flags = flags_of(s, samples, r0);
  s.interrupted = false;
  return s;
}

}  // namespace zuvod::summary

namespace zuvod::json {

template <>
struct Record<Flag> {
  static constexpr std::string_view name = "Flag";
  static constexpr auto fields =
      std::make_tuple(field("kind", &Flag::kind), field("t", &Flag::t), field("text", &Flag::text));
};

template <>
struct Record<Delta> {
  static constexpr std::string_view name = "Delta";
  static constexpr auto fields =
      std::make_tuple(field("key", &Delta::key), field("label", &Delta::label), field("planned", &Delta::planned),
                      field("actual", &Delta::actual), field("delta", &Delta::delta), field("unit", &Delta::unit));
};

template <>
struct Record<Summary> {
  static constexpr std::string_view name = "Summary";
  // The quoted names are the keys of the stored form, so renaming one changes what can be read
  // back.
  static constexpr auto fields = std::make_tuple(
      field("total_time", &Summary::total_time), field("charge_bt", &Summary::charge_bt),
      field("tp", &Summary::tp, Need::Optional), field("yellow", &Summary::yellow, Need::Optional),
      field("first_crack", &Summary::first_crack, Need::Optional), field("drop", &Summary::drop, Need::Optional),
      field("drying_time", &Summary::drying_time, Need::Optional),
      field("maillard_time", &Summary::maillard_time, Need::Optional),
      field("dev_time", &Summary::dev_time, Need::Optional), field("dtr", &Summary::dtr, Need::Optional),
      field("ror_at_fc", &Summary::ror_at_fc, Need::Optional),
      field("ror_at_drop", &Summary::ror_at_drop, Need::Optional),
      field("peak_ror", &Summary::peak_ror, Need::Optional),
      field("et_at_drop", &Summary::et_at_drop, Need::Optional), field("deltas", &Summary::deltas),
      field("avg_abs_dev", &Summary::avg_abs_dev, Need::Optional),
      field("in_band_pct", &Summary::in_band_pct, Need::Optional),
      field("ror_gap_maillard", &Summary::ror_gap_maillard, Need::Optional), field("flags", &Summary::flags),
      field("interrupted", &Summary::interrupted, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::Flag)
ZUVOD_JSON_RECORD(zuvod::Delta)

namespace {

// interrupted is written only when true; a plain roast's summary leaves it out.
template <class J>
void write_summary(const zuvod::Summary& value, J& out) {
  // Writes the full record first and then takes the key out again; the erased name must match the
  // one in the field list. Serves both output types.
  zuvod::json::write_record(value, out);
  if (!value.interrupted) out.erase("interrupted");
}

}  // namespace

// Needs no counterpart to the erased key, because the record marks interrupted as Need::Default.
void zuvod::json::Codec<zuvod::Summary>::read(const Value& v, zuvod::Summary& out, const Reader& r) {
  read_record(v, out, r);
}
void zuvod::json::Codec<zuvod::Summary>::write(const zuvod::Summary& value, Value& out) { write_summary(value, out); }
void zuvod::json::Codec<zuvod::Summary>::write(const zuvod::Summary& value, Ordered& out) {
  write_summary(value, out);
}
