/*
 * Turns a bean's stored roasts into the JSON entries and Chinese text lines that the AI prompts
 * quote. bean_history lists the roasts, loads each record and hands it to entry_of, which gathers
 * plan, outcome and adopted calibration into HistoryFacts; history_entry shapes those facts into
 * JSON, and the lot is attached last. The remaining functions format a summary, an outcome or a
 * change list without touching the store. Stored JSON is treated as loosely typed: a missing or
 * mistyped member becomes null, zero, a default word or a skipped item instead of an error.
 */
#include "app/planning/history.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "app/store/calibration.h"
#include "app/planning/plan_keys.h"
#include "app/planning/prompt_context.h"
#include "app/store/bean_records.h"
#include "app/store/stock_records.h"
#include "app/store/history.h"
#include "app/store/plans.h"
#include "app/store/roasts.h"
#include "core/format.h"
#include "core/unitext.h"

namespace zuvod::planning {

namespace {

constexpr std::string_view kImported = "imported from other roasting software; no plan from this app";
constexpr std::size_t kNotesLimit = 300;  // code points of roaster notes the AI is shown

json::Value optional_number(const std::optional<double>& x) { return x ? number_or_null(*x) : json::Value(nullptr); }

// The first `limit` code points of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the bit form 10xxxxxx, so any other byte begins a code point.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The post-increment compares the characters already passed, so the cut falls just before
    // character limit + 1 and never inside one. With limit 1 and a two-byte character followed by
    // "a", byte 0 raises count to 1, byte 1 is skipped, and byte 2 finds count == 1 and returns
    // the first two bytes.
    if (starts_char && count++ == limit) return text.substr(0, i);
  }
  return text;
}

// Only a JSON boolean true counts. A missing key, a string "true" or a summary that is not an
// object reads as not interrupted, and the roast keeps its entry.
bool is_interrupted(const json::Value& summary) {
  if (!summary.is_object()) return false;
  auto it = summary.find("interrupted");
  return it != summary.end() && it->is_boolean() && it->get<bool>();
}

// Keeps the flags' order and copies each "text" value as stored, without checking that it is a
// string. Flags without a text are skipped, so the result can be shorter than the stored list.
json::Value flag_texts(const json::Value& summary) {
  json::Value out = json::Value::array();
  if (!summary.is_object()) return out;
  auto flags = summary.find("flags");
  if (flags == summary.end() || !flags->is_array()) return out;
  for (const auto& flag : *flags) {
    if (!flag.is_object()) continue;
    if (auto text = flag.find("text"); text != flag.end()) out.push_back(*text);
  }
  return out;
}

// No value means no calibration, one that does not read, or one not in the adopted state. An
// adopted calibration whose changes are all disabled gives an empty list instead, so history_entry
// writes [] for it and null for the others.
std::optional<std::vector<std::string>> adopted_lines(const std::optional<json::Value>& calibration) {
  if (!calibration) return std::nullopt;
  auto proposal = json::from_value<CalProposal>(*calibration);
  if (!proposal || proposal->state != kAdopted) return std::nullopt;
  return calibration_change_lines(proposal->changes);
}

std::string_view scope_word(CalScope scope) { return scope == CalScope::machine ? "本机" : "本豆"; }

std::string_view origin_word(CalOrigin origin) {
  switch (origin) {
    case CalOrigin::ai: return "AI 建议";
    case CalOrigin::human_edited: return "AI 建议、人工改过数值";
    case CalOrigin::human_added: return "人工添加";
  }
  return "";
}

// Anything but the two known strings, including the null passed for a missing source, is taken as
// a manual change.
std::string_view source_word(const json::Value& source) {
  if (source.is_string()) {
    const auto& s = source.get_ref<const std::string&>();
    if (s == "start") return "入豆时";
    if (s == "plan") return "按方案自动";
  }
  return "手动";
}

// A missing or non-numeric member reads as 0, so a control change without a time is still printed,
// as one at time 0. The caller has checked that the value is an object.
double number_at(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// An empty optional means the roast gets no entry, which is not a failure. The interrupted check
// comes first, so such a roast costs no plan or lot lookup.
AppResult<std::optional<json::Value>> entry_of(const Db& db, const RoastRecord& roast) {
  if (is_interrupted(roast.summary)) return std::optional<json::Value>{};
  std::optional<PlanRecord> plan;
  // A plan that cannot be read does not fail the roast: plan stays empty, and the entry shows null
  // for both plan_version and planned_nominal.
  if (roast.plan_id)
    if (auto found = plans::get_plan(db, *roast.plan_id)) plan = std::move(found).value();

  HistoryFacts facts;
  facts.number = roast.number;
  facts.date = history_date(roast.created_at);
  if (plan) {
    facts.plan_version = plan->version;
    facts.base_plan = plan->base_plan;
  }
  facts.batch_g = roast.batch_g;
  facts.flavor = roast.flavor;
  facts.summary = roast.summary;
  facts.cupping = roast.cupping;
  facts.result = roast_result(roast.outcome, roast.batch_g);
  // The mere presence of a source marks the roast as imported; its content is not looked at.
  facts.imported = roast.source.has_value();
  facts.adopted = adopted_lines(roast.calibration);

  json::Value entry = history_entry(facts);
  // The lot's age is counted to the day of the roast, not to today. Unlike the plan lookup, a
  // failure here is passed up and ends bean_history.
  auto lot = TRY(roast_lot_facts(db, roast.id, facts.date));
  // The key is added only when there is a lot, so it is absent, not null, for a roast that drew on
  // none.
  if (lot) entry["lot"] = std::move(*lot);
  return std::optional<json::Value>{std::move(entry)};
}

}  // namespace

AppResult<std::vector<json::Value>> bean_history(const Db& db, std::string_view bean_id, std::int64_t limit) {
  auto rows = TRY(history::list_roasts(db, std::string(bean_id), limit));
  std::vector<json::Value> entries;
  // The list comes newest first, so walking it backwards puts the oldest roast first in the
  // result.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    auto roast = roasts::get_roast_head(db, row->id);
    // A roast whose record does not read is left out of what the AI is
    // told, as the history lists it marked, rather than failing the task.
    if (!roast && roast.error().kind() == AppError::Kind::Json) {
      fmt::print(stderr, "roast {} left out of the bean's history: {}\n", row->id, roast.error().display());
      continue;
    }
    // Any error other than unreadable JSON ends the whole call, and the entries built so far are
    // dropped.
    if (!roast) return err_of(std::move(roast).error());
    auto entry = TRY(entry_of(db, *roast));
    // Skipped roasts have already used up a place in the limit, so fewer than `limit` entries can
    // come back even when the bean has older roasts.
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string history_date(std::string_view created_at) {
  if (created_at.size() < 10) return "";
  // Byte 10 is the first one after the cut. If it is a continuation byte, the cut would split a
  // character and leave invalid UTF-8. A "T" or a space there passes, and the ten bytes before it
  // are returned without checking that they form a date.
  if (created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) == 0x80) return "";
  return std::string(created_at.substr(0, 10));
}

// Each key set here is written for every roast, with null where the fact is missing, so entries
// keep one shape and can be compared across roasts.
json::Value history_entry(const HistoryFacts& facts) {
  json::Value out = json::Value::object();
  out["roast"] = fmt::format("#{}", facts.number);
  out["date"] = facts.date;
  out["plan_version"] = facts.plan_version ? json::Value(*facts.plan_version) : json::Value(nullptr);
  out["batch_g"] = optional_number(facts.batch_g);
  auto goal = flavor_goal_json(facts.flavor);
  out["flavor_goal"] = goal ? std::move(*goal) : json::Value(nullptr);
  out["planned_nominal"] = facts.base_plan ? plan_keys(*facts.base_plan) : json::Value(nullptr);
  out["actual"] = summary_core(facts.summary);
  out["cupping"] = facts.cupping ? *facts.cupping : json::Value(nullptr);
  out["result"] = facts.result;
  out["recorded_by"] = facts.imported ? json::Value(std::string(kImported)) : json::Value(nullptr);
  out["calibration_adopted_after"] = facts.adopted ? json::Value(*facts.adopted) : json::Value(nullptr);
  return out;
}

json::Value summary_core(const json::Value& summary) {
  // Each pair is the key the AI sees, then the key in the stored summary; six of them differ, such
  // as dtr_pct read from "dtr". The array size has to follow the list: a size larger than the list
  // would leave empty pairs, which add an entry under an empty key.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCopied{{
      {"tp", "tp"},
      {"yellow", "yellow"},
      {"first_crack", "first_crack"},
      {"drop", "drop"},
      {"drying_time_s", "drying_time"},
      {"maillard_time_s", "maillard_time"},
      {"dev_time_s", "dev_time"},
      {"dtr_pct", "dtr"},
      {"ror_at_fc", "ror_at_fc"},
      {"ror_at_drop", "ror_at_drop"},
      {"peak_ror", "peak_ror"},
      {"deviation_from_plan", "deltas"},
      {"avg_abs_dev_c", "avg_abs_dev"},
      {"in_band_pct", "in_band_pct"},
      {"ror_gap_maillard", "ror_gap_maillard"},
  }};
  json::Value out = json::Value::object();
  for (const auto& [key, source] : kCopied) {
    // Starts as null so that the key is written even when the summary lacks it. A found value is
    // copied with its stored type, so "deltas" stays a whole list.
    json::Value value = nullptr;
    if (summary.is_object())
      if (auto it = summary.find(source); it != summary.end()) value = *it;
    out[std::string(key)] = std::move(value);
  }
  out["flags"] = flag_texts(summary);
  return out;
}

json::Value roast_result(const std::optional<Outcome>& outcome, std::optional<double> batch_g) {
  if (!outcome) return nullptr;
  json::Value out = json::Value::object();
  if (auto loss = roasts::weight_loss_pct(batch_g, outcome->roasted_g)) out["weight_loss_pct"] = *loss;
  if (outcome->color_whole) out["agtron_whole_bean"] = number_or_null(*outcome->color_whole);
  if (outcome->color_ground) out["agtron_ground"] = number_or_null(*outcome->color_ground);
  // Cut to the limit but not trimmed, so notes of blanks alone still count as present here, while
  // after_roast drops them.
  if (!outcome->notes.empty()) out["roaster_notes"] = first_chars(outcome->notes, kNotesLimit);
  // An outcome in which nothing was recorded becomes null, the same as no outcome. A colour that
  // is present but not finite still adds its key, with null, and so keeps the object.
  return out.empty() ? json::Value(nullptr) : out;
}

json::Value after_roast(const std::optional<Outcome>& outcome, std::optional<double> batch_g) {
  if (!outcome) return nullptr;
  json::Value out = json::Value::object();
  if (outcome->roasted_g) out["roasted_g"] = number_or_null(*outcome->roasted_g);
  if (auto loss = roasts::weight_loss_pct(batch_g, outcome->roasted_g)) out["weight_loss_pct"] = *loss;
  if (outcome->color_whole) out["agtron_whole"] = number_or_null(*outcome->color_whole);
  if (outcome->color_ground) out["agtron_ground"] = number_or_null(*outcome->color_ground);
  // Trimmed but not shortened: the calibration task gets the full notes, where a history entry
  // gets only their beginning.
  if (auto notes = unitext::trim(outcome->notes); !notes.empty()) out["notes"] = std::string(notes);
  return out.empty() ? json::Value(nullptr) : out;
}

// The two deviations are looked up separately, so one can be present without the other.
RoastDeviations roast_facts(const json::Value& summary) {
  return RoastDeviations{summary_delta(summary, "dev_t"), summary_delta(summary, "drop_bt")};
}

std::vector<std::string> calibration_controls_text(const json::Value& controls) {
  std::vector<std::string> lines;
  if (!controls.is_array()) return lines;
  for (const auto& change : controls) {
    if (!change.is_object()) continue;
    // Carries its own leading space, so a change without a drum speed leaves no gap. For example t
    // 90, power 70, airflow 40 and no drum or source give "1:30 火力 70% 风门 40%（手动）".
    std::string drum;
    if (auto it = change.find("drum"); it != change.end() && it->is_number())
      drum = fmt::format(" 转速 {}", number_text(it->get<double>()));
    auto source = change.find("source");
    lines.push_back(fmt::format("{} 火力 {}% 风门 {}%{}（{}）", fmt_time(number_at(change, "t")),
                                number_text(number_at(change, "power")), number_text(number_at(change, "airflow")),
                                drum, source_word(source == change.end() ? json::Value() : *source)));
  }
  return lines;
}

std::vector<std::string> calibration_change_lines(const std::vector<CalChange>& changes) {
  std::vector<std::string> lines;
  for (const CalChange& c : changes) {
    if (!c.enabled) continue;
    // number_text writes the minus sign itself, so only a positive delta needs one added: 3 gives
    // "+3", -2 gives "-2" and 0 stays "0".
    lines.push_back(fmt::format("{} {}{} {}（{}，{}）", kind_label(c.kind), c.delta > 0 ? "+" : "",
                                number_text(c.delta), kind_unit(c.kind), scope_word(c.scope), origin_word(c.origin)));
  }
  return lines;
}

}  // namespace zuvod::planning

