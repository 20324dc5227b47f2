// The roast history list and the user's recent note texts.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/roast_records.h"
#include "app/store/stock_records.h"
#include "app/store/history.h"
#include "app/store/row_pipeline.h"
#include "core/json_check.h"
#include "core/simd_parser.h"
#include "core/summary_reader.h"
#include "core/unitext.h"

namespace zuvod {

namespace {

// Copies a view into a text that keeps its buffer from the row before.
void assign(std::optional<std::string>& to, std::optional<std::string_view> from) {
  if (!from)
    to.reset();
  else if (to)
    to->assign(*from);
  else
    to.emplace(*from);
}

// The history columns of one roast, copied out of the statement before any
// JSON is decoded (to be decoded on another thread); the texts keep their
// buffers from one row to the next. The large columns (samples, events,
// controls, plan) are never selected.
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
  // A column of another type: the row is listed as damaged.
  std::optional<AppError> unreadable;
};

bool utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }
bool utf8_or_null(const std::optional<std::string>& text) { return !text || utf8(*text); }

// The plain texts a reply carries as they are; JSON columns are checked
// when they are decoded.
bool plain_texts_are_utf8(const HistoryColumns& c) {
  return utf8(c.id) && utf8_or_null(c.bean_id) && utf8_or_null(c.bean_name) && utf8(c.created_at);
}

// A column that does not read marks the row rather than ending the list.
void read_columns(const sqlite::Statement& st, HistoryColumns& c) {
  db::Columns col(st);
  c.id.assign(col.text_view(0));
  c.number = col.int64(1);
  assign(c.bean_id, col.opt_text_view(2));
  assign(c.bean_name, col.opt_text_view(3));
  c.created_at.assign(col.text_view(4));
  c.batch_g = col.opt_real(5);
  assign(c.flavor, col.opt_text_view(6));
  c.plan_version = col.opt_int64(7);
  c.summary.assign(col.text_view(8));
  assign(c.cupping, col.opt_text_view(9));
  assign(c.calibration, col.opt_text_view(10));
  assign(c.outcome, col.opt_text_view(11));
  assign(c.source, col.opt_text_view(12));
  c.unreadable.reset();
  if (auto read = std::move(col).status(); !read) c.unreadable = std::move(read).error();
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

// Direct readings of the small JSON columns most rows carry (outcome,
// flavour, cupping score) through one simdjson parser. Each gives none
// wherever the codec could answer differently: a text simdjson refuses, an
// unexpected shape or type, a key given twice or not known, a negative zero
// (which the codec may read as an integer). The codec then reads the column,
// so values and refusals stay the codec's.
class DirectColumns {
 public:
  std::optional<Outcome> outcome(std::string_view text) {
    Outcome out;
    bool sure = object(text, [&](std::string_view key, element v) {
      if (key == "roasted_g") return optional_number(v, out.roasted_g);
      if (key == "color_whole") return optional_number(v, out.color_whole);
      if (key == "color_ground") return optional_number(v, out.color_ground);
      if (key == "notes") return string(v, out.notes);
      return false;
    }, 4);
    return sure ? std::optional(std::move(out)) : std::nullopt;
  }

  std::optional<FlavorTarget> flavor(std::string_view text) {
    FlavorTarget out;
    bool has_style = false;
    bool sure = object(text, [&](std::string_view key, element v) {
      if (key == "style") {
        std::string name;
        if (!string(v, name)) return false;
        auto style = json::enum_from_name<FlavorStyle>(name);
        if (!style) return false;
        out.style = *style;
        has_style = true;
        return true;
      }
      if (key == "notes") return string(v, out.notes);
      return false;
    }, 2);
    return sure && has_style ? std::optional(std::move(out)) : std::nullopt;
  }

  // An imported roast's source as the codec reads the stored form: text
  // keys and the notes' texts; a doubts key (never read) or anything else
  // unusual leaves the column to the codec.
  std::optional<Source> source(std::string_view text) {
    Source out;
    bool sure = object(text, [&](std::string_view key, element v) {
      if (key == "kind") return string(v, out.kind);
      if (key == "uuid") {
        if (v.is_null()) return true;
        out.uuid.emplace();
        return string(v, *out.uuid);
      }
      if (key == "file") return string(v, out.file);
      if (key == "folder") return string(v, out.folder);
      if (key == "label") return string(v, out.label);
      if (key == "notes") return strings(v, out.notes);
      return false;
    }, 6);
    return sure ? std::optional(std::move(out)) : std::nullopt;
  }

  // The cupping's overall score as score_of reads it from the parsed value;
  // the outer none when unsure.
  std::optional<std::optional<double>> score(std::string_view text) {
    element root;
    if (!parse(text, root)) return std::nullopt;
    if (!root.is_object()) return std::optional<double>();
    std::optional<double> score;
    bool seen = false;
    const simdjson::dom::object object = root.get_object().value_unsafe();
    for (auto [key, v] : object) {
      if (key != "overall") continue;
      if (seen) return std::nullopt;
      seen = true;
      if (v.is_null() || v.is_string() || v.is_bool() || v.is_object() || v.is_array()) continue;
      if (!optional_number(v, score)) return std::nullopt;
    }
    return score;
  }

 private:
  using element = simdjson::dom::element;

  bool parse(std::string_view text, element& root) {
    return parser_.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS &&
           !json::depth_unchecked(parser_, text);
  }

  // An object whose keys are each read once by `read(key, value)`, which
  // says whether it was sure; at most `known` distinct keys.
  template <class Read>
  bool object(std::string_view text, Read&& read, std::size_t known) {
    element root;
    if (!parse(text, root) || !root.is_object()) return false;
    std::array<std::string_view, 6> seen{};
    std::size_t count = 0;
    const simdjson::dom::object object = root.get_object().value_unsafe();
    for (auto [key, v] : object) {
      for (std::size_t i = 0; i < count; ++i)
        if (seen[i] == key) return false;
      if (count == known || !read(key, v)) return false;
      seen[count++] = key;
    }
    return true;
  }

  static bool optional_number(element v, std::optional<double>& out) {
    switch (v.type()) {
      case simdjson::dom::element_type::NULL_VALUE:
        out.reset();
        return true;
      case simdjson::dom::element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        if (d == 0 && std::signbit(d)) return false;
        out = d;
        return true;
      }
      case simdjson::dom::element_type::INT64:
        out = static_cast<double>(v.get_int64().value_unsafe());
        return true;
      case simdjson::dom::element_type::UINT64:
        out = static_cast<double>(v.get_uint64().value_unsafe());
        return true;
      default:
        return false;
    }
  }

  static bool string(element v, std::string& out) {
    if (!v.is_string()) return false;
    out = std::string(v.get_string().value_unsafe());
    return true;
  }

  static bool strings(element v, std::vector<std::string>& out) {
    simdjson::dom::array items;
    if (v.get_array().get(items) != simdjson::SUCCESS) return false;
    out.clear();
    for (element item : items) {
      if (!item.is_string()) return false;
      out.emplace_back(item.get_string().value_unsafe());
    }
    return true;
  }

  simdjson::dom::parser parser_ = json::bounded_parser();
};

// What reading thousands of rows reuses from one row to the next.
struct RowReaders {
  json::Checker checker;
  summary::Reader summaries;
  DirectColumns direct;
};

// A nullable column read directly where that is sure, else by the codec.
template <class T, class Direct>
AppResult<std::optional<T>> read_column(std::optional<std::string_view> text, Direct&& direct) {
  if (!text) return std::optional<T>();
  if (std::optional<T> read = direct(*text)) return read;
  return db::read_optional<T>(text);
}

// The summary is checked and copied `into` the row as stored (when given);
// its figures are read in the same pass when a source's doubts or the
// caller need them (the default Summary when the text is JSON but no summary).
AppResult<std::optional<Summary>> checked_summary(RowReaders& readers, std::string_view text, bool wanted,
                                                  std::string* into) {
  std::optional<Summary> figures;
  if (wanted) {
    auto read = readers.summaries.read_checked(text, summary::Reader::Parts::figures);
    if (!read) return err_of(AppError::json(std::move(read).error()));
    figures = std::move(*read).value_or(Summary{});
  } else if (auto valid = readers.checker.validate(text); !valid) {
    return err_of(AppError::json(std::move(valid).error()));
  }
  if (into) into->assign(text);
  return figures;
}

// Decodes one row's JSON columns in a fixed order into `row`, whose texts
// keep their buffers from the row before; the first that does not read is
// the row's failure (the row is then listed as damaged). `figures`, when
// given, receives the summary's figures.
AppStatus history_row(const HistoryColumns& c, RowReaders& readers, RoastRow& row, Summary* figures) {
  std::optional<Outcome> outcome;
  std::optional<Source> source;
  std::optional<json::Value> cupping, calibration;
  std::optional<Summary> summary;
  db::InOrder steps;
  steps.take(read_column<Outcome>(c.outcome, [&](std::string_view t) { return readers.direct.outcome(t); }),
             outcome);
  // A caller of the figures has no use for the text as well.
  steps.take(checked_summary(readers, c.summary, figures || c.source, figures ? nullptr : &row.summary.text),
             summary);
  steps.take(read_column<Source>(c.source, [&](std::string_view t) { return readers.direct.source(t); }), source);
  if (!steps.failed()) {
    if (source) source = Source::checked(std::move(*source), summary.value_or(Summary{}));
    if (figures) *figures = std::move(summary).value_or(Summary{});
  }
  std::optional<std::optional<double>> score;
  if (c.cupping) score = readers.direct.score(*c.cupping);
  if (!score) steps.take(db::read_optional_value(c.cupping), cupping);
  steps.take(db::read_optional_value(c.calibration), calibration);
  steps.take(read_column<FlavorTarget>(c.flavor, [&](std::string_view t) { return readers.direct.flavor(t); }),
             row.flavor);
  if (steps.failed()) return err_of(std::move(steps).error());

  row.id.assign(c.id);
  row.number = c.number;
  assign(row.bean_id, c.bean_id);
  assign(row.bean_name, c.bean_name);
  row.created_at.assign(c.created_at);
  row.batch_g = c.batch_g;
  row.plan_version = c.plan_version;
  row.has_cupping = c.cupping.has_value();
  row.calibration_state = state_of(calibration);
  row.score = score ? *score : score_of(cupping);
  row.weight_loss_pct = outcome ? roasts::weight_loss_pct(row.batch_g, outcome->roasted_g) : std::nullopt;
  row.color_ground = outcome ? outcome->color_ground : std::nullopt;
  row.imported = source.has_value();
  row.label = source ? unless_empty(std::move(source->label)) : std::nullopt;
  row.folder = source ? unless_empty(std::move(source->folder)) : std::nullopt;
  row.adjusted = source ? std::move(source->notes) : std::vector<std::string>{};
  row.doubts = source ? std::move(source->doubts) : std::vector<std::string>{};
  return {};
}

std::optional<std::string> repaired(const std::optional<std::string>& text) {
  return text ? std::optional(unitext::repair(*text)) : std::nullopt;
}

// A roast one of whose columns does not read (a restored file can hold
// anything) is listed with its plain columns and a doubt naming the
// failure, instead of failing the whole history: the page shows it marked,
// it can be opened or deleted, and the statistics leave it out as doubtful
// unless asked to count doubtful roasts (then with an empty summary).
void damaged_row(const HistoryColumns& c, const AppError& why, RoastRow& row) {
  row = RoastRow{};
  row.id = unitext::repair(c.id);
  row.number = c.number;
  row.bean_id = repaired(c.bean_id);
  row.bean_name = repaired(c.bean_name);
  row.created_at = unitext::repair(c.created_at);
  row.batch_g = c.batch_g;
  row.plan_version = c.plan_version;
  row.has_cupping = c.cupping.has_value();
  row.imported = c.source.has_value();
  row.doubts.push_back(history::damage_doubt(why));
}

// One row decoded, or why it is damaged; what a decoder throws (a text the
// codec refuses to write) is a damaged row too, never a lost list.
template <class Decode>
AppStatus decoded(const HistoryColumns& c, Decode&& decode) {
  if (c.unreadable) return err_of(*c.unreadable);
  if (!plain_texts_are_utf8(c)) return err_of(AppError::json("invalid UTF-8"));
  try {
    return decode();
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

AppResult<sqlite::Statement> history_query(const Db& db, const std::optional<std::string>& bean_id,
                                           std::int64_t limit) {
  auto st = TRY(db.prepare(
      "SELECT r.id, r.number, r.bean_id, b.name, r.created_at, r.batch_g, r.flavor, p.version, r.summary, r.cupping, "
      "r.calibration, r.outcome, r.source "
      "FROM roasts r LEFT JOIN beans b ON b.id=r.bean_id LEFT JOIN plans p ON p.id=r.plan_id "
      "WHERE (?1 IS NULL OR r.bean_id=?1) "
      "ORDER BY r.created_at DESC, r.number DESC LIMIT ?2"));
  st.bind(1, bean_id).bind(2, limit);
  return st;
}

// One row on its way: the columns as read, then the row and figures decoded.
struct RowInFlight {
  HistoryColumns columns;
  RoastRow row;
  Summary figures;
  std::string text;  // the row as reply text, when asked for
  std::optional<AppError> damage;  // why the row is listed as damaged
};

// What a reading makes of each row besides the row itself.
enum class Also { nothing, figures, text };

// Every row of the history, decoded on the decoding threads (with the
// summary's figures or the row's reply text when asked for; else the
// default Summary and no text) and handed to `take` in order.
template <class Take>
AppStatus each_row(const Db& db, const std::optional<std::string>& bean_id, std::int64_t limit, Also also,
                   Take&& take) {
  auto st = TRY(history_query(db, bean_id, limit));
  return db::pipelined_rows<RowInFlight, RowReaders>(
      st,
      [](const sqlite::Statement& row, RowInFlight& to) -> AppStatus {
        read_columns(row, to.columns);
        return {};
      },
      [also](RowReaders& readers, RowInFlight& r) -> AppStatus {
        r.damage.reset();
        auto write = [&] {
          if (also != Also::text) return;
          r.text.clear();
          json::append_text(r.row, r.text);
        };
        AppStatus ok = decoded(r.columns, [&]() -> AppStatus {
          TRY(history_row(r.columns, readers, r.row, also == Also::figures ? &r.figures : nullptr));
          write();
          return {};
        });
        if (!ok) {
          r.damage = std::move(ok).error();
          damaged_row(r.columns, *r.damage, r.row);
          r.figures = Summary{};
          write();
        }
        return {};
      },
      [&](RowInFlight& r) -> AppStatus {
        // In row order, one line per damaged row each time it is read.
        if (r.damage)
          fmt::print(stderr, "roast {} listed without its data: {}\n", r.row.id, r.damage->display());
        take(r);
        return {};
      });
}

}  // namespace

std::string history::damage_doubt(const AppError& why) {
  return fmt::format("这一锅的记录有数据读不出来，只列出了基本信息（{}）", unitext::repair(why.display()));
}

AppResult<std::int64_t> history::count_roasts(const Db& db) {
  auto st = TRY(db.prepare("SELECT count(*) FROM roasts"));
  TRY(st.step());
  return st.int64(0);
}

AppResult<std::vector<RoastRow>> history::list_roasts(const Db& db, const std::optional<std::string>& bean_id,
                                                      std::int64_t limit) {
  std::vector<RoastRow> rows;
  // Moved out: the row is decoded afresh on its slot's next use anyway.
  TRY(each_row(db, bean_id, limit, Also::nothing, [&](RowInFlight& r) { rows.push_back(std::move(r.row)); }));
  return rows;
}

AppResult<json::Text> history::list_roasts_text(const Db& db, const std::optional<std::string>& bean_id,
                                                std::int64_t limit) {
  json::Text out{"["};
  TRY(each_row(db, bean_id, limit, Also::text, [&](const RowInFlight& r) {
    if (out.text.size() > 1) out.text += ',';
    out.text += r.text;
  }));
  out.text += ']';
  return out;
}

AppStatus history::each_roast_with_figures(const Db& db, const std::optional<std::string>& bean_id,
                                           std::int64_t limit,
                                           const std::function<void(const RoastRow&, const Summary&)>& take) {
  return each_row(db, bean_id, limit, Also::figures, [&](const RowInFlight& r) { take(r.row, r.figures); });
}

AppResult<std::vector<std::string>> history::recent_notes(const Db& db, std::string_view field, std::int64_t limit) {
  // The column is one of two fixed words, never text from the caller.
  const bool cupping = field == "cupping_note";
  const std::string_view column = cupping ? "cupping" : "outcome";
  const std::string_view key = cupping ? "text" : "notes";
  auto st = TRY(db.prepare(
      fmt::format("SELECT {} FROM roasts WHERE {} IS NOT NULL ORDER BY created_at DESC LIMIT ?1", column, column)));
  st.bind(1, limit);
  std::vector<std::string> notes;
  TRY(st.each_row([&]() -> AppStatus {
    auto text = TRY(st.text(0));
    // Notes are suggestions only: a value that does not read is passed over.
    auto value = db::read_value(text);
    if (!value || !value->is_object()) return {};
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return {};
    const std::string_view note = unitext::trim(it->get_ref<const std::string&>());
    if (!note.empty()) notes.emplace_back(note);
    return {};
  }));
  return notes;
}

}  // namespace zuvod
