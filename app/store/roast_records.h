// Stored roasts as the store hands them out: the whole record, the lighter
// history line, the weighed result and where an imported roast came from.
// The store operations on them are in roasts.h, history.h and sources.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bean.h"
#include "core/json.h"
#include "core/plan.h"
#include "core/summary.h"

namespace zuvod {

// The weighed result of a roast.
struct Outcome {
  std::optional<double> roasted_g;     // grams of roasted coffee
  std::optional<double> color_whole;   // colour reading of the whole beans
  std::optional<double> color_ground;  // colour reading of the ground coffee
  std::string notes;

  bool operator==(const Outcome&) const = default;
};

// Where an imported roast came from. Roasts recorded live have none.
struct Source {
  std::string kind;                 // the importer, e.g. "artisan"
  std::optional<std::string> uuid;  // the log's own id of the roast
  std::string file;                 // last path component of the log file
  std::string folder;               // the folder as the import recorded it
  std::string label;                // short name for lists
  std::vector<std::string> notes;   // what the importer adjusted while reading
  // Data-quality doubts. Never read from stored text: they are recomputed
  // from the roast's summary every time the roast is read, so they always
  // follow the current rules.
  std::vector<std::string> doubts;

  // The source with its doubts recomputed from `summary`; a summary that does
  // not read counts as an empty one. Never fails.
  static Source checked(Source source, const json::Value& summary);
  // The same from a summary already read (the default one when it did not).
  static Source checked(Source source, const Summary& summary);

  bool operator==(const Source&) const = default;
};

// One stored roast, every column. samples, events, controls, summary,
// cupping and calibration are kept as the caller gave them (generic JSON,
// object keys in byte order); their shape is not checked here.
struct RoastRecord {
  std::string id;
  std::int64_t number = 0;  // counted over all roasts of the store
  std::optional<std::string> bean_id;
  std::optional<std::string> plan_id;
  std::string created_at;  // a db::now text
  std::optional<double> batch_g;
  std::optional<FlavorTarget> flavor;
  std::optional<Plan> plan;
  std::optional<std::string> device;  // display name of the recording device, plain text
  json::Value samples = json::Value::array();
  json::Value events = json::Value::array();
  json::Value controls = json::Value::array();
  json::Value summary = json::Value::object();
  std::optional<json::Value> cupping;
  std::optional<json::Value> calibration;
  std::optional<Outcome> outcome;
  std::optional<Source> source;

  bool operator==(const RoastRecord&) const = default;
};

// One line of the roast history: a roast without its samples, events,
// controls and plan, with figures taken from its small JSON columns.
struct RoastRow {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> bean_id;
  std::optional<std::string> bean_name;  // absent when the bean row is gone
  std::string created_at;
  std::optional<double> batch_g;
  std::optional<FlavorTarget> flavor;
  std::optional<std::int64_t> plan_version;  // absent when the plan row is gone
  json::Text summary{"{}"};  // the stored text, checked, passed on as it is
  bool has_cupping = false;
  std::optional<std::string> calibration_state;  // "proposed" or "adopted"
  std::optional<double> score;                   // the cupping's overall score
  std::optional<std::string> label;
  std::optional<std::string> folder;
  bool imported = false;
  std::vector<std::string> adjusted;  // the source's notes
  std::vector<std::string> doubts;
  std::optional<double> weight_loss_pct;  // to 0.1
  std::optional<double> color_ground;

  bool operator==(const RoastRow&) const = default;
};

namespace roasts {

// Weight loss in percent to one decimal, or none when the weights do not
// describe a real loss (no roasted weight, no batch, roasted heavier).
std::optional<double> weight_loss_pct(std::optional<double> batch_g, std::optional<double> roasted_g);

// 64-bit FNV-1a of the bytes of `text`.
std::uint64_t fnv1a(std::string_view text);

}  // namespace roasts
}  // namespace zuvod

// Outcome: the four keys always, null for an absent number.
// Source: kind, uuid (null when absent), file, folder, label, then notes and
// doubts only when not empty; every key may be missing on reading, doubts is
// skipped, and an array of up to six values (kind … notes) is taken too.
// RoastRecord and RoastRow: every key always written, null for absent values,
// except the row's adjusted and doubts, which are left out when empty.
ZUVOD_JSON_CODEC(zuvod::Outcome);
ZUVOD_JSON_CODEC(zuvod::Source);
ZUVOD_JSON_CODEC(zuvod::RoastRecord);
ZUVOD_JSON_TEXT_CODEC(zuvod::RoastRow);
