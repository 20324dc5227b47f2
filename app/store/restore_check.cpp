// The kinds are those of our own writers: the statements of the subject
// files, the records their JSON comes from, and the checks a value passes
// before it is stored. One query per table asks SQLite for the first row
// holding anything else; the JSON columns that a list reads strictly are
// then read as the list reads them, and a roast's lists as get_roast does.
#include "app/store/restore_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/store/ai_log.h"
#include "app/store/bounds.h"
#include "app/store/plans.h"
#include "app/store/roasted.h"
#include "app/store/roasts.h"
#include "app/store/schema.h"
#include "core/bean.h"
#include "core/calibration.h"
#include "core/json_check.h"
#include "core/json_items.h"
#include "core/plan.h"
#include "core/session.h"
#include "core/summary.h"

namespace zuvod::restore_check {

namespace {

// The AI calls' durations and token counts are summed: under the 8 GB
// backup cap no table has 2^32 rows, so their sums stay inside 64 bits. The
// log keeps no larger one.
constexpr std::int64_t kLargestCount = ai_log::kLargestCount;

template <class T>
AppStatus reads_as(std::string_view text) {
  TRY(db::read_json<T>(text));
  return {};
}

// The same, in the object form our writers write: a reply that passes the
// text on as it stands (a roast's summary) carries it to the page so.
template <class T>
AppStatus object_of(std::string_view text) {
  if (!json::holds_object(text)) return err_of(AppError::json("not a map"));
  return reads_as<T>(text);
}

constexpr Column text(std::string_view table, std::string_view name) { return {table, name, Kind::text}; }
constexpr Column opt_text(std::string_view table, std::string_view name) { return {table, name, Kind::text, true}; }
constexpr Column json(std::string_view table, std::string_view name, Reading reads = nullptr) {
  return {table, name, Kind::json, false, 0, 0, reads};
}
constexpr Column opt_json(std::string_view table, std::string_view name, Reading reads = nullptr) {
  return {table, name, Kind::json, true, 0, 0, reads};
}
constexpr Column big_json(std::string_view table, std::string_view name, std::span<const json::ShapeField> shape) {
  Column c{table, name, Kind::big_json};
  c.shape = shape;
  return c;
}
constexpr Column integer(std::string_view table, std::string_view name, std::int64_t low, std::int64_t high) {
  return {table, name, Kind::integer, false, low, high};
}
constexpr Column opt_integer(std::string_view table, std::string_view name, std::int64_t low, std::int64_t high) {
  return {table, name, Kind::integer, true, low, high};
}
constexpr Column flag(std::string_view table, std::string_view name) { return integer(table, name, 0, 1); }
constexpr Column real(std::string_view table, std::string_view name) { return {table, name, Kind::real}; }
constexpr Column opt_real(std::string_view table, std::string_view name) { return {table, name, Kind::real, true}; }
// A figure a form stores, as far as its writers take it (bounds.h).
constexpr Column opt_figure(std::string_view table, std::string_view name, double least, double most) {
  Column c{table, name, Kind::real, true};
  c.least = least;
  c.most = most;
  return c;
}
constexpr Column figure(std::string_view table, std::string_view name, double least, double most) {
  Column c{table, name, Kind::real};
  c.least = least;
  c.most = most;
  return c;
}

const Column kColumns[] = {
    text("beans", "id"),
    text("beans", "name"),
    json("beans", "info", reads_as<BeanInfo>),
    json("beans", "calibration", reads_as<CalibrationState>),
    text("beans", "created_at"),
    text("beans", "updated_at"),
    flag("beans", "archived"),
    opt_real("beans", "stock_g"),  // an old store's whole-bean stock, turned into a lot by the set-up
    opt_figure("beans", "green_price", 0, bounds::kMostPricePerKg),
    opt_figure("beans", "low_stock_g", 0, bounds::kMostGrams),
    opt_text("beans", "current_lot"),
    opt_text("beans", "roast_use"),
    opt_integer("beans", "rest_days", 0, roasted::kLongestDays),
    opt_integer("beans", "peak_days", 1, roasted::kLongestDays),
    opt_figure("beans", "roasted_min_g", 0, bounds::kMostGrams),

    text("plans", "id"),
    text("plans", "bean_id"),
    integer("plans", "version", 1, plans::kLargestVersion),
    text("plans", "created_at"),
    json("plans", "flavor", reads_as<FlavorTarget>),
    real("plans", "batch_g"),
    json("plans", "base_plan", reads_as<Plan>),
    json("plans", "plan", reads_as<Plan>),
    text("plans", "note"),
    opt_json("plans", "lot"),

    // A roast's other JSON is read roast by roast: one that does not read
    // is listed as damaged, so only its JSON form is asked here. Its lists,
    // summary and plan are read by no list, yet the page draws them as our
    // writers write them: one of another shape would be listed and counted
    // as sound and then fail the page that opens it.
    text("roasts", "id"),
    integer("roasts", "number", 1, roasts::kLargestNumber),
    opt_text("roasts", "bean_id"),
    opt_text("roasts", "plan_id"),
    text("roasts", "created_at"),
    opt_real("roasts", "batch_g"),
    opt_json("roasts", "flavor"),
    opt_json("roasts", "plan", object_of<Plan>),
    opt_text("roasts", "device"),
    big_json("roasts", "samples", session::sample_fields()),
    big_json("roasts", "events", session::event_fields()),
    big_json("roasts", "controls", session::control_fields()),
    json("roasts", "summary", object_of<Summary>),
    opt_json("roasts", "cupping"),
    opt_json("roasts", "calibration"),
    opt_json("roasts", "outcome"),
    opt_json("roasts", "source"),

    // Values are texts; the settings read strictly are read by their owners.
    text("settings", "key"),
    text("settings", "value"),

    text("ai_calls", "id"),
    text("ai_calls", "created_at"),
    text("ai_calls", "task"),
    text("ai_calls", "model"),
    flag("ai_calls", "ok"),
    integer("ai_calls", "ms", 0, kLargestCount),
    // The gateway's own counts, written as they come: only their size is bounded.
    opt_integer("ai_calls", "input_tokens", -kLargestCount, kLargestCount),
    opt_integer("ai_calls", "output_tokens", -kLargestCount, kLargestCount),
    opt_text("ai_calls", "trace_id"),
    opt_text("ai_calls", "error"),
    opt_integer("ai_calls", "first_ms", 0, kLargestCount),

    text("lots", "id"),
    text("lots", "bean_id"),
    text("lots", "label"),
    text("lots", "supplier"),
    text("lots", "received_on"),
    opt_figure("lots", "price_per_kg", 0, bounds::kMostPricePerKg),
    opt_figure("lots", "extra_cost", 0, bounds::kMostExtraCost),
    opt_real("lots", "moisture"),
    opt_real("lots", "density"),
    text("lots", "note"),
    text("lots", "created_at"),
    opt_text("lots", "closed_at"),

    text("stock_moves", "id"),
    text("stock_moves", "lot_id"),
    text("stock_moves", "bean_id"),
    text("stock_moves", "created_at"),
    text("stock_moves", "kind"),
    figure("stock_moves", "grams", -bounds::kLargestMove, bounds::kLargestMove),
    opt_text("stock_moves", "roast_id"),
    text("stock_moves", "note"),
    opt_figure("stock_moves", "short_g", 0, bounds::kMostGrams),
    opt_text("stock_moves", "undoes"),
    flag("stock_moves", "undone"),

    text("roasted_lots", "id"),
    text("roasted_lots", "bean_id"),
    opt_text("roasted_lots", "roast_id"),
    text("roasted_lots", "roasted_at"),
    opt_real("roasted_lots", "green_g"),
    text("roasted_lots", "note"),
    text("roasted_lots", "created_at"),

    text("roasted_moves", "id"),
    text("roasted_moves", "lot_id"),
    text("roasted_moves", "bean_id"),
    text("roasted_moves", "created_at"),
    text("roasted_moves", "kind"),
    text("roasted_moves", "reason"),
    figure("roasted_moves", "grams", -bounds::kLargestMove, bounds::kLargestMove),
    text("roasted_moves", "note"),
    opt_text("roasted_moves", "undoes"),
    flag("roasted_moves", "undone"),
};

constexpr std::string_view kUtf8Function = "zuvod_valid_utf8";

AppError refused_column(std::string_view table, std::string_view column) {
  return AppError::invalid(fmt::format("这个备份不能恢复：表 {} 的 {} 列有本程序不会写入的值", table, column));
}

AppError refused_setting(std::string_view key) {
  return AppError::invalid(fmt::format("这个备份不能恢复：表 settings 里 {} 的值本程序读不了", key));
}

// 1 for a text that is valid UTF-8, else 0: a text the JSON writer cannot
// write fails every reply that carries it.
void valid_utf8(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) return sqlite3_result_int(context, 0);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const auto n = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  sqlite3_result_int(context, p && utf8::is_valid(p, p + n) ? 1 : 0);
}

AppStatus add_utf8_function(Db& staged) {
  const int rc = sqlite3_create_function_v2(staged.conn().handle(), kUtf8Function.data(), 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            valid_utf8, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return err_of(staged.conn().last_error());
  return {};
}

// The SQL that is true when the column's value is one our program writes.
std::string allowed(const Column& c) {
  const std::string x = fmt::format("\"{}\"", c.name);
  std::string kind;
  switch (c.kind) {
    case Kind::text:
      kind = fmt::format("typeof({0}) = 'text' AND length(CAST({0} AS BLOB)) <= {2} AND {1}({0})", x, kUtf8Function,
                         kLongestText);
      break;
    case Kind::json:
      // JSON that reads is asked of the text afterwards (check_json).
      kind = fmt::format("typeof({0}) = 'text' AND length(CAST({0} AS BLOB)) <= {2} AND {1}({0})", x, kUtf8Function,
                         kLongestText);
      break;
    case Kind::big_json:
      kind = fmt::format("typeof({0}) = 'text' AND length(CAST({0} AS BLOB)) <= {1}", x, kLongestList);
      break;
    case Kind::integer:
      kind = fmt::format("typeof({0}) = 'integer' AND {0} BETWEEN {1} AND {2}", x, c.low, c.high);
      break;
    // An infinity is a REAL to SQLite (9e999 is one); none of our writers
    // stores one. The column's affinity has made every number a REAL.
    case Kind::real:
      kind = std::isfinite(c.least) && std::isfinite(c.most)
                 ? fmt::format("typeof({0}) = 'real' AND {0} BETWEEN {1} AND {2}", x, c.least, c.most)
                 : fmt::format("typeof({0}) = 'real' AND {0} > -9e999 AND {0} < 9e999", x);
      break;
  }
  if (c.nullable) kind = fmt::format("{} IS NULL OR ({})", x, kind);
  return fmt::format("COALESCE(({}), 0)", kind);
}

// The columns of `table` in the staged file (ours: the set-up made them),
// each with its kind.
AppResult<std::vector<const Column*>> kinds_of(Db& staged, std::string_view table) {
  auto st = TRY(staged.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
  st.bind(1, table);
  std::vector<const Column*> out;
  while (TRY(st.step())) {
    const std::string name = TRY(st.text(0));
    const auto* found = std::find_if(std::begin(kColumns), std::end(kColumns),
                                     [&](const Column& c) { return c.table == table && c.name == name; });
    if (found == std::end(kColumns)) return err_of(AppError::db(fmt::format("no kind for {}.{}", table, name)));
    out.push_back(found);
  }
  return out;
}

// The first column of `table` holding a value of another kind, if any.
AppResult<const Column*> first_misfit(Db& staged, std::string_view table, const std::vector<const Column*>& kinds) {
  std::vector<std::string> checks, cases;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    checks.push_back(allowed(*kinds[i]));
    cases.push_back(fmt::format("WHEN NOT {} THEN {}", checks.back(), i));
  }
  auto st = TRY(staged.prepare(fmt::format("SELECT CASE {} END FROM \"{}\" WHERE NOT ({}) LIMIT 1",
                                           fmt::join(cases, " "), table, fmt::join(checks, " AND "))));
  if (!TRY(st.step())) return nullptr;
  return kinds[static_cast<std::size_t>(TRY(st.int64(0)))];
}

// The column's JSON read as the program's list reads it, row by row.
AppStatus check_reads(Db& staged, const Column& c) {
  auto st = TRY(staged.prepare(
      fmt::format("SELECT \"{0}\" FROM \"{1}\" WHERE \"{0}\" IS NOT NULL", c.name, c.table)));
  while (TRY(st.step()))
    if (!c.reads(TRY(st.text_view(0)))) return err_of(refused_column(c.table, c.name));
  return {};
}

// Above this a text is followed without being built: the fast check's
// buffers take some ten times the text.
constexpr std::size_t kLongestCheckedWhole = std::size_t{8} << 20;

// A JSON text read as our readers read it (json::parse's refusals), at a
// cost near its length however it is made; a roast's lists also of the
// shape the session writes.
Status reads_as_json(json::Checker& checker, const Column& c, std::string_view text) {
  const bool whole = text.size() <= kLongestCheckedWhole;
  if (c.kind == Kind::json) return whole ? checker.validate(text) : json::validate(text);
  json::ListShape shape(c.shape);
  return whole ? checker.follow(text, shape) : json::follow(text, shape);
}

// The table's JSON columns read so, in one pass over its rows. SQLite's own
// check of JSON builds some sixteen bytes per token of the text, and passes
// what nests too deep for our readers.
AppStatus check_json(Db& staged, std::string_view table, const std::vector<const Column*>& kinds) {
  std::vector<const Column*> texts;
  std::vector<std::string> names;
  for (const Column* c : kinds)
    if (c->kind == Kind::json || c->kind == Kind::big_json) {
      texts.push_back(c);
      names.push_back(fmt::format("\"{}\"", c->name));
    }
  if (texts.empty()) return {};
  auto st = TRY(staged.prepare(fmt::format("SELECT {} FROM \"{}\"", fmt::join(names, ","), table)));
  json::Checker checker;
  while (TRY(st.step())) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const int at = static_cast<int>(i);
      if (texts[i]->nullable && st.is_null(at)) continue;
      if (!reads_as_json(checker, *texts[i], TRY(st.text_view(at))))
        return err_of(refused_column(table, texts[i]->name));
    }
  }
  return {};
}

}  // namespace

std::span<const Column> columns() { return kColumns; }

AppStatus check(Db& staged, std::span<const Setting> settings) {
  TRY(add_utf8_function(staged));
  for (const auto& table : TRY(schema::base_tables())) {
    const auto kinds = TRY(kinds_of(staged, table.name));
    if (const Column* misfit = TRY(first_misfit(staged, table.name, kinds)))
      return err_of(refused_column(misfit->table, misfit->name));
    for (const Column* c : kinds)
      if (c->reads) TRY(check_reads(staged, *c));
    TRY(check_json(staged, table.name, kinds));
  }
  for (const auto& setting : settings)
    if (!setting.reads(staged)) return err_of(refused_setting(setting.key));
  return {};
}

}  // namespace zuvod::restore_check
