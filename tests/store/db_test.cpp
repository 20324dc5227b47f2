/*
 * Exercises opening, upgrading and using the SQLite store against real files, one temporary folder
 * per test. Opening also runs the set-up, so the upgrade tests first build an old or damaged file,
 * open it, and then inspect tables, columns and rows. Where opening is expected to fail, the file
 * is examined through a raw connection, which does not run the set-up again. The later tests cover
 * nested transactions, settings stored as text or JSON, and the summary of logged AI calls, which
 * rest on the same set-up store.
 */
#include "app/store/db.h"

#include <gtest/gtest.h>

#include "app/store_fixture.h"
#include "app/store/ai_log.h"

namespace zuvod {
namespace {

using namespace store_testing;
using Rows = std::vector<std::vector<std::string>>;

// These lists are compared whole with the output of names_of, so they must stay sorted by name,
// and adding or dropping an object in the schema means editing them.
const std::vector<std::string> kTables = {"ai_calls",     "beans",         "lots",   "plans",    "roast_fingerprint_inputs",
                                          "roasted_lots", "roasted_moves", "roasts", "settings", "stock_moves"};
const std::vector<std::string> kTriggers = {"roast_fingerprint_delete", "roast_fingerprint_insert",
                                            "roast_fingerprint_update"};
const std::vector<std::string> kIndexes = {"lots_bean",          "moves_bean",          "moves_bean_use",
                                           "moves_lot",          "moves_lot_sums",      "moves_roast",
                                           "plans_bean",         "roasted_lots_bean",   "roasted_moves_bean",
                                           "roasted_moves_bean_out", "roasted_moves_lot", "roasted_moves_lot_sums",
                                           "roasts_bean",        "roasts_bean_created", "roasts_listing"};
const std::vector<std::string> kViews = {"v_beans", "v_green_moves", "v_lots", "v_roasted_lots", "v_roasted_moves",
                                         "v_roasts"};

// Skips names starting with sqlite_, which SQLite reserves for its own objects, such as the
// automatic indexes behind primary keys.
std::vector<std::string> names_of(const Db& db, const std::string& type) {
  std::vector<std::string> out;
  for (auto& r : rows(db, "SELECT name FROM sqlite_master WHERE type='" + type +
                              "' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
    out.push_back(r[0]);
  return out;
}

// Ordered by cid, the column's position. ALTER TABLE ADD COLUMN appends, so the order also shows
// where an added column ended up.
std::vector<std::string> columns_of(const Db& db, const std::string& table) {
  std::vector<std::string> out;
  for (auto& r : rows(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) out.push_back(r[0]);
  return out;
}

// The store as it was before the stock tables and the later columns existed;
// beans still carried their stock as one number.
void make_legacy_store(const std::filesystem::path& file) {
  // A raw connection is needed here, because Db::open would create the present-day tables at once.
  auto c = raw(file);
  run_sql(c, R"sql(
    CREATE TABLE beans (id TEXT PRIMARY KEY, name TEXT NOT NULL, info TEXT NOT NULL,
      calibration TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
      archived INTEGER NOT NULL DEFAULT 0, stock_g REAL);
  )sql");
  // Has to bring the roasts and settings tables, as rows are inserted into both below.
  run_sql(c, kEarlyTables);
  // Six beans carry a stock figure and b-none has NULL. Between them they cover a figure to be
  // rounded, a negative one, one that rounds up from 0.25, and three created_at values that are no
  // valid full date: one without zero padding, one in words and one on 30 February.
  run_sql(c, R"sql(
    CREATE TABLE ai_calls (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, task TEXT NOT NULL,
      model TEXT NOT NULL, ok INTEGER NOT NULL, ms INTEGER NOT NULL, input_tokens INTEGER,
      output_tokens INTEGER, trace_id TEXT, error TEXT);
    INSERT INTO beans(id,name,info,created_at,updated_at,stock_g) VALUES
      ('b-main', 'Main', '{}', '2024-03-05T10:00:00Z', '2024-03-05T10:00:00Z', 1234.56),
      ('b-negative', 'Neg', '{}', '2023-11-20T08:00:00Z', '2023-11-20T08:00:00Z', -5),
      ('b-half', 'Half', '{}', '2023-01-02T00:00:00Z', '2023-01-02T00:00:00Z', 0.25),
      ('b-short', 'Short', '{}', '2024-3-5', '2024-3-5', 100),
      ('b-garbage', 'Garbage', '{}', 'yesterday morning', 'x', 50),
      ('b-impossible', 'Feb30', '{}', '2024-02-30T00:00:00Z', 'x', 60),
      ('b-none', 'None', '{}', '2024-01-01T00:00:00Z', 'x', NULL);
    INSERT INTO roasts(id,number,created_at,samples,events,controls,summary)
      VALUES('r1', 1, '2024-03-06T10:00:00Z', '[]', '[]', '[]', '{}');
    INSERT INTO settings VALUES('device_id', 'dev-1');
  )sql");
}

TEST(DbOpen, CreatesThePrivateStoreWithEveryObject) {
  TempDir dir;
  const auto folder = dir / "app.tavro.mvp";
  // The folder is made first because opening creates the file but not its parent folder.
  std::filesystem::create_directory(folder);
  auto db = Db::open(folder / "roast.db");
  ASSERT_TRUE(db) << db.error().display();

  EXPECT_EQ(mode_of(folder / "roast.db"), 0600u);
  // WAL side files copy the database file's mode.
  EXPECT_EQ(mode_of(folder / "roast.db-wal"), 0600u);
  EXPECT_EQ(db->file(), folder / "roast.db");

  EXPECT_EQ(names_of(*db, "table"), kTables);
  EXPECT_EQ(names_of(*db, "index"), kIndexes);
  EXPECT_EQ(names_of(*db, "view"), kViews);
  EXPECT_EQ(names_of(*db, "trigger"), kTriggers);
  // cell gives values as text, hence "1" for the foreign key switch. SQLite keeps that switch per
  // connection, so each open has to turn it on again.
  EXPECT_EQ(cell(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(cell(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(columns_of(*db, "beans"),
            (std::vector<std::string>{"id", "name", "info", "calibration", "created_at", "updated_at", "archived",
                                      "stock_g", "green_price", "low_stock_g", "current_lot", "roast_use",
                                      "rest_days", "peak_days", "roasted_min_g"}));
  // back() is the table's last column, so a column added behind one of these three makes its check
  // fail.
  EXPECT_EQ(columns_of(*db, "roasts").back(), "source");
  EXPECT_EQ(columns_of(*db, "ai_calls").back(), "first_ms");
  EXPECT_EQ(columns_of(*db, "plans").back(), "lot");
}

TEST(DbOpen, AnExistingStoreIsTightenedToOwnerOnly) {
  TempDir dir;
  { auto c = raw(dir / "roast.db"); }
  // chmod sets the mode regardless of the umask, so the file certainly starts out readable by
  // others.
  ASSERT_EQ(::chmod((dir / "roast.db").c_str(), 0644), 0);
  auto db = Db::open(dir / "roast.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(mode_of(dir / "roast.db"), 0600u);
}

TEST(DbOpen, SetUpTwiceChangesNothing) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // The lot has no stock move and the bean no stock figure, so the set-up has no reason to create
  // an opening move.
  run_sql(db, "INSERT INTO beans(id,name,info,created_at,updated_at) VALUES('b','B','{}','t','t');"
              "INSERT INTO lots(id,bean_id,received_on,created_at) VALUES('l','b','2024-01-01','t');");
  // Includes the SQL text of each object, so one that is dropped and made again must come back
  // word for word. Sorting by type and name keeps the order of creation out of the comparison.
  const Rows schema = rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  ASSERT_TRUE(db.migrate());
  ASSERT_TRUE(db.migrate());
  EXPECT_EQ(rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"), schema);
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM lots"), "1");
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM stock_moves"), "0");
}

TEST(DbOpen, FailureIsADbErrorWithSqlitesMessage) {
  TempDir dir;
  // SQLite can create a missing file but not a missing folder, which makes this a dependable way
  // to get an open error.
  auto db = Db::open(dir / "missing-folder" / "roast.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display(), "数据库错误：unable to open database file");

  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // open below.
  std::ofstream(dir / "text.db") << "this is not a database, just some text long enough to have a header.....";
  auto text = Db::open(dir / "text.db");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "数据库错误：file is not a database");
}

TEST(DbMigrate, BringsALegacyStoreToTheCurrentShape) {
  TempDir dir;
  make_legacy_store(dir / "roast.db");
  Db db = open_db(dir / "roast.db");

  EXPECT_EQ(names_of(db, "table"), kTables);
  EXPECT_EQ(names_of(db, "view"), kViews);
  EXPECT_EQ(names_of(db, "trigger"), kTriggers);
  EXPECT_EQ(columns_of(db, "roasts").size(), 17u);
  // The old roast gets NULL in the added columns; nothing is made up for it.
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM roasts WHERE outcome IS NULL AND source IS NULL"), "1");
  EXPECT_EQ(cell(db, "SELECT value FROM settings WHERE key='device_id'"), "dev-1");

  // Every legacy figure became one opening lot with one move.
  const Rows lots = rows(db,
                         "SELECT l.bean_id, l.received_on, l.price_per_kg, l.label, l.supplier, l.note, "
                         "l.closed_at, m.kind, m.grams, m.created_at = l.created_at "
                         "FROM lots l JOIN stock_moves m ON m.lot_id = l.id AND m.bean_id = l.bean_id "
                         "ORDER BY l.bean_id");
  // Today's local date stands in as the received date when created_at holds no valid day, as for
  // b-short, b-garbage and b-impossible.
  const std::string t = local_day();
  // Grams are rounded to one decimal and never go below zero: 1234.56 becomes 1234.6, 0.25 becomes
  // 0.3 and -5 becomes 0.0. The last column is 1 when lot and move share the same creation time.
  // b-none has no row, since NULL means there was no figure to convert.
  EXPECT_EQ(lots, (Rows{
                      {"b-garbage", t, "NULL", "", "", "", "NULL", "opening", "50.0", "1"},
                      {"b-half", "2023-01-02", "NULL", "", "", "", "NULL", "opening", "0.3", "1"},
                      {"b-impossible", t, "NULL", "", "", "", "NULL", "opening", "60.0", "1"},
                      {"b-main", "2024-03-05", "NULL", "", "", "", "NULL", "opening", "1234.6", "1"},
                      {"b-negative", "2023-11-20", "NULL", "", "", "", "NULL", "opening", "0.0", "1"},
                      {"b-short", t, "NULL", "", "", "", "NULL", "opening", "100.0", "1"},
                  }));
  // Clearing the old figure marks the bean as converted; if it stayed, the next run would meet it
  // again.
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM beans WHERE stock_g IS NOT NULL"), "0");
  // The conversion picks no current lot and leaves the column empty.
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM beans WHERE current_lot IS NOT NULL"), "0");

  // Later runs find nothing left to convert.
  ASSERT_TRUE(db.migrate());
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM lots"), "6");
}

TEST(DbMigrate, LegacyStockCarriesTheGreenPriceAndSkipsBeansWithLots) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // stock_g still exists in a new store, so an old figure can be planted there directly. The
  // second bean already has a lot, though a closed one, which is enough to keep it from getting an
  // opening lot.
  run_sql(db, R"sql(
    INSERT INTO beans(id,name,info,created_at,updated_at,stock_g,green_price) VALUES
      ('priced', 'P', '{}', '2024-03-05T10:00:00Z', 't', 1234.56, 80),
      ('has-closed-lot', 'C', '{}', '2024-03-05T10:00:00Z', 't', 500, 90);
    INSERT INTO lots(id,bean_id,received_on,created_at,closed_at) VALUES('old','has-closed-lot','2023-01-01','t','t');
  )sql");
  ASSERT_TRUE(db.migrate());
  // The price of 80 moves on to the new opening lot, while the existing lot does not take over the
  // bean's 90.
  EXPECT_EQ(rows(db, "SELECT bean_id, received_on, price_per_kg FROM lots ORDER BY bean_id"),
            (Rows{{"has-closed-lot", "2023-01-01", "NULL"}, {"priced", "2024-03-05", "80.0"}}));
  EXPECT_EQ(rows(db, "SELECT bean_id, kind, grams FROM stock_moves"), (Rows{{"priced", "opening", "1234.6"}}));
  // The skipped bean loses its figure as well: its 500 g are dropped in favour of the lots it
  // already has.
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM beans WHERE stock_g IS NOT NULL"), "0");
}

TEST(DbMigrate, AFailingBeanRollsBackAloneAndStopsTheSetUp) {
  TempDir dir;
  {
    Db db = open_db(dir / "roast.db");
    // The view is dropped so that its absence afterwards shows how far the set-up got before it
    // stopped. The ids matter too: a-first is converted before b-broken.
    run_sql(db, R"sql(
      INSERT INTO beans(id,name,info,created_at,updated_at,stock_g) VALUES
        ('a-first', 'A', '{}', '2024-03-05T10:00:00Z', 't', 10),
        ('b-broken', 'B', '{}', '2024-03-05T10:00:00Z', 't', 20);
      DROP VIEW v_beans;
    )sql");
    // The set-up drops every trigger, so the failing insert comes from a
    // constraint of a table it keeps.
    run_sql(db, "DROP TABLE stock_moves;"
                "CREATE TABLE stock_moves (id TEXT PRIMARY KEY, lot_id TEXT NOT NULL, bean_id TEXT NOT NULL, "
                "created_at TEXT NOT NULL, kind TEXT NOT NULL, grams REAL NOT NULL, roast_id TEXT, "
                "note TEXT NOT NULL DEFAULT '', short_g REAL, undoes TEXT, undone INTEGER NOT NULL DEFAULT 0, "
                "CONSTRAINT disk_on_fire CHECK (bean_id <> 'b-broken'))");
  }
  auto db = Db::open(dir / "roast.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display(), "数据库错误：CHECK constraint failed: disk_on_fire");

  // Reads the file as the failed set-up left it.
  auto c = raw(dir / "roast.db");
  // The bean before it stays converted; the failing bean keeps its figure
  // and has no half-made lot; the views were not recreated.
  EXPECT_EQ(rows(c, "SELECT bean_id FROM lots"), (Rows{{"a-first"}}));
  // Figure and lot change together for each bean, so a bean that failed keeps its 20 g and can be
  // converted by a later run.
  EXPECT_EQ(rows(c, "SELECT id, stock_g FROM beans WHERE stock_g IS NOT NULL"), (Rows{{"b-broken", "20.0"}}));
  EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM sqlite_master WHERE name='v_beans'"), (Rows{{"0"}}));
  EXPECT_FALSE(c.in_transaction());
}

TEST(DbMigrate, AFailingAlterKeepsTheColumnsAddedBeforeIt) {
  TempDir dir;
  make_legacy_store(dir / "roast.db");
  {
    // The column is there under another case: not found by its name, and
    // refused by SQLite when added.
    auto c = raw(dir / "roast.db");
    // SQLite compares column names without regard to case, so FIRST_MS blocks a later first_ms,
    // whereas a case-sensitive search for the name does not find it.
    run_sql(c, "ALTER TABLE ai_calls ADD COLUMN FIRST_MS INTEGER");
  }
  auto db = Db::open(dir / "roast.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display(), "数据库错误：duplicate column name: first_ms");
  auto c = raw(dir / "roast.db");
  // Both beans columns exist although a later step failed, so the column steps are not undone as a
  // group.
  EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM pragma_table_info('beans') WHERE name IN ('green_price','roasted_min_g')"),
            (Rows{{"2"}}));
  // The step for plans comes after the one for ai_calls, so it was never reached.
  EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM pragma_table_info('plans') WHERE name='lot'"), (Rows{{"0"}}));
  // The stock conversion comes after the columns and did not run.
  EXPECT_EQ(rows(c, "SELECT COUNT(*) FROM beans WHERE stock_g IS NOT NULL"), (Rows{{"6"}}));
}

TEST(DbMigrate, OnlyTheSixReportingViewsRemain) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // The second view's name contains a double quote, written doubled inside the quoted name, so
  // dropping it works only if the set-up quotes names in the same way.
  run_sql(db, "CREATE VIEW v_secrets AS SELECT key, value FROM settings;"
              "CREATE VIEW \"v_odd\"\"name\" AS SELECT 1;"
              "CREATE VIEW mine AS SELECT 1;");
  ASSERT_TRUE(db.migrate());
  // Views of other names go too: the set-up owns every view of the store.
  EXPECT_EQ(names_of(db, "view"), kViews);
}

// ---- transactions ----

TEST(DbTransaction, NestedScopesCommitAndRollBackAsUnits) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // ASSERT returns from the lambda and not from the test, so a failed put is reported but the
  // steps after it still run.
  auto put = [&](const std::string& k) { ASSERT_TRUE(db.put_setting(k, "1")); };
  auto keys = [&] { return rows(db, "SELECT key FROM settings ORDER BY key"); };

  {  // an early return: nothing committed, nothing left open
    // The block ends without a commit, and the scope's destructor rolls back.
    auto tx = db.transaction();
    ASSERT_TRUE(tx);
    EXPECT_FALSE(tx->nested());
    put("dropped");
  }
  EXPECT_EQ(keys(), Rows{});
  EXPECT_FALSE(db.conn().in_transaction());

  {  // an inner failure undone alone, the outer work kept
    auto outer = db.transaction();
    ASSERT_TRUE(outer);
    put("outer");
    {
      // Going out of scope uncommitted undoes this inner work alone; the outer scope stays open
      // and can still commit.
      auto inner = db.transaction();
      ASSERT_TRUE(inner);
      EXPECT_TRUE(inner->nested());
      put("inner-dropped");
    }
    {
      auto inner = db.transaction();
      ASSERT_TRUE(inner);
      put("inner-kept");
      // An inner commit merely hands its work to the outer scope; it is final once the outer scope
      // commits as well.
      ASSERT_TRUE(inner->commit());
    }
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(keys(), (Rows{{"inner-kept"}, {"outer"}}));

  {  // a committed inner scope is still undone with its outer scope
    auto outer = db.transaction();
    ASSERT_TRUE(outer);
    // Declared after the outer scope and therefore destroyed before it, so the scopes close from
    // the inside out.
    auto inner = db.transaction();
    ASSERT_TRUE(inner);
    put("gone");
    ASSERT_TRUE(inner->commit());
  }
  // The same two keys as before: "gone" went with the uncommitted outer scope, despite its own
  // commit.
  EXPECT_EQ(keys(), (Rows{{"inner-kept"}, {"outer"}}));
  EXPECT_FALSE(db.conn().in_transaction());

  // A fresh scope begins a transaction again after all that.
  auto again = db.transaction();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->nested());
  ASSERT_TRUE(again->commit());
  // A scope can be committed once; a second call returns an error.
  EXPECT_FALSE(again->commit());
}

TEST(DbTransaction, TheOuterScopeTakesTheWriteLockAtOnce) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  auto tx = db.transaction();
  ASSERT_TRUE(tx);
  auto other = raw(dir / "roast.db");
  // Without a busy timeout the second connection is refused at once instead of waiting for the
  // lock.
  sqlite3_busy_timeout(other.handle(), 0);
  // The open transaction has written nothing yet, so a refusal here proves that starting it took
  // the write lock. A plain deferred BEGIN would take the lock at the first write, where two
  // writers could collide halfway through their work.
  auto write = other.exec("INSERT INTO settings VALUES('x','y')");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().display(), "数据库错误：database is locked");
}

}  // namespace

// ---- settings ----

struct Pref {
  std::string name;
  // The default serves C++ code alone: stored JSON without a level is an error, as the unreadable
  // values test shows.
  double level = 0;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::Pref);
// A specialization has to be declared in a namespace that encloses the template's own. The unnamed
// namespace of the tests does not, so it is closed before this point and opened again afterwards.
template <>
struct zuvod::json::Record<zuvod::Pref> {
  static constexpr std::string_view name = "Pref";
  // Key names and order here must match the JSON text the settings tests compare with.
  static constexpr auto fields = std::make_tuple(field("name", &Pref::name), field("level", &Pref::level));
};
ZUVOD_JSON_RECORD(zuvod::Pref)

namespace zuvod {
namespace {

TEST(DbSettings, TypedValuesRoundTripAndUpsertInPlace) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // The result has two layers: the outer one reports a failed read, the inner one an absent key.
  // An unknown key is therefore a success without a value.
  EXPECT_FALSE(db.get_json<Pref>("prefs")->has_value());
  EXPECT_FALSE(db.get_setting("prefs")->has_value());

  ASSERT_TRUE(db.put_json("prefs", Pref{"a", 1.5}));
  ASSERT_TRUE(db.put_json("prefs", Pref{"b", 2}));
  // One row after two puts, so the second replaced the first. The level of 2 is stored as 2.0,
  // keeping it recognisable as a floating-point number.
  EXPECT_EQ(rows(db, "SELECT key, value FROM settings"), (Rows{{"prefs", R"({"name":"b","level":2.0})"}}));
  auto back = db.get_json<Pref>("prefs");
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->name, "b");
  EXPECT_EQ((*back)->level, 2.0);

  const std::string id = db::new_id();
  ASSERT_TRUE(db.put_setting("device_id", id));
  EXPECT_EQ(**db.get_setting("device_id"), id);

  ASSERT_TRUE(db.delete_setting("prefs"));
  // Deleting a key that is already gone succeeds too, so callers need not check first.
  ASSERT_TRUE(db.delete_setting("prefs"));
  EXPECT_FALSE(db.get_setting("prefs")->has_value());
}

TEST(DbSettings, UnreadableValuesAreErrorsOfTheirKind) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // Three values are text that cannot become a Pref: no JSON at all, a field left out and a field
  // given twice. The fourth has the wrong storage class.
  run_sql(db, R"sql(INSERT INTO settings VALUES
      ('not-json', 'not json'), ('missing', '{"name":"x"}'), ('twice', '{"name":"x","name":"y","level":1}'),
      ('blob', x'7b7d'))sql");
  struct Case {
    std::string key;
    AppError::Kind kind;
    std::string display;
  };
  // The blob is refused while the column is read, before any JSON parsing, so its error is of the
  // Db kind. For not-json just the prefix is listed, because the rest is the parser's own wording.
  const Case cases[] = {
      {"not-json", AppError::Kind::Json, "数据格式错误："},
      {"missing", AppError::Kind::Json, "数据格式错误：missing field `level`"},
      {"twice", AppError::Kind::Json, "数据格式错误：duplicate field `name`"},
      {"blob", AppError::Kind::Db, "数据库错误：Invalid column type Blob at index: 0, name: value"},
  };
  for (const auto& c : cases) {
    auto got = db.get_json<Pref>(c.key);
    ASSERT_FALSE(got) << c.key;
    EXPECT_EQ(got.error().kind(), c.kind) << c.key;
    EXPECT_EQ(got.error().display().rfind(c.display, 0), 0u) << c.key << ": " << got.error().display();
  }
  // The unreadable text stays as it was.
  EXPECT_EQ(**db.get_setting("not-json"), "not json");
}

TEST(DbSettings, FailedWritesChangeNothing) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  ASSERT_TRUE(db.put_json("prefs", Pref{"kept", 1}));

  // These two bytes are not valid UTF-8, so turning the value into JSON fails before anything
  // reaches the database.
  auto bad_text = db.put_json("prefs", Pref{"\xff\xfe", 2});
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().kind(), AppError::Kind::Json);

  // Fires because the key already exists and the put becomes an UPDATE. A REPLACE would delete and
  // insert instead, and would get past this trigger.
  run_sql(db, "CREATE TRIGGER frozen BEFORE UPDATE ON settings BEGIN SELECT RAISE(FAIL, 'read only'); END");
  auto refused = db.put_json("prefs", Pref{"new", 3});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "数据库错误：read only");

  // Neither the failed encoding nor the refused update touched the first value.
  EXPECT_EQ(**db.get_setting("prefs"), R"({"name":"kept","level":1.0})");
}

// ---- AI call log ----

TEST(DbAiLog, UsageSumsPerTaskInTheWindow) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  const std::optional<std::string> none;
  // The three plan calls add up to 10 + 3 = 13 input and 5 + 7 = 12 output tokens, with an absent
  // count adding nothing. The failed call counts as a call and for its tokens, but its 9000 ms
  // stay out of the average: (1000 + 1501) / 2 = 1250.5, reported as 1250.
  ASSERT_TRUE(ai_log::log_ai_call(db, "plan", "m", true, 1000, 10, 5, std::string("tr"), none));
  ASSERT_TRUE(ai_log::log_ai_call(db, "plan", "m", true, 1501, std::nullopt, 7, none, none));
  ASSERT_TRUE(ai_log::log_ai_call(db, "plan", "m", false, 9000, 3, std::nullopt, none, std::string("timeout")));
  // Both test calls fail, which leaves no duration to average: avg_ms becomes null while the token
  // sums are 0.
  ASSERT_TRUE(ai_log::log_ai_call(db, "test", "m", false, 10, std::nullopt, std::nullopt, none, std::string("x")));
  ASSERT_TRUE(ai_log::log_ai_call(db, "test", "m", false, 20, std::nullopt, std::nullopt, none, std::string("y")));
  // The two replies average (300 + 500) / 2 = 400 ms. Just one has a first-output time, so
  // avg_first_ms is that 120 and not 60.
  ASSERT_TRUE(ai_log::log_ai_reply(db, "autocomplete", AiReplyLog{"fast", 300, 120, 4, 2, std::string("t1")}));
  ASSERT_TRUE(ai_log::log_ai_reply(db, "autocomplete", AiReplyLog{"fast", 500, std::nullopt, 1, 1, std::nullopt}));
  // log_ai_call leaves first_ms NULL, and an absent error text is stored as NULL rather than as an
  // empty string.
  EXPECT_EQ(rows(db, "SELECT ok, error IS NULL, first_ms IS NULL FROM ai_calls WHERE task='plan' ORDER BY ms"),
            (Rows{{"1", "1", "1"}, {"1", "1", "1"}, {"0", "0", "1"}}));

  auto usage = ai_log::ai_usage_since(db, "2000-01-01T00:00:00Z");
  ASSERT_TRUE(usage) << usage.error().display();
  ASSERT_EQ(usage->size(), 3u);
  EXPECT_EQ(json::to_text((*usage)[0]),
            R"({"task":"plan","calls":3,"input_tokens":13,"output_tokens":12,"avg_ms":1250,"avg_first_ms":null})");
  // plan leads with three calls. The other two tasks tie at two calls each, so they are looked up
  // by name and not by position.
  std::map<std::string, std::string> rest;
  for (std::size_t i = 1; i < usage->size(); ++i) rest[(*usage)[i].task] = json::to_text((*usage)[i]);
  EXPECT_EQ(rest["test"],
            R"({"task":"test","calls":2,"input_tokens":0,"output_tokens":0,"avg_ms":null,"avg_first_ms":null})");
  EXPECT_EQ(rest["autocomplete"],
            R"({"task":"autocomplete","calls":2,"input_tokens":5,"output_tokens":3,"avg_ms":400,"avg_first_ms":120})");
}

TEST(DbAiLog, TheWindowStartsExactlyAtItsTime) {
  TempDir dir;
  Db db = open_db(dir / "roast.db");
  // Written by SQL to fix the times to the second. The timestamps share one fixed-width UTC form,
  // so their text order is also their time order.
  run_sql(db, R"sql(INSERT INTO ai_calls(id,created_at,task,model,ok,ms) VALUES
      ('1','2025-01-31T08:14:59Z','before','m',1,1),
      ('2','2025-01-31T08:15:00Z','at','m',1,1),
      ('3','2025-02-01T00:00:00Z','after','m',1,1))sql");
  // The start belongs to the window: the call at 08:15:00 counts, the one a second earlier does
  // not.
  auto usage = ai_log::ai_usage_since(db, "2025-01-31T08:15:00Z");
  ASSERT_TRUE(usage);
  std::set<std::string> tasks;
  for (const auto& u : *usage) tasks.insert(u.task);
  EXPECT_EQ(tasks, (std::set<std::string>{"after", "at"}));
  // A window without calls gives an empty list and no error.
  EXPECT_TRUE(ai_log::ai_usage_since(db, "2030-01-01T00:00:00Z")->empty());
}

}  // namespace
}  // namespace zuvod
