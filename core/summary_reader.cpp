/*
 * Turns the JSON text of a stored summary into a Summary, first by walking simdjson's parse tree
 * straight into the struct. The helpers below direct() each take one value or record and throw
 * Unsure at the first doubt. Both Reader methods catch that, drop the partly filled result and
 * start over with json::parse and the codec, as they also do when simdjson refuses the text or
 * depth_unchecked reports true. The parse tree lives in the Reader's own parser and is overwritten
 * by the next parse, so strings are copied out while reading.
 */
#include "core/summary_reader.h"

#include "core/simd_parser.h"

#include <array>
#include <cmath>
#include <optional>

#include "core/json.h"

namespace zuvod::summary {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The direct reading gives up (none) wherever the codec could answer
// differently: another shape, a wrong type, an array standing for a record,
// a negative zero the codec would read as an integer. The codec then reads
// the text.
struct Unsure {};

// The switch on the stored type is what makes each value_unsafe call valid. Integers are accepted
// because a whole figure may be written without a fraction: 480 and 480.0 both give 480.0.
double number(element e) {
  switch (e.type()) {
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      // -0.0 compares equal to 0, so only the sign bit tells it apart.
      if (d == 0 && std::signbit(d)) throw Unsure{};
      return d;
    }
    case element_type::INT64:
      return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64:
      return static_cast<double>(e.get_uint64().value_unsafe());
    default:
      throw Unsure{};
  }
}

// A null and a missing key end the same way in the summary: the field stays absent.
std::optional<double> optional_number(element e) {
  if (e.is_null()) return std::nullopt;
  return number(e);
}

// The copy is needed because simdjson's view points into the parser's buffer, which the next parse
// reuses.
std::string text(element e) {
  if (!e.is_string()) throw Unsure{};
  return std::string(e.get_string().value_unsafe());
}

// Every key of the record given once, each read by `read(index, value)`;
// unknown keys are skipped as the codec skips them.
template <std::size_t N, class Read>
std::array<bool, N> read_object(element e, const std::array<std::string_view, N>& keys, Read&& read) {
  if (!e.is_object()) throw Unsure{};
  std::array<bool, N> seen{};
  const simdjson::dom::object object = e.get_object().value_unsafe();
  for (auto [key, value] : object) {
    for (std::size_t i = 0; i < N; ++i) {
      // The index handed to `read` is the key's position in `keys`, so the order of each key array
      // must match the case numbers of the switch that goes with it.
      if (key != keys[i]) continue;
      // A repeated key is left to the codec, which decides which of the values counts.
      if (seen[i]) throw Unsure{};
      seen[i] = true;
      read(i, value);
      break;
    }
  }
  return seen;
}

// For records whose keys must all be present; direct() checks its own few required keys instead.
template <std::size_t N>
void require_all(const std::array<bool, N>& seen) {
  for (bool s : seen)
    if (!s) throw Unsure{};
}

// Null gives an absent point, while an object must carry both keys: {"t": 90, "bt": 150} reads,
// {"t": 90} gives up.
std::optional<Point> point(element e) {
  if (e.is_null()) return std::nullopt;
  static constexpr std::array<std::string_view, 2> keys{"t", "bt"};
  Point p;
  require_all(read_object(e, keys, [&](std::size_t i, element v) { (i == 0 ? p.t : p.bt) = number(v); }));
  return p;
}

// keep false: every item is still read (and may give up), none is kept.
template <class T, class One>
std::vector<T> list(element e, One&& one, bool keep = true) {
  if (!e.is_array()) throw Unsure{};
  std::vector<T> out;
  const simdjson::dom::array array = e.get_array().value_unsafe();
  if (keep) out.reserve(array.size());
  for (element item : array) {
    T read = one(item);
    if (keep) out.push_back(std::move(read));
  }
  return out;
}

// A text whose words the caller does not want: checked, never copied.
void skipped_text(element e) {
  if (!e.is_string()) throw Unsure{};
}

Delta delta(element e) {
  static constexpr std::array<std::string_view, 6> keys{"key", "label", "planned", "actual", "delta", "unit"};
  Delta d;
  require_all(read_object(e, keys, [&](std::size_t i, element v) {
    switch (i) {
      case 0: d.key = text(v); break;
      case 1: d.label = text(v); break;
      case 2: d.planned = number(v); break;
      case 3: d.actual = number(v); break;
      case 4: d.delta = number(v); break;
      default: d.unit = text(v); break;
    }
  }));
  return d;
}

// Without with_text the kind and time are still filled; the text stays empty but must still be a
// string.
Flag flag(element e, bool with_text) {
  static constexpr std::array<std::string_view, 3> keys{"kind", "t", "text"};
  Flag f;
  require_all(read_object(e, keys, [&](std::size_t i, element v) {
    switch (i) {
      case 0: f.kind = text(v); break;
      case 1: f.t = number(v); break;
      default:
        if (with_text)
          f.text = text(v);
        else
          skipped_text(v);
        break;
    }
  }));
  return f;
}

// Positions here are the case numbers in direct() and the indexes of its required-key check. A key
// inserted in the middle shifts both; "interrupted" sits last because the default case reads it.
constexpr std::array<std::string_view, 20> kKeys{
    "total_time", "charge_bt",  "tp",     "yellow",      "first_crack", "drop",        "drying_time",
    "maillard_time", "dev_time", "dtr",   "ror_at_fc",   "ror_at_drop", "peak_ror",    "et_at_drop",
    "deltas",     "avg_abs_dev", "in_band_pct", "ror_gap_maillard", "flags", "interrupted"};

Summary direct(element root, bool whole) {
  Summary s;
  const auto seen = read_object(root, kKeys, [&](std::size_t i, element v) {
    switch (i) {
      case 0: s.total_time = number(v); break;
      case 1: s.charge_bt = number(v); break;
      case 2: s.tp = point(v); break;
      case 3: s.yellow = point(v); break;
      case 4: s.first_crack = point(v); break;
      case 5: s.drop = point(v); break;
      case 6: s.drying_time = optional_number(v); break;
      case 7: s.maillard_time = optional_number(v); break;
      case 8: s.dev_time = optional_number(v); break;
      case 9: s.dtr = optional_number(v); break;
      case 10: s.ror_at_fc = optional_number(v); break;
      case 11: s.ror_at_drop = optional_number(v); break;
      case 12: s.peak_ror = point(v); break;
      case 13: s.et_at_drop = optional_number(v); break;
      case 14: s.deltas = list<Delta>(v, delta, whole); break;
      case 15: s.avg_abs_dev = optional_number(v); break;
      case 16: s.in_band_pct = optional_number(v); break;
      case 17: s.ror_gap_maillard = optional_number(v); break;
      case 18: s.flags = list<Flag>(v, [&](element f) { return flag(f, whole); }); break;
      default:
        // A summary without this key keeps the default false, but an explicit null is no bool and
        // gives up.
        if (!v.is_bool()) throw Unsure{};
        s.interrupted = v.get_bool().value_unsafe();
        break;
    }
  });
  // total_time, charge_bt, deltas and flags are required.
  if (!seen[0] || !seen[1] || !seen[14] || !seen[18]) throw Unsure{};
  return s;
}

// The figures of a summary read whole.
Summary figures_of(Summary s) {
  // Leaves out exactly what direct() skips when `whole` is false, so both routes return equal
  // figures.
  s.deltas.clear();
  for (auto& f : s.flags) f.text.clear();
  return s;
}

}  // namespace

struct Reader::Parser {
  simdjson::dom::parser dom = json::bounded_parser();
};

// The special members are defined here because Parser is complete only in this file, and
// unique_ptr needs the full type to delete it. A moved-from Reader has no parser and must not read
// until it is assigned a new one.
Reader::Reader() : parser_(std::make_unique<Parser>()) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Result<std::optional<Summary>> Reader::read_checked(std::string_view text, Parts parts) {
  const bool whole = parts == Parts::all;
  element root;
  if (parser_->dom.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS &&
      !json::depth_unchecked(parser_->dom, text)) {
    try {
      return std::optional(direct(root, whole));
    } catch (const Unsure&) {
    }
  }
  // TRY hands json::parse's error to the caller, so from here on the text is known to be JSON.
  auto doc = TRY(json::parse(text));
  auto read = json::from_value<Summary>(doc.value);
  // JSON that the codec refuses counts as a successful answer holding no summary.
  if (!read) return std::optional<Summary>();
  return std::optional(whole ? std::move(read).value() : figures_of(std::move(read).value()));
}

Result<Summary> Reader::read(std::string_view text, Parts parts) {
  const bool whole = parts == Parts::all;
  element root;
  if (parser_->dom.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS &&
      !json::depth_unchecked(parser_->dom, text)) {
    try {
      return direct(root, whole);
    } catch (const Unsure&) {
    }
  }
  auto doc = TRY(json::parse(text));
  auto read = json::from_value<Summary>(doc.value);
  // Here the codec's refusal is passed on as an error, unlike in read_checked.
  if (!read || whole) return read;
  return figures_of(std::move(read).value());
}

}  // namespace zuvod::summary
