/*
 * Turns the parallel arrays of a parsed roast log into one list of events sorted by sample. read
 * picks the four arrays by key, resolves the slot names once, then has event_at combine the
 * entries at each position and drops those without a usable sample index. An event's kind selects
 * its name, and name and kind together decide its control. Missing or mistyped input is replaced
 * by empty lists, null pointers and defaults on the way.
 */
#include "core/alog_events.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/alog.h"
#include "core/unitext.h"

namespace zuvod::alog_events {
namespace {

constexpr std::array<std::string_view, 5> kFirstSet = {"Air", "Drum", "Damper", "Burner", "--"};
constexpr std::array<std::string_view, 5> kSecondSet = {"Fan", "Drum", "Cooling", "Heater", "--"};

// Lives as long as the program because list_at hands out references to it; a local empty array
// would be gone once list_at returned.
const json::Value kEmptyList = json::Value::array();

const json::Value& list_at(const json::Value& log, const char* key) {
  if (!log.is_object()) return kEmptyList;
  const auto it = log.find(key);
  return it != log.end() && it->is_array() ? *it : kEmptyList;
}

const json::Value* element(const json::Value& list, std::size_t i) { return i < list.size() ? &list[i] : nullptr; }

bool is_integer(const json::Value* v) { return v && v->is_number_integer(); }

// Floats are cut toward zero and saturate; NaN gives 0.
std::int64_t whole_of(const json::Value& v) {
  // Unsigned numbers are tested first and capped, since one above the signed maximum would come
  // out negative from the cast.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const double d = v.get<double>();
  if (std::isnan(d)) return 0;
  // As a double this literal is 2^63, one more than the largest int64, so the test must be >=.
  // Casting a double outside the int64 range is undefined, which is why both ends return early.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The log stores a control's setting as a tenth of the scale plus one
// (8.5 means 75); values within ±1 mean 0.
double event_value(const json::Value* v) {
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (d > 1) return std::round(d * 10) - 10;
  // Mirrors the positive branch on the magnitude: -3.2 becomes 32 - 10 = 22 and then -22.
  if (d < -1) return -(std::round(std::fabs(d) * 10) - 10);
  return 0;
}

// The result can index the five slot names unchecked: a missing or non-integer type gives 4, -1
// gives 0 and 9 gives 4.
int kind_of(const json::Value* v) {
  if (!is_integer(v)) return 4;
  return static_cast<int>(std::clamp<std::int64_t>(whole_of(*v), 0, 4));
}

std::string decoded_text(const json::Value* v) { return v ? alog::text_of(*v) : std::string(); }

// The words that decide are ASCII or CJK, and no non-ASCII letter lower-cases
// into a run of ASCII letters that could complete one, so lower-casing ASCII
// gives the same answer as full Unicode lower-casing.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

struct Lists {
  const json::Value& index;
  const json::Value& type;
  const json::Value& value;
  const json::Value& text;
};

std::optional<SpecialEvent> event_at(const Lists& lists, const std::array<std::string, 5>& names, std::size_t i,
                                     std::size_t sample_count) {
  const json::Value& at = lists.index[i];
  if (!at.is_number()) return std::nullopt;
  // A fractional position is cut before the range check, so 12.9 means sample 12 and -0.5 means
  // sample 0.
  const std::int64_t index = whole_of(at);
  if (index < 0 || static_cast<std::uint64_t>(index) >= sample_count) return std::nullopt;
  SpecialEvent e;
  e.index = static_cast<std::size_t>(index);
  e.kind = kind_of(&lists.type[i]);
  e.text = decoded_text(&lists.text[i]);
  e.name = names[static_cast<std::size_t>(e.kind)];
  e.control = control_of(e.name, e.kind);
  e.value = event_value(&lists.value[i]);
  e.number = leading_number(e.text);
  return e;
}

}  // namespace

std::vector<SpecialEvent> read(const json::Value& log, std::size_t sample_count) {
  const Lists lists{list_at(log, "specialevents"), list_at(log, "specialeventstype"),
                    list_at(log, "specialeventsvalue"), list_at(log, "specialeventsStrings")};
  const auto names = type_names(log);
  // The shortest list sets the count, so event_at can index all four unchecked; if one list is
  // missing, no events come out.
  const std::size_t n =
      std::min({lists.index.size(), lists.type.size(), lists.value.size(), lists.text.size()});
  std::vector<SpecialEvent> events;
  events.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (auto e = event_at(lists, names, i, sample_count)) events.push_back(std::move(*e));
  std::stable_sort(events.begin(), events.end(),
                   [](const SpecialEvent& a, const SpecialEvent& b) { return a.index < b.index; });
  return events;
}

std::array<std::string, 5> type_names(const json::Value& log) {
  const json::Value& own = list_at(log, "etypes");
  const json::Value& use_default = list_at(log, "default_etypes");
  const json::Value& default_set = list_at(log, "default_etypes_set");
  std::array<std::string, 5> names;
  for (std::size_t s = 0; s < names.size(); ++s) {
    const json::Value* d = element(use_default, s);
    const bool take_default = d && d->is_boolean() && d->get<bool>();
    const json::Value* set = element(default_set, s);
    const bool second = is_integer(set) && whole_of(*set) > 0;
    const std::string own_name = decoded_text(element(own, s));
    // An own name counts only when it is not empty and the default flag is not true. Otherwise
    // slot 0 becomes "Fan" if its set number is 1, or "Air" if that is 0 or missing.
    names[s] = !take_default && !own_name.empty() ? own_name : std::string(second ? kSecondSet[s] : kFirstSet[s]);
  }
  return names;
}

std::optional<Control> control_of(std::string_view name, int kind) {
  if (kind == 4) return std::nullopt;
  const std::string lower = lower_ascii(name);
  // Must come before the other words, or "Cooling Fan" would match "fan" and count as airflow.
  if (contains_any(lower, {"cool", "冷却"})) return std::nullopt;
  if (contains_any(lower, {"burner", "heater", "power", "gas", "火力", "功率", "加热", "燃烧"})) return Control::power;
  if (contains_any(lower, {"drum", "转速", "滚筒"})) return Control::drum;
  if (contains_any(lower, {"air", "fan", "damper", "风", "气流"})) return Control::airflow;
  // A name with none of these words falls back to its slot, so a custom "Knob" in slot 3 is still
  // power.
  switch (kind) {
    case 1: return Control::drum;
    case 3: return Control::power;
    default: return Control::airflow;
  }
}

std::optional<std::pair<double, std::string>> leading_number(std::string_view text) {
  const std::string_view t = unitext::trim(text);
  std::size_t end = 0;
  if (end < t.size() && (t[end] == '+' || t[end] == '-')) ++end;
  while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.' || t[end] == ',')) ++end;
  std::string part(t.substr(0, end));
  std::replace(part.begin(), part.end(), ',', '.');
  // from_chars takes no "+"; the sign is dropped here and put back below.
  std::string_view digits = part;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
  double d = 0;
  const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // The whole run has to parse: "1.234,5" has become "1.234.5", where parsing stops at the second
  // dot, so the result is none.
  if (ec != std::errc() || stop != digits.data() + digits.size() || !std::isfinite(d)) return std::nullopt;
  return std::pair{d, std::string(unitext::trim(t.substr(end)))};
}

}  // namespace zuvod::alog_events
