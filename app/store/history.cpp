// The roast history list and the user's recent note texts.
#include <fmt/format.h>

#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/history.h"
#include "core/json_check.h"
#include "core/summary_reader.h"
#include "core/unitext.h"

namespace zuvod {

namespace {

// The history columns of one roast, before any JSON is decoded. The large
// columns (samples, events, controls, plan) are never selected.
struct HistoryColumns {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> bean_id, bean_name;
  std::string created_at;
  std::optional<double> batch_g;
  std::optional<std::string> flavor;
  std::optional<std::int64_t> plan_version;
  std::string summary;
  std::optional<std::string> cupping, calibration, outcome, source;
};

AppResult<HistoryColumns> read_columns(const sqlite::Statement& st) {
  db::Columns col(st);
  HistoryColumns c;
  c.id = col.text(0);
  c.number = col.int64(1);
  c.bean_id = col.opt_text(2);
  c.bean_name = col.opt_text(3);
  c.created_at = col.text(4);
  c.batch_g = col.opt_real(5);
  c.flavor = col.opt_text(6);
  c.plan_version = col.opt_int64(7);
  c.summary = col.text(8);
  c.cupping = col.opt_text(9);
  c.calibration = col.opt_text(10);
  c.outcome = col.opt_text(11);
  c.source = col.opt_text(12);
  TRY(std::move(col).status());
  return c;
}

// A member of an object value, when the value is an object that has it.
const json::Value* member(const std::optional<json::Value>& value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::optional<double> score_of(const std::optional<json::Value>& cupping) {
  const json::Value* overall = member(cupping, "overall");
  if (!overall || !overall->is_number()) return std::nullopt;
  return overall->get<double>();
}

std::optional<std::string> state_of(const std::optional<json::Value>& calibration) {
  const json::Value* state = member(calibration, "state");
  if (!state || !state->is_string()) return std::nullopt;
  return state->get<std::string>();
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// What reading thousands of rows reuses from one row to the next.
struct RowReaders {
  json::Checker checker;
  summary::Reader summaries;
};

// The summary is only checked: the history passes its text on as stored.
AppResult<json::Text> checked_text(json::Checker& checker, const std::string& text) {
  auto checked = checker.check(text);
  if (!checked) return err_of(AppError::json(std::move(checked).error()));
  return std::move(checked).value();
}

// Decodes one row's JSON columns in a fixed order; one that does not read
// fails the whole list, so a broken row is noticed rather than hidden.
AppResult<RoastRow> history_row(HistoryColumns c, RowReaders& readers) {
  std::optional<Outcome> outcome;
  std::optional<Source> source;
  std::optional<json::Value> cupping, calibration;
  RoastRow row;
  db::InOrder steps;
  steps.take(db::read_optional<Outcome>(c.outcome), outcome);
  steps.take(checked_text(readers.checker, c.summary), row.summary);
  steps.take(db::read_optional<Source>(c.source), source);
  if (!steps.failed() && source) {
    auto facts = readers.summaries.read(row.summary.text);
    source = Source::checked(std::move(*source), facts ? std::move(facts).value() : Summary{});
  }
  steps.take(db::read_optional_value(c.cupping), cupping);
  steps.take(db::read_optional_value(c.calibration), calibration);
  steps.take(db::read_optional<FlavorTarget>(c.flavor), row.flavor);
  if (steps.failed()) return err_of(std::move(steps).error());

  row.id = std::move(c.id);
  row.number = c.number;
  row.bean_id = std::move(c.bean_id);
  row.bean_name = std::move(c.bean_name);
  row.created_at = std::move(c.created_at);
  row.batch_g = c.batch_g;
  row.plan_version = c.plan_version;
  row.has_cupping = c.cupping.has_value();
  row.calibration_state = state_of(calibration);
  row.score = score_of(cupping);
  if (outcome) {
    row.weight_loss_pct = roasts::weight_loss_pct(row.batch_g, outcome->roasted_g);
    row.color_ground = outcome->color_ground;
  }
  if (source) {
    row.imported = true;
    row.label = unless_empty(std::move(source->label));
    row.folder = unless_empty(std::move(source->folder));
    row.adjusted = std::move(source->notes);
    row.doubts = std::move(source->doubts);
  }
  return row;
}

}  // namespace

AppResult<std::vector<RoastRow>> history::list_roasts(const Db& db, const std::optional<std::string>& bean_id,
                                                 std::int64_t limit) {
  auto st = db.prepare(
      "SELECT r.id, r.number, r.bean_id, b.name, r.created_at, r.batch_g, r.flavor, p.version, r.summary, r.cupping, "
      "r.calibration, r.outcome, r.source "
      "FROM roasts r LEFT JOIN beans b ON b.id=r.bean_id LEFT JOIN plans p ON p.id=r.plan_id "
      "WHERE (?1 IS NULL OR r.bean_id=?1) "
      "ORDER BY r.created_at DESC, r.number DESC LIMIT ?2");
  if (!st) return err_of(std::move(st).error());
  st->bind(1, bean_id).bind(2, limit);
  RowReaders readers;
  return db::read_rows(*st, [&](const sqlite::Statement& row) -> AppResult<RoastRow> {
    auto columns = read_columns(row);
    if (!columns) return err_of(std::move(columns).error());
    return history_row(std::move(columns).value(), readers);
  });
}

AppResult<std::vector<std::string>> history::recent_notes(const Db& db, std::string_view field, std::int64_t limit) {
  // The column is one of two fixed words, never text from the caller.
  const bool cupping = field == "cupping_note";
  const std::string_view column = cupping ? "cupping" : "outcome";
  const std::string_view key = cupping ? "text" : "notes";
  auto st = db.prepare(
      fmt::format("SELECT {} FROM roasts WHERE {} IS NOT NULL ORDER BY created_at DESC LIMIT ?1", column, column));
  if (!st) return err_of(std::move(st).error());
  st->bind(1, limit);
  std::vector<std::string> notes;
  auto status = st->each_row([&]() -> AppStatus {
    auto text = st->text(0);
    if (!text) return err_of(std::move(text).error());
    // Notes are suggestions only: a value that does not read is passed over.
    auto value = db::read_value(*text);
    if (!value || !value->is_object()) return {};
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return {};
    const std::string_view note = unitext::trim(it->get_ref<const std::string&>());
    if (!note.empty()) notes.emplace_back(note);
    return {};
  });
  if (!status) return err_of(std::move(status).error());
  return notes;
}

}  // namespace zuvod
