// Writing, reading and changing one stored roast.
#include <fmt/format.h>

#include <array>
#include <functional>
#include <cmath>

#include "app/store/db.h"
#include "app/store/columns.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "core/json_check.h"

namespace zuvod {

namespace {

constexpr std::string_view kRoastNoun = "炉次";

// Text of an optional record column; absent stays absent (NULL).
template <class T>
AppResult<std::optional<std::string>> optional_text(const std::optional<T>& value) {
  if (!value) return std::optional<std::string>{};
  auto text = TRY(db::write_json(*value));
  return std::optional<std::string>{std::move(text)};
}

AppResult<std::optional<std::string>> optional_value_text(const std::optional<json::Value>& value) {
  if (!value) return std::optional<std::string>{};
  auto text = TRY(db::write_value(*value));
  return std::optional<std::string>{std::move(text)};
}

// The texts of a record's JSON columns, made before anything is written so
// that a value that cannot be written leaves the store untouched; its lists
// only `with_lists` (else their texts stay empty).
struct RoastTexts {
  std::optional<std::string> flavor, plan;
  std::string samples, events, controls, summary;
  std::optional<std::string> cupping, calibration, outcome, source;
};

AppResult<RoastTexts> roast_texts(const RoastRecord& r, bool with_lists) {
  RoastTexts t;
  db::InOrder steps;
  steps.take(optional_text(r.flavor), t.flavor);
  steps.take(optional_text(r.plan), t.plan);
  if (with_lists) {
    steps.take(db::write_value(r.samples), t.samples);
    steps.take(db::write_value(r.events), t.events);
    steps.take(db::write_value(r.controls), t.controls);
  }
  steps.take(db::write_value(r.summary), t.summary);
  steps.take(optional_value_text(r.cupping), t.cupping);
  steps.take(optional_value_text(r.calibration), t.calibration);
  steps.take(optional_text(r.outcome), t.outcome);
  steps.take(optional_text(r.source), t.source);
  if (steps.failed()) return err_of(std::move(steps).error());
  return t;
}

// A row whose lists are longer than this (a long imported log's) is
// written with the page cache held to kLongRowCacheKiB: its pages then go to
// the WAL as they are written, where the store's cache (128 MB, for the
// history's scans) would keep them all in memory until the commit.
constexpr std::size_t kLongRow = std::size_t{8} << 20;
constexpr int kLongRowCacheKiB = 8 << 10;

AppResult<std::int64_t> cache_size(const Db& db) {
  auto st = TRY(db.prepare("PRAGMA cache_size"));
  if (!TRY(st.step())) return err_of(AppError::db("PRAGMA cache_size returned no rows"));
  return st.int64(0);
}

// Runs `write`, with the page cache held small when the row it writes is
// long (`lists` bytes of lists).
AppStatus write_row(Db& db, std::size_t lists, const std::function<AppStatus()>& write) {
  if (lists <= kLongRow) return write();
  const std::int64_t cache = TRY(cache_size(db));
  TRY(db.exec(fmt::format("PRAGMA cache_size=-{}", kLongRowCacheKiB)));
  const AppStatus written = write();
  const AppStatus restored = db.exec(fmt::format("PRAGMA cache_size={}", cache));
  return written ? restored : written;
}

// The lists are bound where they lie: a long roast's samples are the bulk of
// its row, and SQLite makes its own copy of the row as it writes it.
AppStatus insert_with(Db& db, const RoastRecord& record, const RoastTexts& t, const roasts::ListTexts& lists) {
  auto st = TRY(db.prepare(
      "INSERT INTO roasts(id,number,bean_id,plan_id,created_at,batch_g,flavor,plan,device,samples,events,controls,"
      "summary,cupping,calibration,outcome,source) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)"));
  st.bind_all(record.id, record.number, record.bean_id, record.plan_id, record.created_at, record.batch_g, t.flavor,
              t.plan, record.device);
  st.bind_in_place(10, lists.samples).bind_in_place(11, lists.events).bind_in_place(12, lists.controls);
  st.bind(13, t.summary).bind(14, t.cupping).bind(15, t.calibration).bind(16, t.outcome).bind(17, t.source);
  return write_row(db, lists.samples.size() + lists.events.size() + lists.controls.size(), [&] { return st.run(); });
}

// The bytes of a stored roast's lists, read without loading them; none when
// no roast has the id.
AppResult<std::optional<std::size_t>> stored_list_bytes(Db& db, std::string_view id) {
  auto st = TRY(db.prepare("SELECT rowid FROM roasts WHERE id=?1"));
  st.bind(1, id);
  if (!TRY(st.step())) return std::optional<std::size_t>{};
  const std::int64_t rowid = TRY(st.int64(0));
  std::int64_t bytes = 0;
  for (const char* column : {"samples", "events", "controls"})
    bytes += TRY(db.conn().value_bytes("roasts", column, rowid));
  return std::optional<std::size_t>{static_cast<std::size_t>(bytes)};
}

// Changes some of a roast's small columns by `sql` (?1 the id), whose other
// parameters `bind` binds. SQLite writes the whole row again, lists and
// all, so a long roast's row is written as a long row is inserted.
// NotFound "炉次" when no roast has the id.
AppStatus update_roast(Db& db, std::string_view id, std::string_view sql,
                       const std::function<void(sqlite::Statement&)>& bind) {
  const auto lists = TRY(stored_list_bytes(db, id));
  if (!lists) return err_of(AppError::not_found(std::string(kRoastNoun)));
  auto st = TRY(db.prepare(sql));
  st.bind(1, id);
  bind(st);
  return write_row(db, *lists, [&] { return st.run(); });
}

// The raw columns of one roast row, before any JSON is decoded.
struct RoastColumns {
  std::string id;
  std::int64_t number = 0;
  std::optional<std::string> bean_id, plan_id;
  std::string created_at;
  std::optional<double> batch_g;
  std::optional<std::string> flavor, plan, device;
  // A long roast's lists are most of its row: read where they lie in the
  // statement's row, which outlives the record made from it.
  std::string_view samples, events, controls;
  std::string summary;
  std::optional<std::string> cupping, calibration, outcome, source;
};

AppResult<RoastColumns> read_columns(const sqlite::Statement& st) {
  db::Columns col(st);
  RoastColumns c;
  c.id = col.text(0);
  c.number = col.int64(1);
  c.bean_id = col.opt_text(2);
  c.plan_id = col.opt_text(3);
  c.created_at = col.text(4);
  c.batch_g = col.opt_real(5);
  c.flavor = col.opt_text(6);
  c.plan = col.opt_text(7);
  c.device = col.opt_text(8);
  c.samples = col.text_view(9);
  c.events = col.text_view(10);
  c.controls = col.text_view(11);
  c.summary = col.text(12);
  c.cupping = col.opt_text(13);
  c.calibration = col.opt_text(14);
  c.outcome = col.opt_text(15);
  c.source = col.opt_text(16);
  TRY(std::move(col).status());
  return c;
}

// How a roast's samples, events and controls are read: as values of the
// record, or only checked, for a reply that passes their texts on.
enum class Lists { values, checked };

// A list's text checked as read_value would read it; the record keeps an
// empty list in its place.
AppResult<json::Value> checked_list(std::string_view text) {
  if (auto checked = json::validate(text); !checked) return err_of(AppError::json(std::move(checked).error()));
  return json::Value::array();
}

AppResult<json::Value> read_list(std::string_view text, Lists lists) {
  return lists == Lists::values ? db::read_value(text) : checked_list(text);
}

// Decodes the JSON columns in a fixed order, stopping at the first that
// does not read: a roast is read whole or not at all.
AppResult<RoastRecord> decode(RoastColumns c, Lists lists) {
  RoastRecord r;
  r.id = std::move(c.id);
  r.number = c.number;
  r.bean_id = std::move(c.bean_id);
  r.plan_id = std::move(c.plan_id);
  r.created_at = std::move(c.created_at);
  r.batch_g = c.batch_g;
  r.device = std::move(c.device);

  db::InOrder steps;
  steps.take(db::read_value(c.summary), r.summary);
  steps.take(db::read_optional<Source>(c.source), r.source);
  if (!steps.failed() && r.source) r.source = Source::checked(std::move(*r.source), r.summary);
  steps.take(db::read_optional<FlavorTarget>(c.flavor), r.flavor);
  steps.take(db::read_optional<Plan>(c.plan), r.plan);
  steps.take(read_list(c.samples, lists), r.samples);
  steps.take(read_list(c.events, lists), r.events);
  steps.take(read_list(c.controls, lists), r.controls);
  steps.take(db::read_optional_value(c.cupping), r.cupping);
  steps.take(db::read_optional_value(c.calibration), r.calibration);
  steps.take(db::read_optional<Outcome>(c.outcome), r.outcome);
  if (steps.failed()) return err_of(std::move(steps).error());
  return r;
}

AppStatus replace_column(Db& db, std::string_view sql, std::string_view id, AppResult<std::string> text) {
  const std::string value = TRY(std::move(text));
  return update_roast(db, id, sql, [&](sqlite::Statement& st) { st.bind(2, value); });
}

// Whether any element of `list` (when it is an array) already has a drum speed.
bool has_drum(const json::Value& list) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    auto it = item.find("drum");
    if (it != item.end() && !it->is_null()) return true;
  }
  return false;
}

void set_drum(json::Value& list, const json::Value& drum) {
  if (!list.is_array()) return;
  for (auto& item : list)
    if (item.is_object()) item["drum"] = drum;
}

}  // namespace

AppStatus roasts::insert_roast(Db& db, const RoastRecord& record) {
  auto texts = TRY(roast_texts(record, true));
  const ListTexts lists{std::move(texts.samples), std::move(texts.events), std::move(texts.controls)};
  return insert_with(db, record, texts, lists);
}

AppStatus roasts::insert_roast(Db& db, const RoastRecord& record, const ListTexts& lists) {
  const auto texts = TRY(roast_texts(record, false));
  return insert_with(db, record, texts, lists);
}

namespace {

// The roast's columns in read_columns' order, `lists` standing in for its
// samples, events and controls.
std::string roast_select(std::string_view lists) {
  return fmt::format(
      "SELECT id,number,bean_id,plan_id,created_at,batch_g,flavor,plan,device,{},summary,"
      "cupping,calibration,outcome,source FROM roasts WHERE id=?1",
      lists);
}

// The roast's row, stepped to; NotFound "炉次" when no roast has the id.
AppResult<sqlite::Statement> roast_row(const Db& db, std::string_view id,
                                       std::string_view lists = "samples,events,controls") {
  auto st = TRY(db.prepare(roast_select(lists)));
  st.bind(1, id);
  auto row = TRY(st.step());
  if (!row) return err_of(AppError::not_found(std::string(kRoastNoun)));
  return st;
}

}  // namespace

AppResult<RoastRecord> roasts::get_roast(const Db& db, std::string_view id) {
  const auto st = TRY(roast_row(db, id));
  auto columns = TRY(read_columns(st));
  return decode(std::move(columns), Lists::values);
}

AppResult<RoastRecord> roasts::get_roast_head(const Db& db, std::string_view id) {
  // SQLite loads only the columns a statement names: the lists left out are
  // never read, however long they are.
  const auto st = TRY(roast_row(db, id, "'[]','[]','[]'"));
  auto columns = TRY(read_columns(st));
  return decode(std::move(columns), Lists::values);
}

AppResult<json::Value> roasts::get_roast_controls(const Db& db, std::string_view id) {
  auto st = TRY(db.prepare("SELECT controls FROM roasts WHERE id=?1"));
  st.bind(1, id);
  if (!TRY(st.step())) return err_of(AppError::not_found(std::string(kRoastNoun)));
  return db::read_value(TRY(st.text(0)));
}

AppResult<json::Text> roasts::get_roast_text(const Db& db, std::string_view id) {
  const auto st = TRY(roast_row(db, id));
  auto columns = TRY(read_columns(st));
  const auto lists = std::array{columns.samples, columns.events, columns.controls};
  const auto record = TRY(decode(std::move(columns), Lists::checked));
  auto text = TRY(db::json_written([&] { return reply_text(record, lists[0], lists[1], lists[2]); }));
  return json::Text{std::move(text)};
}

AppResult<roasts::StoredRoast> roasts::get_stored_roast(const Db& db, std::string_view id) {
  const auto st = TRY(roast_row(db, id));
  auto columns = TRY(read_columns(st));
  StoredRoast out{{}, std::string(columns.samples), std::string(columns.events), std::string(columns.controls)};
  out.record = TRY(decode(std::move(columns), Lists::checked));
  return out;
}

AppResult<std::int64_t> roasts::next_roast_number(const Db& db) {
  auto st = TRY(db.prepare("SELECT COALESCE(MAX(number),0)+1 FROM roasts"));
  auto row = TRY(st.step());
  if (!row) return err_of(AppError::db("Query returned no rows"));
  const std::int64_t next = TRY(st.int64(0));
  if (next > kLargestNumber)
    return err_of(AppError::invalid(fmt::format("烘焙编号已经用到 {}，不能再给新的烘焙编号了", kLargestNumber)));
  return next;
}

AppStatus roasts::set_cupping(Db& db, std::string_view id, const json::Value& cupping) {
  return replace_column(db, "UPDATE roasts SET cupping=?2 WHERE id=?1", id, db::write_value(cupping));
}

AppStatus roasts::set_outcome(Db& db, std::string_view id, const Outcome& outcome) {
  return replace_column(db, "UPDATE roasts SET outcome=?2 WHERE id=?1", id, db::write_json(outcome));
}

AppStatus roasts::set_roast_calibration(Db& db, std::string_view id, const json::Value& calibration) {
  return replace_column(db, "UPDATE roasts SET calibration=?2 WHERE id=?1", id, db::write_value(calibration));
}

AppStatus roasts::set_roast_bean(Db& db, std::string_view id, const std::optional<std::string>& bean_id) {
  return update_roast(db, id, "UPDATE roasts SET bean_id=?2 WHERE id=?1",
                      [&](sqlite::Statement& st) { st.bind(2, bean_id); });
}

AppStatus roasts::delete_roast(Db& db, std::string_view id) {
  auto st = TRY(db.prepare("DELETE FROM roasts WHERE id=?1"));
  return st.bind_all(id).run();
}

AppResult<bool> roasts::fill_drum(Db& db, std::string_view id, double drum) {
  auto st = TRY(db.prepare("SELECT samples, controls FROM roasts WHERE id=?1"));
  st.bind(1, id);
  auto row = TRY(st.step());
  // The import only calls this for a roast it has just found, so a missing
  // row is a store fault rather than a user's lookup.
  if (!row) return err_of(AppError::db("Query returned no rows"));
  auto samples_text = TRY(st.text(0));
  auto controls_text = TRY(st.text(1));
  st.reset();

  auto samples = TRY(db::read_value(samples_text));
  auto controls = TRY(db::read_value(controls_text));

  // A roast that carries any drum speed of its own keeps it.
  if (has_drum(samples) || has_drum(controls)) return false;
  if (!samples.is_array() || samples.empty()) return false;

  const json::Value speed = std::isfinite(drum) ? json::Value(drum) : json::Value(nullptr);
  set_drum(samples, speed);
  set_drum(controls, speed);

  auto new_samples = TRY(db::write_value(samples));
  auto new_controls = TRY(db::write_value(controls));
  auto update = TRY(db.prepare("UPDATE roasts SET samples=?2, controls=?3 WHERE id=?1"));
  update.bind_all(id, new_samples, new_controls);
  TRY(update.run());
  return true;
}

}  // namespace zuvod
