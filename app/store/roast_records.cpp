/*
 * Defines how roast records and their parts map to JSON, and computes figures derived from them.
 * Each Record table pairs JSON keys with members, and reply_text walks the RoastRecord table
 * itself so that it can splice in list texts that are already serialised. A Source read from JSON
 * arrives without doubts; Source::checked must then be given the roast's summary to fill them in.
 */
#include "app/store/roast_records.h"

#include <cmath>
#include <tuple>
#include <utility>

#include "app/store/roasts.h"
#include "core/doubts.h"
#include "core/summary.h"

namespace zuvod {

namespace {

// The part of a source that stored text carries in: everything but doubts,
// which are always recomputed rather than trusted.
struct StoredSource {
  std::string kind;
  std::optional<std::string> uuid;
  std::string file;
  std::string folder;
  std::string label;
  std::vector<std::string> notes;
};

}  // namespace

Source Source::checked(Source source, const json::Value& summary) {
  // A summary that does not read is replaced by a default Summary, so this overload reports no
  // error and the doubts then rest on that default and the notes.
  auto read = json::from_value<Summary>(summary);
  return checked(std::move(source), read ? std::move(read).value() : Summary{});
}

Source Source::checked(Source source, const Summary& summary) {
  // Assigns rather than appends, so checking the same source again does not pile up doubts.
  source.doubts = doubts::doubts(summary, source.notes);
  return source;
}

namespace roasts {

// Gives the loss as a percentage with one decimal: 300 g in and 256 g out is 44/300, scaled to
// 146.67, rounded to 147 and returned as 14.7.
std::optional<double> weight_loss_pct(std::optional<double> batch_g, std::optional<double> roasted_g) {
  if (!batch_g || !roasted_g) return std::nullopt;
  const double batch = *batch_g;
  const double roasted = *roasted_g;
  if (!std::isfinite(batch) || !std::isfinite(roasted)) return std::nullopt;
  // Zero or negative weights and a roast heavier than its batch give no figure; equal weights pass
  // and give 0.
  if (!(batch > 0) || !(roasted > 0) || roasted > batch) return std::nullopt;
  return std::round((batch - roasted) / batch * 1000.0) / 10.0;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned matters for non-ASCII text: a negative char would be sign-extended
  // and flip the upper bits of the hash. The multiplication wraps modulo 2^64, as the algorithm
  // expects, and the XOR must come before it, since the other order is a different hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace roasts
}  // namespace zuvod

namespace zuvod::json {

template <>
struct Record<Outcome> {
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields = std::make_tuple(
      field("roasted_g", &Outcome::roasted_g, Need::Optional), field("color_whole", &Outcome::color_whole, Need::Optional),
      field("color_ground", &Outcome::color_ground, Need::Optional), field("notes", &Outcome::notes, Need::Default));
};

template <>
struct Record<Source> {
  // This table serves writing; reading goes through the StoredSource table below, so a key added
  // to one usually concerns both.
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::make_tuple(
      field("kind", &Source::kind), field("uuid", &Source::uuid), field("file", &Source::file),
      field("folder", &Source::folder), field("label", &Source::label),
      field("notes", &Source::notes, Need::Default, Emit::OmitEmpty),
      field("doubts", &Source::doubts, Need::Default, Emit::OmitEmpty));
};

template <>
struct Record<StoredSource> {
  // Bears the same record name as Source but has no doubts entry, so doubts found in stored text
  // have no member to land in.
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::make_tuple(
      field("kind", &StoredSource::kind, Need::Default), field("uuid", &StoredSource::uuid, Need::Default),
      field("file", &StoredSource::file, Need::Default), field("folder", &StoredSource::folder, Need::Default),
      field("label", &StoredSource::label, Need::Default), field("notes", &StoredSource::notes, Need::Default));
};

template <>
struct Record<RoastRecord> {
  static constexpr std::string_view name = "RoastRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &RoastRecord::id), field("number", &RoastRecord::number),
      field("bean_id", &RoastRecord::bean_id, Need::Optional), field("plan_id", &RoastRecord::plan_id, Need::Optional),
      field("created_at", &RoastRecord::created_at), field("batch_g", &RoastRecord::batch_g, Need::Optional),
      field("flavor", &RoastRecord::flavor, Need::Optional), field("plan", &RoastRecord::plan, Need::Optional),
      field("device", &RoastRecord::device, Need::Optional), field("samples", &RoastRecord::samples),
      field("events", &RoastRecord::events), field("controls", &RoastRecord::controls),
      field("summary", &RoastRecord::summary), field("cupping", &RoastRecord::cupping, Need::Optional),
      field("calibration", &RoastRecord::calibration, Need::Optional),
      field("outcome", &RoastRecord::outcome, Need::Optional), field("source", &RoastRecord::source, Need::Optional));
};

template <>
struct Record<RoastRow> {
  static constexpr std::string_view name = "RoastRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &RoastRow::id), field("number", &RoastRow::number),
      field("bean_id", &RoastRow::bean_id, Need::Optional), field("bean_name", &RoastRow::bean_name, Need::Optional),
      field("created_at", &RoastRow::created_at), field("batch_g", &RoastRow::batch_g, Need::Optional),
      field("flavor", &RoastRow::flavor, Need::Optional), field("plan_version", &RoastRow::plan_version, Need::Optional),
      field("summary", &RoastRow::summary), field("has_cupping", &RoastRow::has_cupping),
      field("calibration_state", &RoastRow::calibration_state, Need::Optional),
      field("score", &RoastRow::score, Need::Optional), field("label", &RoastRow::label, Need::Optional),
      field("folder", &RoastRow::folder, Need::Optional), field("imported", &RoastRow::imported),
      field("adjusted", &RoastRow::adjusted, Need::Default, Emit::OmitEmpty),
      field("doubts", &RoastRow::doubts, Need::Default, Emit::OmitEmpty),
      field("weight_loss_pct", &RoastRow::weight_loss_pct, Need::Optional),
      field("color_ground", &RoastRow::color_ground, Need::Optional));
};

void Codec<Source>::read(const Value& v, Source& out, const Reader& r) {
  StoredSource stored;
  read_record(v, stored, r);
  // The initialisers follow the member order of Source, and the final empty braces are its doubts.
  // Reordering the members of Source would need the same change here.
  out = Source{std::move(stored.kind),  std::move(stored.uuid),  std::move(stored.file),
               std::move(stored.folder), std::move(stored.label), std::move(stored.notes),
               {}};
}

// Writing uses the full Source table, so doubts filled in by Source::checked do reach the output.
void Codec<Source>::write(const Source& value, Value& out) { write_record(value, out); }
void Codec<Source>::write(const Source& value, Ordered& out) { write_record(value, out); }

}  // namespace zuvod::json

namespace zuvod::roasts {

// The three texts must already be valid JSON, as they are pasted in unchecked. The record's own
// lists are not serialised, which spares building and writing them again.
std::string reply_text(const RoastRecord& record, std::string_view samples, std::string_view events,
                       std::string_view controls) {
  // The record without its lists, and where in it each list goes.
  std::string rest;
  // Each entry is an offset into rest and the text that belongs there. Offsets ascend because rest
  // only grows, and the copying below relies on that.
  std::vector<std::pair<std::size_t, std::string_view>> lists;
  rest += '{';
  bool first = true;
  auto one = [&](const auto& f) {
    const auto& member = record.*(f.member);
    // Tested before the comma is added, so a left-out field leaves no stray comma. For the three
    // lists too, it looks at the record's member, not at the text passed in.
    if (json::detail::omitted(member, f.emit)) return;
    if (!first) rest += ',';
    first = false;
    rest += '"';
    rest += f.key;
    rest += "\":";
    if (f.key == "samples" || f.key == "events" || f.key == "controls") {
      // The offset is taken just after the colon, where the value belongs; nothing is written for
      // it yet.
      lists.emplace_back(rest.size(), f.key == "samples" ? samples : f.key == "events" ? events : controls);
      return;
    }
    json::append_text(member, rest);
  };
  // The comma fold runs left to right, so keys appear in table order.
  std::apply([&](const auto&... f) { (one(f), ...); }, json::Record<RoastRecord>::fields);
  rest += '}';

  // Adding up the final length first lets the output be reserved once, which counts when the lists
  // are long.
  std::size_t size = rest.size();
  for (const auto& list : lists) size += list.second.size();
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  // Copies rest up to each gap, then the list. For a rest of {"samples":,"events":} the gaps are
  // at 11 and 21: bytes 0 to 10, the samples, bytes 11 to 20, the events, and the closing brace
  // from the append after the loop.
  for (const auto& [at, text] : lists) {
    out.append(rest, from, at - from);
    out += text;
    from = at;
  }
  out.append(rest, from);
  return out;
}

}  // namespace zuvod::roasts

// Source is not among these because its Codec members are written out above, where reading takes
// the detour through StoredSource.
ZUVOD_JSON_RECORD(zuvod::Outcome)
ZUVOD_JSON_RECORD(zuvod::RoastRecord)
ZUVOD_JSON_TEXT_RECORD(zuvod::RoastRow)
