// The store's schema: tables, indexes, the columns added over the store's
// life, and the conversion of the old whole-bean stock figure into lots.
// The reporting views are in views.cpp.
#include "app/store/schema.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "app/store/local_date.h"
#include "core/format.h"

namespace zuvod::schema {

namespace {

// Creation order matters only for reading the schema; every statement is
// idempotent. Columns added later in the store's life are not here: they are
// added by add_missing_columns so old and new files end up alike.
constexpr std::string_view kCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS beans (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  info TEXT NOT NULL,
  calibration TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plans (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  flavor TEXT NOT NULL,
  batch_g REAL NOT NULL,
  base_plan TEXT NOT NULL,
  plan TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS plans_bean ON plans(bean_id, version);
CREATE TABLE IF NOT EXISTS roasts (
  id TEXT PRIMARY KEY,
  number INTEGER NOT NULL,
  bean_id TEXT,
  plan_id TEXT,
  created_at TEXT NOT NULL,
  batch_g REAL,
  flavor TEXT,
  plan TEXT,
  device TEXT,
  samples TEXT NOT NULL,
  events TEXT NOT NULL,
  controls TEXT NOT NULL,
  summary TEXT NOT NULL,
  cupping TEXT,
  calibration TEXT
);
CREATE INDEX IF NOT EXISTS roasts_bean ON roasts(bean_id, number);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ai_calls (
  id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL,
  task TEXT NOT NULL,
  model TEXT NOT NULL,
  ok INTEGER NOT NULL,
  ms INTEGER NOT NULL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  trace_id TEXT,
  error TEXT
);
)sql";

constexpr std::string_view kGreenStockTables = R"sql(
CREATE TABLE IF NOT EXISTS lots (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  supplier TEXT NOT NULL DEFAULT '',
  received_on TEXT NOT NULL,
  price_per_kg REAL,
  extra_cost REAL,
  moisture REAL,
  density REAL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  closed_at TEXT
);
CREATE INDEX IF NOT EXISTS lots_bean ON lots(bean_id, received_on);
CREATE TABLE IF NOT EXISTS stock_moves (
  id TEXT PRIMARY KEY,
  lot_id TEXT NOT NULL,
  bean_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  grams REAL NOT NULL,
  roast_id TEXT,
  note TEXT NOT NULL DEFAULT '',
  short_g REAL,
  undoes TEXT,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS moves_lot ON stock_moves(lot_id);
CREATE INDEX IF NOT EXISTS moves_bean ON stock_moves(bean_id, created_at);
CREATE INDEX IF NOT EXISTS moves_roast ON stock_moves(roast_id);
)sql";

constexpr std::string_view kRoastedStockTables = R"sql(
CREATE TABLE IF NOT EXISTS roasted_lots (
  id TEXT PRIMARY KEY,
  bean_id TEXT NOT NULL,
  roast_id TEXT UNIQUE,
  roasted_at TEXT NOT NULL,
  green_g REAL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS roasted_lots_bean ON roasted_lots(bean_id, roasted_at);
CREATE TABLE IF NOT EXISTS roasted_moves (
  id TEXT PRIMARY KEY,
  lot_id TEXT NOT NULL,
  bean_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  grams REAL NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  undoes TEXT,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS roasted_moves_lot ON roasted_moves(lot_id);
CREATE INDEX IF NOT EXISTS roasted_moves_bean ON roasted_moves(bean_id, created_at);
)sql";

// The samples, events and controls columns hold ~150 KB per roast and come
// before the small columns, so reading a summary through the table walks
// every roast's overflow pages. These indexes let the history, the note
// queries and the bean list read only what they show. Stock figures are
// sums over the moves: the move indexes give a lot's sums and a bean's
// recent use from the index alone, without visiting each move's row. They need the added
// columns, so they come after them.
constexpr std::string_view kReadIndexes = R"sql(
CREATE INDEX IF NOT EXISTS roasts_listing ON roasts(created_at, number, id, bean_id, plan_id, batch_g, flavor,
  summary, cupping, calibration, outcome, source, device);
CREATE INDEX IF NOT EXISTS roasts_bean_created ON roasts(bean_id, created_at);
CREATE INDEX IF NOT EXISTS moves_lot_sums ON stock_moves(lot_id, kind, undone, grams);
CREATE INDEX IF NOT EXISTS moves_bean_use ON stock_moves(bean_id, kind, undone, created_at, grams);
CREATE INDEX IF NOT EXISTS roasted_moves_lot_sums ON roasted_moves(lot_id, kind, undone, grams);
CREATE INDEX IF NOT EXISTS roasted_moves_bean_out ON roasted_moves(bean_id, created_at, kind, reason, grams);
)sql";

// The text a roast's sync fingerprint hashes, written over the columns of
// `row` ("NEW." in a trigger, "" over the table): its columns joined by '|'.
// The large columns enter by their length only. Made by one printf, whose
// %s is the text || would make of each value: a chain of || holds each
// longer part it makes at once, some sixteen copies of a long cupping note.
std::string fingerprint_input(std::string_view row) {
  return fmt::format(
      "printf('%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s', COALESCE({0}bean_id,''), COALESCE({0}plan_id,''), "
      "COALESCE({0}batch_g,''), COALESCE({0}flavor,''), length({0}samples), length({0}events), "
      "length({0}controls), {0}summary, COALESCE({0}cupping,''), COALESCE({0}calibration,''), "
      "COALESCE({0}outcome,''), COALESCE({0}source,''), {0}number, {0}created_at)",
      row);
}

// The version the set-up writes into the file's user_version once it has
// run to the end. A store at this version whose triggers and views are
// exactly ours needs no set-up; raise it whenever the set-up changes.
constexpr std::int64_t kSchemaVersion = 2;

// SQLite's length() of a text reads the whole value, and the columns after
// the samples lie behind their overflow pages: a fingerprint computed at
// read time walks every roast's samples under the store lock. The inputs
// are therefore written beside each roast by triggers, on every write path
// alike, and the sync reads this small table alone.
AppStatus keep_fingerprint_inputs(Db& db) {
  TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS roast_fingerprint_inputs (
  id TEXT PRIMARY KEY,
  input TEXT NOT NULL
) WITHOUT ROWID;
)sql"));
  // Made anew each time: the set-up has dropped every trigger before.
  for (const auto& trigger : owned_triggers()) TRY(db.exec(trigger.sql));
  // Both counts come from small indexes. They differ only for a store from
  // before the table or a restored file, whose missing inputs are filled once.
  auto counts = TRY(db.prepare(
      "SELECT (SELECT count(*) FROM roasts) = (SELECT count(*) FROM roast_fingerprint_inputs)"));
  if (TRY(counts.step()) && TRY(counts.int64(0)) == 1) return {};
  return db.exec(fmt::format(
      "INSERT INTO roast_fingerprint_inputs(id, input) SELECT id, {} FROM roasts r "
      "WHERE NOT EXISTS (SELECT 1 FROM roast_fingerprint_inputs f WHERE f.id = r.id)",
      fingerprint_input("")));
}

struct AddedColumn {
  std::string_view table, column, type;
};

constexpr std::array<AddedColumn, 12> kAddedColumns{{
    {"roasts", "outcome", "TEXT"},
    {"roasts", "source", "TEXT"},
    {"beans", "stock_g", "REAL"},
    {"beans", "green_price", "REAL"},
    {"beans", "low_stock_g", "REAL"},
    {"beans", "current_lot", "TEXT"},
    {"beans", "roast_use", "TEXT"},
    {"beans", "rest_days", "INTEGER"},
    {"beans", "peak_days", "INTEGER"},
    {"beans", "roasted_min_g", "REAL"},
    {"ai_calls", "first_ms", "INTEGER"},
    {"plans", "lot", "TEXT"},
}};

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The date a legacy bean's opening lot is received on: the date its record
// was created, else today.
std::string opening_date(const std::string& created_at) {
  if (created_at.size() >= 10 && !(created_at.size() > 10 && (static_cast<unsigned char>(created_at[10]) & 0xC0) == 0x80)) {
    std::string_view head(created_at.data(), 10);
    while (!head.empty() && is_blank(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
    while (!head.empty() && is_blank(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    // Written in the store's own form, so the views' date arithmetic and the
    // lot order work on it even when the old text was padded.
    if (auto d = local_date::parse(head)) return local_date::format(*d);
  }
  return local_date::format(local_date::today());
}

AppStatus create_tables(Db& db) {
  for (std::string_view script : {kCoreTables, kGreenStockTables, kRoastedStockTables})
    TRY(db.exec(script));
  return {};
}

AppStatus add_missing_columns(Db& db) {
  for (const auto& c : kAddedColumns) {
    auto count = TRY(db.prepare(fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name=?1", c.table)));
    count.bind(1, c.column);
    auto row = TRY(count.step());
    if (!row) return err_of(AppError::db("Query returned no rows"));
    auto n = TRY(count.int64(0));
    if (n < 1) {
      TRY(db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", c.table, c.column, c.type)));
    }
  }
  return {};
}

AppStatus convert_legacy_stock(Db& db) {
  struct Legacy {
    std::string id;
    double stock_g = 0;
    std::optional<double> green_price;
    std::string created_at;
  };
  std::vector<Legacy> legacy;
  {
    auto st = TRY(db.prepare("SELECT id, stock_g, green_price, created_at FROM beans WHERE stock_g IS NOT NULL"));
    TRY(st.each_row([&]() -> AppStatus {
      auto id = TRY(st.text(0));
      auto stock = TRY(st.real(1));
      auto price = TRY(st.opt_real(2));
      auto created = TRY(st.text(3));
      legacy.push_back({id, stock, price, created});
      return {};
    }));
  }

  for (const auto& bean : legacy) {
    auto tx = TRY(db.transaction());
    auto count = TRY(db.prepare("SELECT COUNT(*) FROM lots WHERE bean_id=?1"));
    count.bind(1, bean.id);
    auto row = TRY(count.step());
    auto n = TRY(row ? count.int64(0) : AppResult<std::int64_t>(0));
    if (n < 1) {
      const std::string lot_id = db::new_id();
      const std::string now = db::now();
      auto lot = TRY(db.prepare(
          "INSERT INTO lots(id,bean_id,received_on,price_per_kg,created_at) VALUES(?1,?2,?3,?4,?5)"));
      lot.bind_all(lot_id, bean.id, opening_date(bean.created_at), bean.green_price, now);
      TRY(lot.run());
      auto move = TRY(db.prepare(
          "INSERT INTO stock_moves(id,lot_id,bean_id,created_at,kind,grams) VALUES(?1,?2,?3,?4,'opening',?5)"));
      move.bind_all(db::new_id(), lot_id, bean.id, now, round_to_tenth(std::max(bean.stock_g, 0.0)));
      TRY(move.run());
    }
    auto clear = TRY(db.prepare("UPDATE beans SET stock_g=NULL WHERE id=?1"));
    clear.bind(1, bean.id);
    TRY(clear.run());
    TRY(tx.commit());
  }
  return {};
}

AppStatus set_up_steps(Db& db) {
  // First, so no trigger of a restored file runs on the set-up's own writes
  // and no view stands where a table belongs.
  TRY(drop_triggers(db));
  TRY(drop_views(db));
  TRY(create_tables(db));
  TRY(add_missing_columns(db));
  TRY(db.exec(kReadIndexes));
  TRY(keep_fingerprint_inputs(db));
  TRY(convert_legacy_stock(db));
  TRY(recreate_views(db));
  // Last: only a set-up that ran to the end marks the store current.
  return db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
}

// True for a file that holds no table yet: a store made just now.
AppResult<bool> holds_no_table(Db& db) {
  auto st = TRY(db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
  if (!TRY(st.step())) return false;
  return TRY(st.int64(0)) == 0;
}

}  // namespace

std::vector<Object> owned_triggers() {
  const std::string input = fingerprint_input("NEW.");
  return {
      {"trigger", "roast_fingerprint_insert",
       fmt::format("CREATE TRIGGER roast_fingerprint_insert AFTER INSERT ON roasts BEGIN\n"
                   "  INSERT OR REPLACE INTO roast_fingerprint_inputs(id, input) VALUES (NEW.id, {});\n"
                   "END",
                   input)},
      {"trigger", "roast_fingerprint_update",
       fmt::format("CREATE TRIGGER roast_fingerprint_update AFTER UPDATE ON roasts BEGIN\n"
                   "  DELETE FROM roast_fingerprint_inputs WHERE id = OLD.id;\n"
                   "  INSERT OR REPLACE INTO roast_fingerprint_inputs(id, input) VALUES (NEW.id, {});\n"
                   "END",
                   input)},
      {"trigger", "roast_fingerprint_delete",
       "CREATE TRIGGER roast_fingerprint_delete AFTER DELETE ON roasts BEGIN\n"
       "  DELETE FROM roast_fingerprint_inputs WHERE id = OLD.id;\n"
       "END"},
  };
}

AppResult<bool> is_current(Db& db) {
  std::vector<Object> wanted = owned_triggers();
  for (auto& view : owned_views()) wanted.push_back(std::move(view));
  std::sort(wanted.begin(), wanted.end());
  // One look at the schema table: the version the last whole set-up wrote,
  // and every trigger and view with its text.
  auto st = TRY(db.prepare(
      "SELECT (SELECT user_version FROM pragma_user_version), type, name, sql FROM sqlite_master "
      "WHERE type IN ('trigger', 'view') ORDER BY type, name"));
  std::vector<Object> found;
  while (TRY(st.step())) {
    if (TRY(st.int64(0)) != kSchemaVersion) return false;
    auto sql = TRY(st.opt_text(3));
    found.push_back({TRY(st.text(1)), TRY(st.text(2)), sql.value_or("")});
  }
  return found == wanted;
}

AppResult<std::vector<Table>> base_tables() {
  // Read from the statements themselves, made in a scratch database, so the
  // list can never drift from what the set-up creates.
  auto scratch = TRY(sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  for (std::string_view script : {kCoreTables, kGreenStockTables, kRoastedStockTables}) TRY(scratch.exec(script));
  auto st = TRY(scratch.prepare(
      "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c WHERE m.type = 'table' "
      "ORDER BY m.name, c.cid"));
  std::vector<Table> tables;
  while (TRY(st.step())) {
    std::string table = TRY(st.text(0));
    if (tables.empty() || tables.back().name != table) tables.push_back({std::move(table), {}});
    tables.back().columns.push_back(TRY(st.text(1)));
  }
  return tables;
}

AppStatus drop_fingerprint_inputs(Db& db) { return db.exec("DROP TABLE IF EXISTS roast_fingerprint_inputs"); }

AppStatus set_up(Db& db) {
  if (TRY(is_current(db))) return {};
  return set_up_fully(db);
}

AppStatus set_up_fully(Db& db) {
  // An existing store keeps its step-by-step upgrade: a step that fails
  // leaves the steps before it in place. A new file has nothing to keep, so
  // its whole set-up is one transaction and pays one commit, not dozens.
  if (!TRY(holds_no_table(db))) return set_up_steps(db);
  auto tx = TRY(db.transaction());
  TRY(set_up_steps(db));
  return tx.commit();
}

}  // namespace zuvod::schema
