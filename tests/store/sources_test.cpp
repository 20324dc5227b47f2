/*
 * Checks the provenance stored with a roast and the fingerprints derived from roast rows. The
 * first tests need no database: they cover the JSON forms of a source, the recomputing of its
 * doubts and the hash itself. The rest store roasts, then look them up by source or change them
 * and read the fingerprints again. Fingerprints are judged by comparing two routes to the same
 * map, as_map through the store's own reader and from_the_table through a query that builds the
 * hashed text directly from the roasts table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "core/doubts.h"
#include "core/summary.h"
#include "app/store_fixture.h"
#include "app/store/roasts.h"
#include "app/store/sources.h"

namespace zuvod {
namespace {

using json::Value;

// A source reads from an object or from an array in the order kind, uuid, file, folder, label,
// notes. Either may be incomplete, and what is absent keeps its default. Unknown keys are skipped,
// and doubts is treated the same way, which is why it may appear twice with different types while
// a repeated kind is refused in the next test.
TEST(SourceJson, ReadsEveryFormItAccepts) {
  const struct {
    const char* text;
    Source read;
  } cases[] = {
      {"{}", Source{}},
      {R"({"kind":"artisan","uuid":null,"file":"a.alog","folder":"/x","label":"L","notes":["n"],"extra":[1]})",
       Source{"artisan", std::nullopt, "a.alog", "/x", "L", {"n"}, {}}},
      // Stored doubts are never trusted, whatever they hold.
      {R"({"uuid":"u","doubts":["old"],"doubts":5})", Source{"", "u", "", "", "", {}, {}}},
      {R"(["artisan","u","a.alog"])", Source{"artisan", "u", "a.alog", "", "", {}, {}}},
      {R"(["k",null,"f","d","l",["n1","n2"]])", Source{"k", std::nullopt, "f", "d", "l", {"n1", "n2"}, {}}},
      {"[]", Source{}},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Source>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.read) << c.text;
  }
}

// Null is accepted for uuid alone among the text fields, so a null label is an error. The array
// form has six places and none for doubts, so a seventh element is refused rather than dropped.
TEST(SourceJson, RefusesWithTheReadersMessage) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"kind":"a","kind":"b"})", "duplicate field `kind`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected a string"},
      {R"({"notes":"n"})", "invalid type: string \"n\", expected a sequence"},
      {R"({"notes":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"label":null})", "invalid type: null, expected a string"},
      {R"(["k",null,"f","d","l",[],[]])", "invalid length 7, expected struct Source with 6 elements"},
      {"\"artisan\"", "invalid type: string \"artisan\", expected struct Source"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Source>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

// Only notes and doubts vanish when empty; a missing uuid is still written as null and an empty
// label as "". Doubts are written but not read back, so a source does not survive a round trip
// with its doubts intact.
TEST(SourceJson, WritesListsOnlyWhenNotEmpty) {
  EXPECT_EQ(json::to_text(Source{"artisan", std::nullopt, "a.alog", "/x", "", {}, {}}),
            R"({"kind":"artisan","uuid":null,"file":"a.alog","folder":"/x","label":""})");
  EXPECT_EQ(json::to_text(Source{"k", "u", "f", "d", "l", {"n"}, {"d1"}}),
            R"({"kind":"k","uuid":"u","file":"f","folder":"d","label":"l","notes":["n"],"doubts":["d1"]})");
}

// The stale doubt given to each source must disappear, whether the new list is empty or not, while
// the notes pass through unchanged. A summary of the wrong shape, here a total_time holding text,
// must not fail the call: the doubts are then worked out from a default Summary and the notes.
TEST(SourceChecked, RecomputesDoubtsAndTakesAnUnreadableSummaryAsEmpty) {
  const std::string dropped = "有事件标在入豆之前或出豆之后，已忽略";
  Summary long_roast;
  // Long enough to raise a doubt by itself, with no notes, as the check at the end confirms.
  long_roast.total_time = 2000;
  const struct {
    const char* name;
    Value summary;
    std::vector<std::string> notes;
    std::vector<std::string> doubts;
  } cases[] = {
      {"readable summary", json::to_value(long_roast), {}, doubts::doubts(long_roast, {})},
      {"summary that does not read", Value::parse(R"({"total_time":"long"})"), {dropped},
       doubts::doubts(Summary{}, std::vector<std::string>{dropped})},
      {"nothing doubtful", Value::parse("null"), {"补了温度"}, {}},
  };
  for (const auto& c : cases) {
    Source s{"artisan", std::nullopt, "f", "d", "l", c.notes, {"stale"}};
    const Source checked = Source::checked(s, c.summary);
    EXPECT_EQ(checked.doubts, c.doubts) << c.name;
    EXPECT_EQ(checked.notes, c.notes) << c.name;
  }
  // The cases above must really tell the two summaries apart.
  EXPECT_FALSE(doubts::doubts(long_roast, {}).empty());
  // Exactly one doubt, so the second case compares against a filled list and cannot pass with both
  // sides empty.
  EXPECT_EQ(doubts::doubts(Summary{}, std::vector<std::string>{dropped}).size(), 1u);
}

// FNV-1a mixes each byte in by xor before it multiplies. With the two steps swapped, "a" would
// already give another value.
TEST(Fingerprint, IsFnv1aOfTheBytes) {
  EXPECT_EQ(roasts::fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(roasts::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(roasts::fnv1a("foobar"), 0x85944171f73967e8ULL);
}

// The fingerprints as the definition gives them, worked out from the roasts
// table itself.
std::map<std::string, std::uint64_t> from_the_table(const Db& db) {
  // Samples, events and controls enter by length only, the other columns in full. COALESCE is
  // needed because joining a NULL with || makes the whole text NULL in SQL. Column order and
  // separators are part of the definition: changing either changes every fingerprint.
  std::map<std::string, std::uint64_t> out;
  for (const auto& row : store_testing::rows(
           db,
           "SELECT id, COALESCE(bean_id,'') || '|' || COALESCE(plan_id,'') || '|' || COALESCE(batch_g,'') || '|' || "
           "COALESCE(flavor,'') || '|' || length(samples) || '|' || length(events) || '|' || length(controls) || "
           "'|' || summary || '|' || COALESCE(cupping,'') || '|' || COALESCE(calibration,'') || '|' || "
           "COALESCE(outcome,'') || '|' || COALESCE(source,'') || '|' || number || '|' || created_at FROM roasts"))
    out[row[0]] = roasts::fnv1a(row[1]);
  return out;
}

// A failed read is recorded as a test failure and gives an empty map, so the caller carries on and
// its own comparison may fail as well.
std::map<std::string, std::uint64_t> as_map(const Db& db) {
  auto got = sources::roast_fingerprints(db);
  EXPECT_TRUE(got) << got.error().display();
  std::map<std::string, std::uint64_t> out;
  if (got)
    for (auto& [id, print] : *got) out[id] = print;
  return out;
}

class Sources : public store_testing::StoreTest {
 protected:
  // The assertion returns from this helper only; after a failed insert the calling test keeps
  // running.
  void insert(const RoastRecord& r) {
    auto done = roasts::insert_roast(db(), r);
    ASSERT_TRUE(done) << done.error().display();
  }

  std::map<std::string, std::uint64_t> prints() { return as_map(db()); }
};

// Every record gets the same creation time and a default summary, so records differ only by what
// the caller passes or sets afterwards. A roast without a source is made by resetting the field,
// as an empty Source is still a source.
RoastRecord imported(std::string id, std::int64_t number, Source source) {
  RoastRecord r;
  r.id = std::move(id);
  r.number = number;
  r.created_at = "2025-01-31T08:15:00Z";
  r.summary = json::to_value(Summary{});
  r.source = std::move(source);
  return r;
}

// When the probe has a uuid, that alone decides, and there is no falling back to the file: V finds
// nothing even where file and folder match. Without one, file and folder must both match, and the
// stored roast may have a uuid or not.
TEST_F(Sources, FindsTheStoredRoastOfTheSameLog) {
  insert(imported("with-uuid", 1, Source{"artisan", "U", "a.alog", "/logs", "A", {}, {}}));
  insert(imported("no-uuid", 2, Source{"artisan", std::nullopt, "b.alog", "/logs", "B", {}, {}}));
  RoastRecord live = imported("live", 3, Source{});
  // Leaves the roast with no source at all, so the last case can show that empty file and folder
  // do not match a missing one.
  live.source.reset();
  insert(live);

  const struct {
    const char* name;
    Source probe;
    std::optional<std::string> found;
  } cases[] = {
      {"same uuid, other file", Source{"artisan", "U", "other.alog", "/else", "", {}, {}}, "with-uuid"},
      {"other uuid, same file and folder", Source{"artisan", "V", "a.alog", "/logs", "", {}, {}}, std::nullopt},
      {"other uuid, file of a roast without uuid", Source{"artisan", "V", "b.alog", "/logs", "", {}, {}},
       std::nullopt},
      {"no uuid, same file and folder", Source{"artisan", std::nullopt, "b.alog", "/logs", "", {}, {}}, "no-uuid"},
      {"no uuid, file of a roast with uuid", Source{"artisan", std::nullopt, "a.alog", "/logs", "", {}, {}},
       "with-uuid"},
      {"no uuid, same file in another folder", Source{"artisan", std::nullopt, "b.alog", "/other", "", {}, {}},
       std::nullopt},
      {"empty file and folder match no live roast", Source{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The result wraps an optional: finding no roast is a success holding nullopt, kept apart from
    // an error.
    auto found = sources::find_source(db(), c.probe);
    ASSERT_TRUE(found) << c.name << ": " << found.error().display();
    EXPECT_EQ(*found, c.found) << c.name;
  }
}

TEST_F(Sources, AStoredSourceThatIsNotJsonIsAStoreError) {
  insert(imported("r1", 1, Source{"artisan", "U", "a.alog", "/logs", "A", {}, {}}));
  // Written by plain SQL, since insert_roast would store a well-formed source.
  exec("UPDATE roasts SET source='not json' WHERE id='r1'");
  auto found = sources::find_source(db(), Source{"artisan", "U", "", "", "", {}, {}});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), AppError::Kind::Db);
}

// Follows one roast through an edit the fingerprint cannot see and two it must see, with a second
// roast as the control.
TEST_F(Sources, FingerprintsSeeRecordChangesButNotSameLengthSampleEdits) {
  EXPECT_TRUE(prints().empty());

  RoastRecord r = imported("r1", 4, Source{"artisan", "U", "a.alog", "/logs", "A", {}, {}});
  r.bean_id = "b";
  r.batch_g = 600;
  r.samples = Value::parse(R"([{"bt":200.1,"t":0}])");
  r.summary = Value::parse(R"({"total_time":600})");
  insert(r);
  RoastRecord other = imported("r2", 5, Source{});
  other.source.reset();
  insert(other);

  // The hashed text in full. The batch weight 600 appears as 600.0, the samples text counts 20
  // characters, and the empty lists [] count 2 each. The four bars after the summary enclose the
  // empty cupping, calibration and outcome.
  const std::string text =
      R"(b||600.0||20|2|2|{"total_time":600}||||{"kind":"artisan","uuid":"U","file":"a.alog","folder":"/logs","label":"A"}|4|2025-01-31T08:15:00Z)";
  auto start = prints();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start["r1"], roasts::fnv1a(text));

  // 200.1 becomes 200.2, so the length stays 20 and the text that is hashed does not change.
  exec(R"(UPDATE roasts SET samples='[{"bt":200.2,"t":0}]' WHERE id='r1')");
  EXPECT_EQ(prints(), start);

  ASSERT_TRUE(roasts::set_cupping(db(), "r1", Value::parse(R"({"overall":80})")));
  auto cupped = prints();
  EXPECT_NE(cupped["r1"], start["r1"]);
  EXPECT_EQ(cupped["r2"], start["r2"]);

  auto filled = roasts::fill_drum(db(), "r1", 5);
  ASSERT_TRUE(filled && *filled);
  // Compared with the print taken after cupping, because that one already differs from the start
  // and would hide a missed update.
  EXPECT_NE(prints()["r1"], cupped["r1"]);
}

// The writes run in order on one store and build on each other: r2 is added, edited, renamed to
// r3, replaced and upserted, and r1 is deleted. Moving or removing one changes what the later ones
// act on. The whole map is compared, so a leftover entry for an old id fails too.
TEST_F(Sources, FingerprintsFollowEveryKindOfWrite) {
  RoastRecord r = imported("r1", 1, Source{"artisan", "U", "a.alog", "/logs", "A", {}, {}});
  r.batch_g = 600;
  r.samples = Value::parse(R"([{"bt":200.1,"t":0,"note":"一爆"}])");
  insert(r);
  // Some of these are easy to miss. The events text with four Chinese characters counts 8
  // characters, not its 16 bytes. In SQLite, REPLACE removes the old row without firing delete
  // triggers unless recursive triggers are on. The upsert takes the conflict path, so only cupping
  // changes and the number stays 3.
  const struct {
    const char* name;
    const char* sql;
  } writes[] = {
      {"a row written by plain SQL, a whole batch weight",
       "INSERT INTO roasts(id,number,created_at,batch_g,samples,events,controls,summary) "
       "VALUES('r2',2,'2025-02-01T08:00:00Z',250,'[1,2]','[]','[]','{}')"},
      {"longer samples", "UPDATE roasts SET samples='[1,2,3,4]' WHERE id='r2'"},
      {"text outside ASCII counts in characters", "UPDATE roasts SET events='[\"一爆开始\"]' WHERE id='r2'"},
      {"several columns at once", "UPDATE roasts SET batch_g=NULL, number=7, outcome='{}' WHERE id='r1'"},
      {"a new id", "UPDATE roasts SET id='r3' WHERE id='r2'"},
      {"replaced whole",
       "INSERT OR REPLACE INTO roasts(id,number,created_at,samples,events,controls,summary) "
       "VALUES('r3',3,'2025-03-01T08:00:00Z','[]','[]','[]','{\"a\":1}')"},
      {"an upsert", "INSERT INTO roasts(id,number,created_at,samples,events,controls,summary) "
                    "VALUES('r3',4,'x','[]','[]','[]','{}') ON CONFLICT(id) DO UPDATE SET cupping='{}'"},
      {"deleted", "DELETE FROM roasts WHERE id='r1'"},
  };
  // Checked before any of the writes, so a mismatch later belongs to the write named in the
  // message.
  EXPECT_EQ(prints(), from_the_table(db()));
  for (const auto& w : writes) {
    exec(w.sql);
    EXPECT_EQ(prints(), from_the_table(db())) << w.name;
  }
  ASSERT_TRUE(roasts::set_cupping(db(), "r3", Value::parse(R"({"overall":81})")));
  EXPECT_EQ(prints(), from_the_table(db()));
  EXPECT_EQ(prints().size(), 1u);
}

// Kept inputs are derived data: they must be built for roasts that were there before them, and
// rebuilt from the roasts when a backup is restored.
TEST(SourcesOnOpen, AStoreWithoutKeptInputsGetsThemOnceAndARestoreRewritesThem) {
  store_testing::TempDir dir;
  {
    // The inner scope closes this connection, so the open below meets the store as it was left on
    // disk. Roast c is inserted after the triggers are gone, so no trigger has ever recorded it.
    Db db = store_testing::open_db(dir / "roast.db");
    // Lists and summaries as the program writes them, so the backup restores.
    store_testing::run_sql(db, R"sql(
      INSERT INTO roasts(id,number,created_at,batch_g,samples,events,controls,summary)
        VALUES('a',1,'2025-01-01T08:00:00Z',500,'[{"airflow":30,"bt":200,"et":220,"power":50,"t":0}]','[]','[]',
               '{"charge_bt":200,"deltas":[],"flags":[],"total_time":600}'),
              ('b',2,'2025-01-02T08:00:00Z',NULL,'[]','[{"bt":1,"et":2,"kind":"drop","t":3}]','[]',
               '{"charge_bt":190,"deltas":[],"flags":[],"total_time":540}');
      -- As a store written before the inputs were kept.
      DROP TRIGGER roast_fingerprint_insert;
      DROP TRIGGER roast_fingerprint_update;
      DROP TRIGGER roast_fingerprint_delete;
      DROP TABLE roast_fingerprint_inputs;
      INSERT INTO roasts(id,number,created_at,samples,events,controls,summary)
        VALUES('c',3,'2025-01-03T08:00:00Z','[]','[]','[]','{"charge_bt":180,"deltas":[],"flags":[],"total_time":500}');
    )sql");
  }
  Db db = store_testing::open_db(dir / "roast.db");
  // Taken before the backup and used again after the restore, when the same three roasts must give
  // the same prints.
  const auto expected = from_the_table(db);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(as_map(db), expected);

  // A file whose kept inputs lie about its roasts.
  ASSERT_TRUE(backup::backup_to(db, dir / "copy.db"));
  // Empties the live store, so the final comparison can only be met by roasts that came back from
  // the copy.
  store_testing::run_sql(db, "DELETE FROM roasts");
  {
    // Opened in its own scope so that the connection is closed before the restore reads the file.
    // Had the forged inputs been carried over, all three roasts would share the hash of one word.
    auto copy = store_testing::raw(dir / "copy.db");
    store_testing::run_sql(copy, "UPDATE roast_fingerprint_inputs SET input='forged'");
  }
  ASSERT_TRUE(backup::restore_from(db, dir / "copy.db"));
  EXPECT_EQ(as_map(db), expected);
}

}  // namespace
}  // namespace zuvod
