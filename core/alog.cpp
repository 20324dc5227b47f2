/*
 * Turns the text of one log into an ImportedRoast, or into an error sentence when the text holds
 * no roast. read_with picks the needed keys, settles the charge, the drop and the marks as sample
 * indices in that order, since the later ones are checked against the earlier, and hands them to
 * replay. replay walks the curves once from charge to drop, feeding a Session with samples, marks
 * and control events by index. Weights and texts are read apart from the curves. Readings that
 * depart from what the log says leave a note for the user in the result. The text decoding at the
 * end has no state and serves every text value taken through text_of.
 */
#include "core/alog.h"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "core/pyliteral.h"
#include "core/unitext.h"

namespace zuvod::alog {
namespace {

// Start of the note find_drop writes; check_ran_on finds that note again by this prefix to remove
// it, so both must go on using the constant.
constexpr const char* kNoDropMarked = "没有标记出豆";
constexpr double kShortestRoast = 120;  // s from charge
constexpr std::size_t kFewestSamples = 20;
constexpr double kThinning = 0.99;  // s: faster logs keep about one sample a second

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// key returns a reference, so an absent key needs an object that outlives the call.
const json::Value kNull;

// A missing key reads as null, so callers test the type of the value and need no separate test for
// presence.
const json::Value& key(const json::Value& log, const char* name) {
  const auto it = log.find(name);
  return it == log.end() ? kNull : *it;
}

// The pointer looks into the list and is null when the value is no array or is too short.
const json::Value* element(const json::Value& list, std::size_t i) {
  return list.is_array() && i < list.size() ? &list[i] : nullptr;
}

// A number written as a float, such as 5.0, gives none.
std::optional<std::int64_t> integer_at(const json::Value& list, std::size_t i) {
  const json::Value* v = element(list, i);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // A value beyond the signed range becomes the largest one instead of wrapping to a negative, so
  // an absurd index still reads as too high.
  if (v->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(
      v->get<std::uint64_t>(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return v->get<std::int64_t>();
}

// The keys of the log read here; the curves are read as plain numbers.
constexpr std::array<std::string_view, 10> kOwnKeys = {"mode",         "timeindex",     "weight",     "roastUUID",
                                                       "beans",        "roastingnotes", "roastepoch", "roastisodate",
                                                       "roastertype",  "drumspeed"};
// read_with takes the three number lists by position into time, et and bt of Log, so this order
// must match the order of those members.
constexpr std::array<std::string_view, 3> kCurveKeys = {"timex", "temp1", "temp2"};

// A curve of the log: NaN where it holds no number.
using Curve = std::vector<double>;

bool has(double v) { return !std::isnan(v); }

// The log's curves and what a sample of them means.
struct Log {
  // Refers to the parsed result held by read_with, so a Log must not outlive it.
  const json::Value& value;
  Curve time, et, bt;
  // The shorter length of time and bt. Indices below it are good for both, while et may be shorter
  // still, which is why et_c checks its own size.
  std::size_t n = 0;
  bool fahrenheit = false;

  // bt is tested in the log's own unit, before conversion: 20 °F is usable although it is about
  // -6.7 °C.
  bool usable(std::size_t i) const { return has(time[i]) && has(bt[i]) && bt[i] > 0; }
  double t(std::size_t i) const { return std::round(time[i] * 10) / 10; }
  double celsius(double v) const { return fahrenheit ? (v - 32) / 1.8 : v; }
  double bt_c(std::size_t i) const { return celsius(bt[i]); }
  // 0 and -1 stand where the log had no reading.
  std::optional<double> et_c(std::size_t i) const {
    if (i < et.size() && has(et[i]) && et[i] > 0) return celsius(et[i]);
    return std::nullopt;
  }
};

// Indices into the curves of Log. drop is never below charge once find_drop has run, and replay
// relies on that when it subtracts the two.
struct Moments {
  std::size_t charge = 0;
  double t_charge = 0;
  std::size_t drop = 0;
  std::optional<std::size_t> yellow, first_crack, second_crack;
};

std::optional<std::size_t> first_usable(const Log& log, std::size_t from) {
  for (std::size_t i = from; i < log.n; ++i)
    if (log.usable(i)) return i;
  return std::nullopt;
}

// Of equal lows the earliest wins; c itself comes back when no sample from there on is usable.
std::size_t lowest_bt_index(const Log& log, std::size_t c) {
  std::optional<std::size_t> low;
  for (std::size_t i = c; i < log.n; ++i)
    if (log.usable(i) && (!low || log.bt[i] < log.bt[*low])) low = i;
  return low.value_or(c);
}

// A log that kept recording the cooling after an unmarked drop would
// otherwise import the cooling as roast: the drop moves to the BT peak.
void check_ran_on(const Log& log, const json::Value& timeindex, Moments& m, std::vector<std::string>& notes) {
  // The peak is sought from the lowest BT onwards, or from a first crack marked inside the curve,
  // so that a probe still hot at the charge is not taken for the end of the roast.
  std::size_t s = lowest_bt_index(log, m.charge);
  if (auto fc = integer_at(timeindex, 2); fc && *fc > static_cast<std::int64_t>(m.charge) &&
                                          *fc < static_cast<std::int64_t>(log.n))
    s = static_cast<std::size_t>(*fc);
  std::optional<std::size_t> peak, last;
  for (std::size_t i = s; i < log.n; ++i) {
    if (!log.usable(i)) continue;
    // Strictly greater, so a flat top gives its earliest sample as the drop.
    if (!peak || log.bt[i] > log.bt[*peak]) peak = i;
    last = i;
  }
  if (!peak || !last) return;
  const double bt_peak = log.bt_c(*peak);
  // Both limits must be passed. A peak of 210 °C at 600 s with a last reading of 195 °C at 700 s
  // moves the drop (100 s, 15 °C); the same reading at 655 s does not, as 55 s is too short.
  if (!(log.t(*last) - log.t(*peak) > 60 && bt_peak - log.bt_c(*last) > 10)) return;
  // The earlier note says the last sample was used, which stops being true here.
  std::erase_if(notes, [](const std::string& w) { return w.starts_with(kNoDropMarked); });
  notes.push_back(fmt::format("记录在出豆之后还在继续，出豆点改到了豆温最高的地方（{}，{:.1f}°C）",
                              fmt_time(log.t(*peak) - m.t_charge), bt_peak));
  m.drop = *peak;
}

// A mark strictly between the charge and the last sample is taken as it stands. With 900 samples
// and the charge at 30, a mark of 700 is the drop; 899 is the last sample and raises no note but
// is still checked for cooling; 0 or a missing mark gives 899 with a note.
void find_drop(const Log& log, const json::Value& timeindex, Moments& m, std::vector<std::string>& notes) {
  const std::int64_t d = integer_at(timeindex, 6).value_or(0);
  const auto c = static_cast<std::int64_t>(m.charge);
  const auto last = static_cast<std::int64_t>(log.n) - 1;
  if (c < d && d < last) {
    m.drop = static_cast<std::size_t>(d);
    return;
  }
  if (!(c < d && d == last)) notes.push_back(std::string(kNoDropMarked) + "，用了记录的最后一点");
  m.drop = log.n - 1;
  check_ran_on(log, timeindex, m, notes);
}

// Needs the final charge and drop. A slot that is missing, 0 or negative counts as not set and
// passes silently; one at or before the charge, or after the drop, is ignored, with a single note
// however many there are. A mark on the drop itself is kept.
void find_marks(const json::Value& timeindex, Moments& m, std::vector<std::string>& notes) {
  bool out_of_range = false;
  auto mark_at = [&](std::size_t slot) -> std::optional<std::size_t> {
    const auto i = integer_at(timeindex, slot);
    if (!i || *i <= 0) return std::nullopt;
    if (*i <= static_cast<std::int64_t>(m.charge) || *i > static_cast<std::int64_t>(m.drop)) {
      out_of_range = true;
      return std::nullopt;
    }
    return static_cast<std::size_t>(*i);
  };
  m.yellow = mark_at(1);
  m.first_crack = mark_at(2);
  m.second_crack = mark_at(4);
  if (out_of_range) notes.push_back("有事件标在入豆之前或出豆之后，已忽略");
}

// Reads the number at the start of the text: "60,5 rpm" becomes "60.5 rpm" and gives 60.5. A text
// that starts with a sign or a letter leaves nothing to parse and gives none.
std::optional<double> drum_speed(const json::Value& log) {
  std::string text = text_of(key(log, "drumspeed"));
  std::replace(text.begin(), text.end(), ',', '.');
  const auto end = std::find_if_not(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  const char* first = text.data();
  const char* last = text.data() + (end - text.begin());
  double d = 0;
  const auto [stop, ec] = std::from_chars(first, last, d);
  // The parse must use up the whole run of digits and dots, so "1.2.3", where it stops after 1.2,
  // is refused.
  if (first == last || ec != std::errc() || stop != last || !std::isfinite(d) || d <= 0) return std::nullopt;
  return d;
}

// An unset mark equals no index. When marks share an index, the first in this order is returned.
std::optional<EventKind> mark_kind(const Moments& m, std::size_t i) {
  if (m.yellow == i) return EventKind::yellow;
  if (m.first_crack == i) return EventKind::first_crack;
  if (m.second_crack == i) return EventKind::second_crack;
  return std::nullopt;
}

struct Replayed {
  Session session;
  std::vector<ControlChange> controls;
};

// Needs a usable sample at the charge. Session calls follow the order of a live roast: preheat,
// charge, samples with their marks, drop; an error from a charge, mark or drop call ends the
// import.
Result<Replayed> replay(const Log& log, const Moments& m, const MachineScales& scales, double ror_window) {
  Session s(ror_window, 0, 0);
  s.drum = drum_speed(log.value);
  s.start_preheat();
  // At most one sample per index from the charge through the drop: room
  // made once, where growing by doubling would hold the old and the new
  // array at once, half again the samples' size for a long log.
  s.samples.reserve(m.drop - m.charge + 1);
  const auto events = alog_events::read(log.value, log.n);
  auto next_event = events.begin();
  // next_event is shared by the calls, so an event is applied once at most, and the walk stops at
  // the first event beyond index, which relies on events in index order. The count covers just
  // those that changed a setting.
  auto apply_through = [&](std::size_t index) {
    int applied = 0;
    for (; next_event != events.end() && next_event->index <= index; ++next_event)
      if (apply_event(s, *next_event, scales)) ++applied;
    return applied;
  };

  // Settings up to and including the charge index go in before the first sample, and are counted
  // apart from later ones for the choice of controls at the end.
  const int before_charge = apply_through(m.charge);
  // ET falls back to the last known reading, or to 0 when there was none by then, so a gap in ET
  // does not cost the BT sample.
  double last_et = log.et_c(m.charge).value_or(0);
  s.push(Reading{log.bt_c(m.charge), last_et}, m.t_charge);
  TRY(s.charge());

  int in_roast = 0;
  double t_prev = m.t_charge;
  for (std::size_t i = m.charge + 1; i <= m.drop; ++i) {
    const auto mark = mark_kind(m, i);
    // Samples whose rounded time repeats or runs backwards are left out, so the times pushed rise
    // strictly.
    if (log.usable(i) && log.t(i) > t_prev) {
      const double t = log.t(i);
      // Times are multiples of 0.1 s, so a gap of 0.9 s is passed over while 1.0 s is kept even if
      // the subtraction comes out a hair short. The drop and marked samples are exempt from
      // thinning, so that those moments keep their own reading.
      const bool pass_over = i != m.drop && !mark && t - t_prev < kThinning;
      if (!pass_over) {
        last_et = log.et_c(i).value_or(last_et);
        s.push(Reading{log.bt_c(i), last_et}, t);
        t_prev = t;
      }
    }
    // After the push, so a usable sample at the mark's index is already in the session when the
    // mark is set.
    if (mark) TRY(s.mark(*mark));
    in_roast += apply_through(i);
  }

  // Times are kept to 0.1 s; the subtraction from the charge time must not
  // turn an exact 120 s into a hair less.
  if (s.samples.empty() || round_to_tenth(s.samples.back().t) < kShortestRoast || s.samples.size() < kFewestSamples)
    return err("曲线太短，不像是一锅完整的烘焙");
  TRY(s.drop_beans());
  // A fast log keeps about one sample a second of the room made for all.
  if (s.samples.size() < s.samples.capacity() / 2) s.samples.shrink_to_fit();

  // Settings made before the charge only describe how the roast started;
  // they count as a change only when the log changed anything later.
  std::vector<ControlChange> kept;
  // With no change after the charge the list stays empty. Otherwise the entries with source
  // "start" are kept just when the log set something before the charge.
  if (in_roast > 0) {
    for (const auto& c : s.controls)
      if (before_charge > 0 || c.source != "start") kept.push_back(c);
  }
  return Replayed{std::move(s), std::move(kept)};
}

// The list holds the green weight, the roasted weight and the unit, in that order. A missing or
// non-text unit means grams, and an unreadable weight stays unset without affecting the other.
void read_weights(const json::Value& weight, double capacity_g, ImportedRoast& out) {
  std::string unit = "g";
  if (const json::Value* u = element(weight, 2); u && u->is_string() && weight.size() >= 3) unit = u->get<std::string>();
  bool against_unit = false;
  auto grams_at = [&](std::size_t i) -> std::optional<double> {
    const json::Value* v = element(weight, i);
    if (!v || !v->is_number()) return std::nullopt;
    const auto g = weight_grams(unit, v->get<double>(), capacity_g);
    if (!g) return std::nullopt;
    // Collected over both weights, so two wrong ones still give one note.
    against_unit = against_unit || g->read_against_unit;
    return g->grams;
  };
  out.green_g = grams_at(0);
  out.roasted_g = grams_at(1);
  if (against_unit)
    out.notes.push_back(fmt::format("重量的单位写的是 {}，数值对这台机器来说只可能是克，按克读入", unit));
}

// Floats lose their fraction: 1700000000.7 gives 1700000000, and 0.5 becomes 0, which like every
// value not above 0 gives none.
std::optional<std::int64_t> epoch_of(const json::Value& v) {
  std::int64_t e = 0;
  if (v.is_number_unsigned()) {
    e = static_cast<std::int64_t>(std::min<std::uint64_t>(
        v.get<std::uint64_t>(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  } else if (v.is_number_integer()) {
    e = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return std::nullopt;
    // Converting a double outside the integer's range is undefined, so it is clamped first. The
    // upper constant rounds to 2^63 as a double, the first value that does not fit, hence the >=.
    e = d >= 9223372036854775807.0 ? std::numeric_limits<std::int64_t>::max()
        : d <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                      : static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  return e > 0 ? std::optional(e) : std::nullopt;
}

void read_texts(const json::Value& log, ImportedRoast& out) {
  // Taken as written, without decoding or trimming; an empty text counts as no identifier.
  if (const auto& u = key(log, "roastUUID"); u.is_string() && !u.get_ref<const std::string&>().empty())
    out.uuid = u.get<std::string>();
  out.beans = text_of(key(log, "beans"));
  out.roasting_notes = text_of(key(log, "roastingnotes"));
  out.roast_epoch = epoch_of(key(log, "roastepoch"));
  if (const auto& d = key(log, "roastisodate"); d.is_string() && d.get_ref<const std::string&>().size() == 10)
    out.iso_date = d.get<std::string>();
  out.roaster_type = text_of(key(log, "roastertype"));
}

}  // namespace

Result<ImportedRoast> read_with(std::string_view text, const MachineScales& scales, double ror_window,
                                double capacity_g) {
  std::array<std::string_view, kOwnKeys.size() + alog_events::kKeys.size()> kept{};
  // The inner copy returns the position after the own keys, where the event keys then go; the
  // array's size is the sum of both lists.
  std::copy(alog_events::kKeys.begin(), alog_events::kKeys.end(),
            std::copy(kOwnKeys.begin(), kOwnKeys.end(), kept.begin()));
  auto parsed = pyliteral::pick(text, kept, kCurveKeys);
  if (!parsed) return err(fmt::format("读不懂这个文件：{}", parsed.error()));
  if (!parsed->dict) return err("不是烘焙记录");
  const json::Value& value = parsed->kept;

  // The curves are moved out of parsed, but value still points into it, so parsed has to stay
  // alive to the end of the function.
  Log log{value, std::move(parsed->numbers[0]), std::move(parsed->numbers[1]), std::move(parsed->numbers[2])};
  const auto& mode = key(value, "mode");
  log.fahrenheit = mode.is_string() && mode.get_ref<const std::string&>() == "F";
  log.n = std::min(log.time.size(), log.bt.size());
  if (log.n < 10) return err("不是烘焙记录：里面没有温度曲线");

  const json::Value& timeindex = key(value, "timeindex");
  // A missing or negative charge mark becomes 0 and one past the end becomes the last sample. The
  // clamp runs on signed numbers, because a negative cast to size_t would turn into a huge index.
  const auto c0 = static_cast<std::size_t>(std::clamp<std::int64_t>(integer_at(timeindex, 0).value_or(0), 0,
                                                                     static_cast<std::int64_t>(log.n) - 1));
  // The charge moves forward to a real reading: a mark at 35 with a BT of -1 there and 180 at 36
  // gives 36, and roast time counts from that sample.
  const auto charge = first_usable(log, c0);
  if (!charge) return err("曲线里没有能用的豆温读数");

  ImportedRoast out;
  Moments m;
  m.charge = *charge;
  m.t_charge = log.t(*charge);
  find_drop(log, timeindex, m, out.notes);
  find_marks(timeindex, m, out.notes);

  auto replayed = TRY(replay(log, m, scales, ror_window));
  out.samples = std::move(replayed.session.samples);
  out.events = std::move(replayed.session.events);
  out.controls = std::move(replayed.controls);

  read_weights(key(value, "weight"), capacity_g, out);
  read_texts(value, out);
  return out;
}

std::optional<double> to_grams(std::string_view unit, double v) {
  static constexpr std::array<std::pair<std::string_view, double>, 5> kFactors = {
      {{"g", 1}, {"kg", 1000}, {"lb", 453.59237}, {"lbs", 453.59237}, {"oz", 28.349523}}};
  const std::string lower = lower_ascii(unit);
  const auto it = std::find_if(kFactors.begin(), kFactors.end(), [&](const auto& f) { return f.first == lower; });
  // Written as a negation so that NaN is refused too.
  if (it == kFactors.end() || !(v > 0)) return std::nullopt;
  // 0.5 lb is 226.796 g and gives 226.8.
  return std::round(v * it->second * 10) / 10;
}

// The unit is overruled just when the converted weight is too large and the bare number is not.
// With a capacity of 1000 g the limit is 3000 g: 350 "kg" would be 350000 g and is read as 350 g,
// 0.35 "kg" stays 350 g by its unit, and 5000 "kg" keeps its unit because 5000 does not fit
// either. Without a capacity above 0 the unit stands.
std::optional<Grams> weight_grams(std::string_view unit, double v, double capacity_g) {
  const auto g = to_grams(unit, v);
  if (!g) return std::nullopt;
  if (lower_ascii(unit) == "g" || !(capacity_g > 0)) return Grams{*g, false};
  // A batch three times the machine's capacity is no batch: when the bare
  // number fits, the log wrote grams under the wrong unit.
  const double limit = 3 * capacity_g;
  if (*g > limit && v <= limit) return Grams{std::round(v * 10) / 10, true};
  return Grams{*g, false};
}

// The number written with the event wins when its unit can be understood: "%" is taken directly,
// no unit counts as percent when the scale is in percent, and the scale's own unit is divided by
// max, so 3 on a scale up to 5 gives 60. In other cases the event's plain value is used.
double percent_of(const alog_events::SpecialEvent& event, std::string_view unit, double max) {
  if (!event.number) return event.value;
  const auto& [number, rest] = *event.number;
  const std::string_view scale_unit = unitext::trim(unit);
  if (rest == "%") return number;
  if (rest.empty()) return scale_unit == "%" ? number : event.value;
  if (equal_ignoring_ascii_case(rest, scale_unit) && max > 0) return number / max * 100;
  return event.value;
}

bool apply_event(Session& session, const alog_events::SpecialEvent& event, const MachineScales& scales) {
  if (!event.control) return false;
  switch (*event.control) {
    case alog_events::Control::power:
      // set_controls takes both settings, so the one the event does not touch is passed back as it
      // is.
      session.set_controls(percent_of(event, scales.power_unit, scales.power_max), session.airflow, "artisan");
      return true;
    case alog_events::Control::airflow:
      session.set_controls(session.power, percent_of(event, scales.airflow_unit, scales.airflow_max), "artisan");
      return true;
    case alog_events::Control::drum: {
      double x = 0;
      // A written number is used whatever its sign, 0 included; a plain value has to be above 0 to
      // count as a setting.
      if (event.number) {
        x = event.number->first;
      } else if (event.value > 0) {
        x = event.value;
      } else {
        return false;
      }
      // A negative setting switches the drum speed off.
      session.set_drum(x, "artisan");
      return true;
    }
  }
  return false;
}

// "+1F4" gives 500. A minus sign, a second plus or a "0x" prefix leaves characters unread or fails
// the parse, and gives none.
std::optional<std::uint32_t> hex4(std::string_view four) {
  if (four.size() != 4) return std::nullopt;
  std::string_view digits = four;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

namespace {

// Exactly `count` hexadecimal digits, nothing else.
std::optional<std::uint32_t> hex_digits(std::string_view text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  std::uint32_t v = 0;
  const std::string_view digits = text.substr(0, count);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // The result needs no check: the digits were tested above, and the callers ask for at most
  // eight, which fit 32 bits.
  std::from_chars(digits.data(), digits.data() + count, v, 16);
  return v;
}

// Surrogates and values above the Unicode range are shut out because utf8::append throws on them.
bool is_character(std::uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

struct Decoded {
  std::uint32_t cp = 0;
  std::size_t used = 0;  // bytes of the escape, the backslash included
};

// A backslash-u escape, or a pair of them for one character beyond the
// basic plane.
std::optional<Decoded> utf16_escape(std::string_view at) {
  const auto first = hex4(at.substr(2, 4));
  if (!first) return std::nullopt;
  // Once the first four digits are read, at least six bytes exist, so the later substr calls stay
  // in bounds. D83D followed by DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, using 12
  // bytes.
  if (*first >= 0xD800 && *first <= 0xDBFF && at.substr(6, 2) == "\\u") {
    const auto second = hex4(at.substr(8, 4));
    if (second && *second >= 0xDC00 && *second <= 0xDFFF)
      return Decoded{0x10000 + (*first - 0xD800) * 0x400 + (*second - 0xDC00), 12};
  }
  // A surrogate without its partner is returned as it is; unescape then rejects it through
  // is_character and keeps the text as written.
  return Decoded{*first, 6};
}

// The escape that starts at a backslash; none when it does not decode.
std::optional<Decoded> escape_at(std::string_view at) {
  if (at.size() < 2) return std::nullopt;
  switch (at[1]) {
    case 'n': return Decoded{'\n', 2};
    case 't': return Decoded{'\t', 2};
    case 'r': return Decoded{'\r', 2};
    case '\\': return Decoded{'\\', 2};
    case 'x':
      if (auto v = hex_digits(at.substr(2), 2)) return Decoded{*v, 4};
      return std::nullopt;
    case 'U':
      if (auto v = hex_digits(at.substr(2), 8)) return Decoded{*v, 10};
      return std::nullopt;
    case 'u': return utf16_escape(at);
    default: return std::nullopt;
  }
}

}  // namespace

std::string unescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  // Enough room for the whole result, since an escape is longer than the UTF-8 bytes it stands
  // for.
  out.reserve(text.size());
  // Escapes are ASCII, so walking bytes finds the same escapes as walking
  // characters: no byte of a non-ASCII character reads as one. One walk from
  // the left: a doubled backslash is one backslash, never the start of
  // another escape.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto decoded = text[i] == '\\' ? escape_at(text.substr(i)) : std::nullopt;
    if (!decoded || !is_character(decoded->cp)) {
      out.push_back(text[i++]);  // a backslash that decodes nothing stays; the walk goes on after it
      continue;
    }
    utf8::append(static_cast<char32_t>(decoded->cp), std::back_inserter(out));
    i += decoded->used;
  }
  return out;
}

// Trimming follows decoding, so a line break written as an escape at either end goes too. The copy
// is made within the same expression, while the decoded temporary still lives.
std::string text_of(const json::Value& value) {
  if (!value.is_string()) return {};
  return std::string(unitext::trim(unescape(value.get_ref<const std::string&>())));
}

bool date_is_real(std::string_view iso_date) {
  // The length comes first, as the fixed positions read below depend on it.
  if (iso_date.size() != 10 || iso_date[4] != '-' || iso_date[7] != '-') return false;
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t k = at; k < at + len; ++k) {
      if (iso_date[k] < '0' || iso_date[k] > '9') return std::nullopt;
      v = v * 10 + (iso_date[k] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return false;
  // Two digits give at most 99, which the month and day types hold unchanged, so ok() sees a month
  // 13 or a day 0 as such and refuses it.
  return std::chrono::year_month_day(std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                     std::chrono::day(static_cast<unsigned>(*d)))
      .ok();
}

}  // namespace zuvod::alog
