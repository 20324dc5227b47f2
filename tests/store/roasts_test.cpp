/*
 * Checks how roasts are stored and read back on a real store: which text each column holds, what a
 * damaged or missing row answers, and what a refused write leaves behind. Tests insert a bare or a
 * full record, then compare raw columns read by SQL with the decoded record and with the reply
 * text, so that the writing and the reading side cannot hide each other's mistakes. Damaged values
 * are put in by direct SQL. The lists can also be handed over as ready text, and both ways must
 * end in the same row.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "core/doubts.h"
#include "core/session.h"
#include "core/summary.h"
#include "app/store_fixture.h"
#include "app/store/roasts.h"

namespace zuvod {
namespace {

using json::Value;

// The helpers read the table directly, without the decoding in roasts, so tests see what was
// really written.
class RoastStore : public store_testing::StoreTest {
 protected:
  // One column of one roast as stored; none for NULL.
  std::optional<std::string> column(std::string_view name, std::string_view id) {
    // The name is pasted into the statement and may be any SQL expression; tests use this for
    // typeof(...), quote(...) and CAST(...), which give text for columns of other types. The id is
    // bound as a value.
    auto st = db().prepare(fmt::format("SELECT {} FROM roasts WHERE id=?1", name));
    EXPECT_TRUE(st);
    st->bind(1, id);
    // A missing row is a test failure here, not the same as a NULL column.
    auto row = st->step();
    EXPECT_TRUE(row && *row) << name << " of " << id;
    auto text = st->opt_text(0);
    EXPECT_TRUE(text) << text.error().display();
    return *text;
  }

  std::int64_t count() {
    auto st = db().prepare("SELECT COUNT(*) FROM roasts");
    EXPECT_TRUE(st);
    EXPECT_TRUE(*st->step());
    return *st->int64(0);
  }

  // A failed ASSERT leaves this helper and not the calling test, which runs on with the failure
  // recorded.
  void insert(const RoastRecord& r) {
    auto done = roasts::insert_roast(db(), r);
    ASSERT_TRUE(done) << done.error().display();
  }

  // Makes every write to roasts fail the way a full disk or a locked file would.
  void refuse_writes() {
    // RAISE(FAIL) ends the statement with the given message, which then appears in the store's
    // error. The triggers stay for the rest of the test, so rows that are needed have to be
    // inserted beforehand.
    exec("CREATE TRIGGER no_insert BEFORE INSERT ON roasts BEGIN SELECT RAISE(FAIL, 'store refused'); END;");
    exec("CREATE TRIGGER no_update BEFORE UPDATE ON roasts BEGIN SELECT RAISE(FAIL, 'store refused'); END;");
  }
};

// A summary long enough (over 30 minutes) for the data-quality check to doubt it.
Summary doubtful_summary() {
  Summary s;
  // 33 minutes and 20 seconds.
  s.total_time = 2000;
  s.charge_bt = 200;
  return s;
}

// Sets just the id, the number and the time, so the rest stays at its defaults. The time is fixed
// because one test compares the whole reply text.
RoastRecord bare_roast(std::string id, std::int64_t number) {
  RoastRecord r;
  r.id = std::move(id);
  r.number = number;
  r.created_at = "2025-01-31T08:15:00Z";
  return r;
}

// Fills in each optional field, so a column lost on the way in or out shows up in a comparison.
// The bean and plan ids are plain texts; no test here stores such a bean or plan, and the insert
// accepts that.
RoastRecord full_roast() {
  RoastRecord r = bare_roast("r-full", 3);
  r.bean_id = "bean-1";
  r.plan_id = "plan-1";
  r.batch_g = 600;
  r.flavor = FlavorTarget{FlavorStyle::sweet, "焦糖"};
  Plan plan;
  plan.charge_temp = 205;
  plan.drop = {560, 205};
  r.plan = plan;
  r.device = "模拟烘焙机";
  r.samples = Value::parse(R"([{"t":0,"bt":200.1,"et":220,"power":70,"airflow":30}])");
  r.events = Value::parse(R"([{"kind":"charge","t":0,"bt":200.1,"et":220,"auto":true}])");
  r.controls = Value::parse(R"([{"t":0,"power":70,"airflow":30,"source":"plan"}])");
  r.summary = json::to_value(doubtful_summary());
  r.cupping = Value::parse(R"({"text":"甜","overall":86.5,"scores":{"body":7}})");
  r.calibration = Value::parse(R"({"state":"proposed","changes":[]})");
  r.outcome = Outcome{510, 70, 62.5, "ok"};
  // This doubt is one the current rules would not produce. It is stored as given, and reading
  // replaces it.
  r.source = Source{"artisan", "u-1", "a.alog", "/logs", "A", {"调整过"}, {"stale doubt"}};
  return r;
}

TEST_F(RoastStore, FullRecordReadsBackWithDoubtsOfTheCurrentRules) {
  const RoastRecord r = full_roast();
  insert(r);

  auto back = roasts::get_roast(db(), r.id);
  ASSERT_TRUE(back) << back.error().display();
  RoastRecord expected = r;
  // Doubts are worked out again on reading, from the summary and the import notes, so a change of
  // the rules reaches roasts stored long ago. Everything else must come back as it went in.
  expected.source->doubts = doubts::doubts(doubtful_summary(), r.source->notes);
  // If the rules found nothing to doubt, a reader that merely dropped the stored doubts would pass
  // the comparison below.
  ASSERT_FALSE(expected.source->doubts.empty());
  EXPECT_EQ(*back, expected);
}

// Lists, cupping and calibration are generic JSON and come out with sorted keys: the sample given
// as t, bt, et, power, airflow is stored starting with airflow. Flavor, outcome and source are
// typed and keep the order of their fields. Whole numbers in number fields are written as 510.0.
TEST_F(RoastStore, ColumnsHoldCompactTextTypedInFieldOrderGenericSorted) {
  insert(full_roast());
  const struct {
    std::string_view column;
    std::string_view text;
  } cases[] = {
      {"samples", R"([{"airflow":30,"bt":200.1,"et":220,"power":70,"t":0}])"},
      {"events", R"([{"auto":true,"bt":200.1,"et":220,"kind":"charge","t":0}])"},
      {"cupping", R"({"overall":86.5,"scores":{"body":7},"text":"甜"})"},
      {"calibration", R"({"changes":[],"state":"proposed"})"},
      {"flavor", R"({"style":"sweet","notes":"焦糖"})"},
      {"outcome", R"({"roasted_g":510.0,"color_whole":70.0,"color_ground":62.5,"notes":"ok"})"},
      {"source",
       R"({"kind":"artisan","uuid":"u-1","file":"a.alog","folder":"/logs","label":"A","notes":["调整过"],"doubts":["stale doubt"]})"},
      {"device", "模拟烘焙机"},
  };
  for (const auto& c : cases) EXPECT_EQ(column(c.column, "r-full"), std::optional<std::string>(c.text)) << c.column;
}

// A long roast's lists are written as text by the caller; stored so, the
// roast is the one its values would have made, column for column.
TEST_F(RoastStore, ListsGivenAsTextAreStoredAsTheirValues) {
  const RoastRecord r = full_roast();
  insert(r);
  // The copy's own lists are emptied, so whatever lands in those three columns can only come from
  // the texts passed beside it.
  RoastRecord texted = r;
  texted.id = "r-texted";
  texted.number = 4;
  texted.samples = Value::array();
  texted.events = Value::array();
  texted.controls = Value::array();
  const roasts::ListTexts lists{json::dump(r.samples), json::dump(r.events), json::dump(r.controls)};
  auto done = roasts::insert_roast(db(), texted, lists);
  ASSERT_TRUE(done) << done.error().display();

  // The id and the number are left out because they differ between the two rows on purpose.
  for (const char* name : {"bean_id", "plan_id", "created_at", "batch_g", "flavor", "plan", "device", "samples",
                           "events", "controls", "summary", "cupping", "calibration", "outcome", "source"}) {
    const std::string quoted = fmt::format("quote({})", name);  // the value and its type
    EXPECT_EQ(column(quoted, "r-texted"), column(quoted, r.id)) << name;
  }
  auto back = roasts::get_roast(db(), "r-texted");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->samples, r.samples);
  EXPECT_EQ(back->controls, r.controls);

  // A row of many megabytes is written through a small page cache; the
  // store's own cache size is back afterwards.
  const auto cache = [&] { return column("CAST((SELECT cache_size FROM pragma_cache_size()) AS TEXT)", r.id); };
  // Read through a subquery, since the helper selects from roasts; it therefore needs the row
  // r-full to exist.
  const auto cache_before = cache();
  // Elements with a trailing comma are added until the text passes 9 MiB; the last comma then
  // turns into the closing bracket, which makes it a valid list.
  std::string samples = "[";
  while (samples.size() < (std::size_t{9} << 20)) samples += R"({"airflow":30,"bt":200.1,"et":220,"power":70,"t":0},)";
  samples.back() = ']';
  texted.id = "r-long";
  texted.number = 5;
  done = roasts::insert_roast(db(), texted, roasts::ListTexts{samples, "[]", "[]"});
  ASSERT_TRUE(done) << done.error().display();
  // SQLite counts characters here and std::string counts bytes. The two agree because the text is
  // plain ASCII.
  EXPECT_EQ(column("CAST(length(samples) AS TEXT)", "r-long"), std::to_string(samples.size()));
  EXPECT_EQ(cache(), cache_before);
  // A negative cache size in SQLite is in KiB, so this is 128 MiB. Pinning the value also shows
  // that the comparison above was not between two empty readings.
  EXPECT_EQ(cache_before, "-131072");
}

// The reply of a roast is the text of its record, its lists written as they
// are stored instead of decoded and written again: for every roast our
// program stores, the same text to the byte.
TEST_F(RoastStore, TheReplyTextIsTheRecordsTextWithItsListsAsStored) {
  std::vector<std::string> ids;
  insert(full_roast());
  ids.push_back("r-full");
  insert(bare_roast("r-bare", 1));
  ids.push_back("r-bare");

  // Lists with every optional member, odd numbers and texts to escape.
  RoastRecord odd = full_roast();
  odd.id = "r-odd";
  odd.number = 7;
  // Negative zero, a tiny number, whole numbers, an explicit null, a member the other samples
  // lack, and text with quotes and a line break: the places where copying stored text and writing
  // it anew from values could differ.
  odd.samples = Value::parse(
      R"([{"t":-0.0,"bt":1e-7,"et":0,"ror":null,"power":100,"airflow":0.1,"drum":55.5,"dt":1,"it":2,"at":3},)"
      R"({"t":12345678.9,"bt":-40.25,"et":230,"ror":-12.35,"power":0,"airflow":100,"note":"风门 \"开\"\n"}])");
  // One event with an object as its kind and one written as an array. The lists are kept as
  // generic JSON, so their shape must not matter for the reply.
  odd.events = Value::parse(R"([{"kind":{"yellow":null},"t":1,"bt":2,"et":3},["drop",4,5,6,true]])");
  // Cupping is not one of the three lists; this covers quotes, a backslash and a control character
  // in a generic column.
  odd.cupping = Value::parse(R"({"text":"引号\"和\\反斜杠\u0001","overall":null,"liked":["甜",true]})");
  insert(odd);
  ids.push_back("r-odd");

  // An imported roast, whose lists the import writes as text.
  std::vector<Sample> samples;
  // The rate of rise is missing up to i = 60 and the drum speed on even samples, so the text has
  // optional members both present and absent.
  for (int i = 0; i < 300; ++i)
    samples.push_back(Sample{i * 1.0, 100 + i * 0.3, 230, i > 60 ? std::optional<double>(8.25 - i / 100.0) : std::nullopt,
                             60, 30, i % 2 ? std::optional<double>(50) : std::nullopt});
  const std::vector<RoastEvent> events{{EventKind::charge, 0, 100, 230, true}, {EventKind::drop, 299, 190, 230, false}};
  const std::vector<ControlChange> controls{{0, 60, 30, std::nullopt, "artisan"}, {120, 70, 40, 50, "artisan"}};
  RoastRecord imported = bare_roast("r-imported", 8);
  imported.source = Source{"artisan", std::nullopt, "b.alog", "/logs", "B", {}, {}};
  // These texts come from the typed samples, events and controls, not from dumping JSON values, so
  // this covers a second writer whose output must match the reader's.
  auto done = roasts::insert_roast(
      db(), imported,
      roasts::ListTexts{session::stored_text(samples), session::stored_text(events), session::stored_text(controls)});
  ASSERT_TRUE(done) << done.error().display();
  ids.push_back("r-imported");

  for (const auto& id : ids) {
    auto record = roasts::get_roast(db(), id);
    ASSERT_TRUE(record) << id << ": " << record.error().display();
    auto text = roasts::get_roast_text(db(), id);
    ASSERT_TRUE(text) << id << ": " << text.error().display();
    // Compared as text and not as values, because a changed key order or number format would
    // otherwise go unseen.
    EXPECT_EQ(text->text, json::to_text(*record)) << id;
  }
  // The samples were given starting with t; starting with airflow and at shows the sorted form in
  // which they are stored.
  EXPECT_NE(roasts::get_roast_text(db(), "r-odd")->text.find(R"(,"samples":[{"airflow":0.1,"at":3,)"),
            std::string::npos);
  EXPECT_EQ(roasts::get_roast_text(db(), "nope").error().display(), "找不到炉次");
}

TEST_F(RoastStore, AbsentFieldsAreNullInTheTableAndInTheReply) {
  insert(bare_roast("r-bare", 1));
  // typeof tells a real SQL NULL from the text "null", which a JSON writer could have stored
  // instead.
  for (const char* name : {"bean_id", "plan_id", "batch_g", "flavor", "plan", "device", "cupping", "calibration",
                           "outcome", "source"})
    EXPECT_EQ(column(fmt::format("typeof({})", name), "r-bare"), "null") << name;

  auto back = roasts::get_roast(db(), "r-bare");
  ASSERT_TRUE(back) << back.error().display();
  // The reply names each field even when it has no value. Missing lists become [] and a missing
  // summary {}, while the other fields become null.
  EXPECT_EQ(json::to_text(*back),
            R"({"id":"r-bare","number":1,"bean_id":null,"plan_id":null,"created_at":"2025-01-31T08:15:00Z",)"
            R"("batch_g":null,"flavor":null,"plan":null,"device":null,"samples":[],"events":[],"controls":[],)"
            R"("summary":{},"cupping":null,"calibration":null,"outcome":null,"source":null})");
}

// There is no partial result: one bad column refuses the roast. A value of the wrong SQL type
// gives a Db error, and text that is not the expected JSON gives a Json error.
TEST_F(RoastStore, OneUnreadableColumnMakesTheWholeRoastUnreadable) {
  // The less obvious values: 1e999 is too large for a double, the hex and replace expression
  // builds 71 opening brackets with a single closing one, char(55296) is half of a surrogate pair,
  // and "Sweet" fails because the style is matched with its case.
  const struct {
    std::string_view column;
    std::string_view value;  // SQL literal
    AppError::Kind kind;
  } cases[] = {
      {"plan", R"('{"charge_temp":"hot"}')", AppError::Kind::Json},
      {"flavor", R"('{"style":"Sweet"}')", AppError::Kind::Json},
      {"source", R"('{"kind":1}')", AppError::Kind::Json},
      {"outcome", "'not json'", AppError::Kind::Json},
      {"summary", "'['", AppError::Kind::Json},
      {"samples", "'[1,]'", AppError::Kind::Json},
      {"cupping", "'{'", AppError::Kind::Json},
      {"number", "'seven'", AppError::Kind::Db},
      {"batch_g", "'heavy'", AppError::Kind::Db},
      {"samples", "x'5b5d'", AppError::Kind::Db},
      {"samples", "'[{\"t\":1e999}]'", AppError::Kind::Json},
      {"events", "'[' || replace(hex(zeroblob(70)), '00', '[') || ']'", AppError::Kind::Json},
      {"controls", "'[] []'", AppError::Kind::Json},
      {"controls", "'[\"' || char(55296) || '\"]'", AppError::Kind::Json},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh full row, so the damaged column is the only thing wrong with
    // it.
    exec("DELETE FROM roasts");
    insert(full_roast());
    // Written by direct SQL because the store's own functions would not produce such values.
    // SQLite keeps a text like 'seven' even in a number column when it cannot be converted.
    exec(fmt::format("UPDATE roasts SET {}={} WHERE id='r-full'", c.column, c.value));
    auto back = roasts::get_roast(db(), "r-full");
    ASSERT_FALSE(back) << c.column << "=" << c.value;
    EXPECT_EQ(back.error().kind(), c.kind) << c.column << "=" << c.value << ": " << back.error().display();
    // The reply that passes the lists on refuses the roast in the same words.
    auto text = roasts::get_roast_text(db(), "r-full");
    ASSERT_FALSE(text) << c.column << "=" << c.value;
    EXPECT_EQ(text.error().display(), back.error().display()) << c.column << "=" << c.value;
  }
}

TEST_F(RoastStore, AnUnknownIdIsNotFoundForReadsAndSetters) {
  insert(full_roast());
  // A snapshot of the one real roast, to show at the end that the setters aimed at an unknown id
  // did not change its cupping or outcome.
  const std::string before = *column("cupping", "r-full") + *column("outcome", "r-full");

  std::vector<AppError> errors;
  // Generic because the calls return different result types. A failed ASSERT leaves the lambda
  // alone, so the remaining calls are still tried.
  auto keep = [&](const auto& result) {
    ASSERT_FALSE(result);
    errors.push_back(result.error());
  };
  keep(roasts::get_roast(db(), "nope"));
  keep(roasts::set_cupping(db(), "nope", Value::parse(R"({"overall":90})")));
  keep(roasts::set_outcome(db(), "nope", Outcome{}));
  keep(roasts::set_roast_calibration(db(), "nope", Value::parse(R"({"state":"adopted"})")));
  for (const auto& e : errors) EXPECT_EQ(e.display(), "找不到炉次");
  EXPECT_EQ(*column("cupping", "r-full") + *column("outcome", "r-full"), before);
}

// The next number is the highest one plus 1, not the count plus 1: after 1, 2 and 7 comes 8. An
// empty table starts at 1.
TEST_F(RoastStore, NextNumberCountsOverAllRoastsAndKeepsGaps) {
  auto next = [&] {
    auto n = roasts::next_roast_number(db());
    EXPECT_TRUE(n) << n.error().display();
    return *n;
  };
  EXPECT_EQ(next(), 1);
  for (std::int64_t n : {1, 2, 7}) {
    RoastRecord r = bare_roast(fmt::format("r{}", n), n);
    // Number 7 belongs to another bean, which shows that the numbering runs across beans.
    r.bean_id = n == 7 ? "other-bean" : "bean";
    insert(r);
  }
  EXPECT_EQ(next(), 8);
  insert(bare_roast("r8", 8));
  // Deleting the highest number frees it again, so 8 is handed out a second time. Numbers are not
  // unique over time; the id is.
  exec("DELETE FROM roasts WHERE id='r8'");
  EXPECT_EQ(next(), 8);
}

// The second call leaves out members the first one set, and these must be gone afterwards: nothing
// is merged with the old value.
TEST_F(RoastStore, SettersReplaceTheWholeValue) {
  insert(bare_roast("r1", 1));
  ASSERT_TRUE(roasts::set_outcome(db(), "r1", Outcome{510, std::nullopt, 60, "first"}));
  ASSERT_TRUE(roasts::set_outcome(db(), "r1", Outcome{std::nullopt, std::nullopt, std::nullopt, "second"}));
  ASSERT_TRUE(roasts::set_cupping(db(), "r1", Value::parse(R"({"text":"a","overall":80})")));
  ASSERT_TRUE(roasts::set_cupping(db(), "r1", Value::parse(R"({"scores":{"z":1,"a":2}})")));
  ASSERT_TRUE(roasts::set_roast_calibration(db(), "r1", Value::parse(R"({"state":"proposed","notes":"x"})")));
  ASSERT_TRUE(roasts::set_roast_calibration(db(), "r1", Value::parse(R"({"state":"adopted"})")));

  // The typed outcome writes its unset members as null, while the generic cupping and calibration
  // hold just the members they were given.
  EXPECT_EQ(column("outcome", "r1"), R"({"roasted_g":null,"color_whole":null,"color_ground":null,"notes":"second"})");
  EXPECT_EQ(column("cupping", "r1"), R"({"scores":{"a":2,"z":1}})");
  EXPECT_EQ(column("calibration", "r1"), R"({"state":"adopted"})");
}

TEST_F(RoastStore, FailedWritesStoreNothingAndKeepOldValues) {
  insert(full_roast());

  // An id that exists already.
  RoastRecord twin = bare_roast("r-full", 9);
  auto dup = roasts::insert_roast(db(), twin);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(count(), 1);
  // The second record has no device, so a value here proves that the existing row was neither
  // replaced nor updated.
  EXPECT_EQ(column("device", "r-full"), "模拟烘焙机");

  // A value that cannot be written as JSON (text that is not UTF-8).
  RoastRecord broken = bare_roast("r-broken", 2);
  Value note = Value::object();
  // These two bytes cannot occur in UTF-8, so the list cannot be dumped as JSON. The roast is
  // refused as a whole and the count stays at 1.
  note["note"] = std::string("\xff\xfe");
  broken.samples.push_back(note);
  auto bad = roasts::insert_roast(db(), broken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Json);
  EXPECT_EQ(count(), 1);

  // From here on, inserts and updates on roasts fail. The two cases above had to come first, since
  // their errors would otherwise be hidden behind this one.
  refuse_writes();
  auto refused = roasts::insert_roast(db(), bare_roast("r-new", 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "数据库错误：store refused");
  EXPECT_EQ(count(), 1);

  const auto cupping = column("cupping", "r-full");
  auto set = roasts::set_cupping(db(), "r-full", Value::parse(R"({"overall":1})"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), "数据库错误：store refused");
  // Reading still works under the triggers, so the old value can be compared directly.
  EXPECT_EQ(column("cupping", "r-full"), cupping);

  auto fill = roasts::fill_drum(db(), "r-full", 5);
  ASSERT_FALSE(fill);
  EXPECT_EQ(fill.error().kind(), AppError::Kind::Db);
}

// A speed anywhere in the controls or samples, even 0, stops the fill and leaves both lists as
// they are; null counts as no speed. The result tells whether anything was filled, so an empty
// list of samples gives false and the controls stay untouched too.
TEST_F(RoastStore, FillDrumGivesASpeedOnlyToRoastsWithoutOne) {
  const double inf = std::numeric_limits<double>::infinity();
  // The texts after the call have sorted keys, as the store writes them. Controls that are not a
  // list do not stop the samples from being filled, elements that are not objects stay as they
  // are, and infinity ends up as null because JSON has no such number.
  const struct {
    std::string_view name;
    std::string_view samples, controls;
    double drum;
    bool filled;
    std::string_view samples_after, controls_after;
  } cases[] = {
      {"a control change has its own speed", R"([{"bt":150,"t":0}])", R"([{"drum":7.5,"t":0}])", 5, false,
       R"([{"bt":150,"t":0}])", R"([{"drum":7.5,"t":0}])"},
      {"a sample has its own speed", R"([{"t":0},{"drum":0,"t":2}])", "[]", 5, false,
       R"([{"t":0},{"drum":0,"t":2}])", "[]"},
      {"samples with drum null", R"([{"drum":null,"t":0},{"drum":null,"t":2}])", R"([{"t":0}])", 5, true,
       R"([{"drum":5.0,"t":0},{"drum":5.0,"t":2}])", R"([{"drum":5.0,"t":0}])"},
      {"no samples", "[]", R"([{"t":0}])", 5, false, "[]", R"([{"t":0}])"},
      {"samples not a list", R"({"t":0})", R"([{"t":0}])", 5, false, R"({"t":0})", R"([{"t":0}])"},
      {"controls not a list", R"([{"t":0}])", R"({"t":0})", 5, true, R"([{"drum":5.0,"t":0}])", R"({"t":0})"},
      {"elements that are not objects", R"([1,{"t":0}])", R"(["x"])", 4.5, true, R"([1,{"drum":4.5,"t":0}])",
       R"(["x"])"},
      {"a speed that is not finite", R"([{"t":0}])", R"([{"t":0}])", inf, true, R"([{"drum":null,"t":0}])",
       R"([{"drum":null,"t":0}])"},
  };
  for (const auto& c : cases) {
    // The same id is used for each case, so the row of the case before has to go first.
    exec("DELETE FROM roasts");
    RoastRecord r = bare_roast("r1", 1);
    r.samples = Value::parse(c.samples);
    r.controls = Value::parse(c.controls);
    insert(r);
    auto filled = roasts::fill_drum(db(), "r1", c.drum);
    ASSERT_TRUE(filled) << c.name << ": " << filled.error().display();
    EXPECT_EQ(*filled, c.filled) << c.name;
    EXPECT_EQ(column("samples", "r1"), std::optional<std::string>(c.samples_after)) << c.name;
    EXPECT_EQ(column("controls", "r1"), std::optional<std::string>(c.controls_after)) << c.name;
  }
  // Speeds written as null count as none, so a second call fills again.
  auto again = roasts::fill_drum(db(), "r1", inf);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);

  // An unknown id is an error and not a plain false, so a caller can tell it from a roast that
  // needed no filling.
  auto missing = roasts::fill_drum(db(), "nope", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Db);
}

}  // namespace
}  // namespace zuvod
