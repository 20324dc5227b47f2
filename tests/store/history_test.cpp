/*
 * Exercises the readings of the stored roast history: the list of rows, the same list as JSON
 * reply text, the rows paired with their parsed summaries, and the recent notes. Most tests insert
 * roasts through the store, overwrite a column with raw SQL where a broken value is wanted, then
 * compare the rows read back with hand-written values or with what the codec makes of the same
 * text. Tests that go through several cases in one database empty the roasts table before each,
 * because they reuse the same ids. The long test reads 700 roasts and requires the three list
 * readings to agree on content and order, first intact and then with two damaged rows.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/store/columns.h"
#include "app/store/db.h"
#include "app/store/roast_records.h"
#include "core/doubts.h"
#include "core/summary.h"
#include "app/store_fixture.h"
#include "app/store/history.h"
#include "app/store/roasts.h"

namespace zuvod {
namespace {

using json::Value;

// The helpers put beans and plans in with plain SQL, so a test can have a roast refer to a row
// that was never made, and roasts through the store's own insert.
class History : public store_testing::StoreTest {
 protected:
  // ASSERT leaves only this helper when the insert fails. The test is marked failed but carries
  // on, so later checks may fail as a consequence.
  void insert(const RoastRecord& r) {
    auto done = roasts::insert_roast(db(), r);
    ASSERT_TRUE(done) << done.error().display();
  }

  // The name goes unescaped into both the SQL text and the JSON of the info column, so it must
  // hold no quotes or backslashes. The doubled braces are fmt's escape for the single braces of
  // the JSON.
  void bean(std::string_view id, std::string_view name, bool archived = false) {
    exec(fmt::format("INSERT INTO beans(id,name,info,created_at,updated_at,archived) "
                     "VALUES('{}','{}','{{\"name\":\"{}\"}}','2025-01-01T00:00:00Z','2025-01-01T00:00:00Z',{})",
                     id, name, name, archived ? 1 : 0));
  }

  // Only the id, bean and version vary. The history takes nothing but the version from a plan
  // here, so the flavor, batch and both plan texts are fixed fillers.
  void plan(std::string_view id, std::string_view bean_id, int version) {
    exec(fmt::format("INSERT INTO plans(id,bean_id,version,created_at,flavor,batch_g,base_plan,plan) "
                     "VALUES('{}','{}',{},'2025-01-01T00:00:00Z','{{\"style\":\"sweet\"}}',500,'{{}}','{{}}')",
                     id, bean_id, version));
  }

  // A failed read is reported with EXPECT and turned into an empty list, since ASSERT cannot be
  // used in a function that returns a value. The default limit lies far above the number of roasts
  // any test here inserts, so it cuts nothing off.
  std::vector<RoastRow> list(std::optional<std::string> bean_id = std::nullopt, std::int64_t limit = 5000) {
    auto rows = history::list_roasts(db(), bean_id, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<RoastRow>{};
  }

  // Falls back to a default row when the list is empty, so front() is not called on an empty
  // vector. The size check has already failed the test by then.
  RoastRow only_row() {
    auto rows = list();
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? RoastRow{} : rows.front();
  }
};

// Roasts made without a time share the same created_at, so their order in a list is settled by
// number alone.
RoastRecord roast(std::string id, std::int64_t number, std::string created_at = "2025-02-01T10:00:00Z") {
  RoastRecord r;
  r.id = std::move(id);
  r.number = number;
  r.created_at = std::move(created_at);
  r.summary = Value::parse(R"({"total_time":600})");
  return r;
}

// Reduces rows to their ids in list order, so one comparison checks which rows came back, how
// many, and in what sequence.
std::vector<std::string> ids(const std::vector<RoastRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// The two roasts of 2025-02-01T08:00:00Z tie on time, and number 3 comes before number 2. With a
// limit of 2 the cut falls between them: "new" and "same-high" stay, "same-low" goes. No beans are
// inserted, so the filter has to work on the bean id kept with the roast, and an id that no roast
// has gives an empty list rather than an error.
TEST_F(History, NewestFirstThenHigherNumberPerBeanOrAllWithinTheLimit) {
  const struct {
    const char* id;
    std::int64_t number;
    const char* created_at;
    const char* bean;
  } roasts[] = {
      {"old", 1, "2025-01-01T08:00:00Z", "b1"},
      {"same-low", 2, "2025-02-01T08:00:00Z", "b2"},
      {"same-high", 3, "2025-02-01T08:00:00Z", "b1"},
      {"new", 4, "2025-03-01T08:00:00Z", nullptr},
  };
  for (const auto& x : roasts) {
    RoastRecord r = roast(x.id, x.number, x.created_at);
    // A null bean leaves bean_id unset. Such a roast is in the full list but in no bean's own
    // list.
    if (x.bean) r.bean_id = x.bean;
    insert(r);
  }
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(list()), (Ids{"new", "same-high", "same-low", "old"}));
  EXPECT_EQ(ids(list(std::nullopt, 2)), (Ids{"new", "same-high"}));
  EXPECT_EQ(ids(list("b1")), (Ids{"same-high", "old"}));
  EXPECT_EQ(ids(list("no-such-bean")), Ids{});
}

// An archived bean still gives its name, because its row exists. Roast r3 refers to a bean and a
// plan that were never inserted: it is listed all the same, keeps its bean_id, and has neither
// name nor version. A lookup that required a matching bean would drop r3 and r4 from the list.
TEST_F(History, BeanNameAndPlanVersionComeFromRowsThatStillExist) {
  bean("kept", "耶加雪菲");
  bean("archived", "曼特宁", true);
  plan("p-kept", "kept", 3);
  const struct {
    const char* id;
    const char* bean;
    const char* plan;
    std::optional<std::string> bean_name;
    std::optional<std::int64_t> version;
  } cases[] = {
      {"r1", "kept", "p-kept", "耶加雪菲", 3},
      {"r2", "archived", nullptr, "曼特宁", std::nullopt},
      {"r3", "deleted", "p-deleted", std::nullopt, std::nullopt},
      {"r4", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  std::int64_t n = 0;
  // The number rises with each case, which keeps the roasts distinct although they share a
  // created_at.
  for (const auto& c : cases) {
    RoastRecord r = roast(c.id, ++n);
    if (c.bean) r.bean_id = c.bean;
    if (c.plan) r.plan_id = c.plan;
    insert(r);
  }
  // Rows arrive with the highest number first, the reverse of the case table, so each is matched
  // to its case by id and not by position.
  for (const auto& row : list()) {
    for (const auto& c : cases) {
      if (row.id != c.id) continue;
      EXPECT_EQ(row.bean_name, c.bean_name) << c.id;
      EXPECT_EQ(row.plan_version, c.version) << c.id;
      EXPECT_EQ(row.bean_id, c.bean ? std::optional<std::string>(c.bean) : std::nullopt) << c.id;
    }
  }
}

// An unusable value gives an empty figure, not an error. The score needs a cupping object whose
// "overall" is a number, so the text "86" and the array [86] give none, while has_cupping stays
// true for both. The loss is (batch - roasted) / batch in percent to one decimal: 510 g from 600 g
// gives 15.0, and 431.3 g from 500 g gives 13.74, shown as 13.7. It is empty without a batch, for
// a roasted weight of 0, and when the roasted weight exceeds the batch; equal weights give 0.0.
TEST_F(History, FiguresFromCuppingCalibrationAndOutcome) {
  const struct {
    const char* name;
    std::optional<std::string> cupping, calibration;
    std::optional<Outcome> outcome;
    std::optional<double> batch_g;
    std::optional<double> score;
    std::optional<std::string> state;
    std::optional<double> loss, color;
  } cases[] = {
      {"overall a decimal", R"({"overall":86.5})", std::nullopt, std::nullopt, 600, 86.5, {}, {}, {}},
      {"overall an integer", R"({"overall":90})", std::nullopt, std::nullopt, 600, 90.0, {}, {}, {}},
      {"overall null", R"({"overall":null})", std::nullopt, std::nullopt, 600, {}, {}, {}, {}},
      {"overall missing", R"({"text":"x"})", std::nullopt, std::nullopt, 600, {}, {}, {}, {}},
      {"overall a text", R"({"overall":"86"})", std::nullopt, std::nullopt, 600, {}, {}, {}, {}},
      {"cupping not an object", "[86]", std::nullopt, std::nullopt, 600, {}, {}, {}, {}},
      {"adopted", std::nullopt, R"({"state":"adopted"})", std::nullopt, 600, {}, "adopted", {}, {}},
      {"state not a text", std::nullopt, R"({"state":1})", std::nullopt, 600, {}, {}, {}, {}},
      {"calibration not an object", std::nullopt, R"(["proposed"])", std::nullopt, 600, {}, {}, {}, {}},
      {"usual loss", std::nullopt, std::nullopt, Outcome{510, std::nullopt, 61.5, ""}, 600, {}, {}, 15.0, 61.5},
      {"loss to one decimal", std::nullopt, std::nullopt, Outcome{431.3, std::nullopt, std::nullopt, ""}, 500, {}, {},
       13.7, {}},
      {"no roasted weight", std::nullopt, std::nullopt, Outcome{0, std::nullopt, std::nullopt, ""}, 600, {}, {}, {},
       {}},
      {"roasted heavier", std::nullopt, std::nullopt, Outcome{601, std::nullopt, std::nullopt, ""}, 600, {}, {}, {},
       {}},
      {"roasted equals green", std::nullopt, std::nullopt, Outcome{600, std::nullopt, std::nullopt, ""}, 600, {}, {},
       0.0, {}},
      {"no batch", std::nullopt, std::nullopt, Outcome{510, std::nullopt, 60, ""}, std::nullopt, {}, {}, {}, 60.0},
  };
  for (const auto& c : cases) {
    // The id r1 is used again for each case and only_row() expects exactly one row, so the
    // previous roast has to go first.
    exec("DELETE FROM roasts");
    RoastRecord r = roast("r1", 1);
    if (c.cupping) r.cupping = Value::parse(*c.cupping);
    if (c.calibration) r.calibration = Value::parse(*c.calibration);
    r.outcome = c.outcome;
    r.batch_g = c.batch_g;
    insert(r);
    const RoastRow row = only_row();
    // has_cupping follows the presence of the column's value, not whether a score could be taken
    // from it.
    EXPECT_EQ(row.has_cupping, c.cupping.has_value()) << c.name;
    EXPECT_EQ(row.score, c.score) << c.name;
    EXPECT_EQ(row.calibration_state, c.state) << c.name;
    EXPECT_EQ(row.weight_loss_pct, c.loss) << c.name;
    EXPECT_EQ(row.color_ground, c.color) << c.name;
  }
}

// Pins the exact text: key order, nulls written out instead of left away, and doubles with a
// decimal point, so 600 becomes 600.0. A cupping whose overall is null gives has_cupping true
// beside a null score. The samples stored with the roast do not appear, and neither do keys for
// adjusted or doubts on this live roast.
TEST_F(History, LiveRoastRowJson) {
  RoastRecord r = roast("r1", 7);
  r.bean_id = "b";
  r.batch_g = 600;
  r.flavor = FlavorTarget{FlavorStyle::bright, ""};
  r.cupping = Value::parse(R"({"overall":null})");
  r.outcome = Outcome{510, std::nullopt, std::nullopt, ""};
  r.samples = Value::parse(R"([{"t":0}])");
  insert(r);
  EXPECT_EQ(json::to_text(only_row()),
            R"({"id":"r1","number":7,"bean_id":"b","bean_name":null,"created_at":"2025-02-01T10:00:00Z",)"
            R"("batch_g":600.0,"flavor":{"style":"bright","notes":""},"plan_version":null,"summary":{"total_time":600},)"
            R"("has_cupping":true,"calibration_state":null,"score":null,"label":null,"folder":null,"imported":false,)"
            R"("weight_loss_pct":15.0,"color_ground":null})");
}

// The doubts stored with the source are not shown. They are worked out again from the summary and
// the import notes, so "stale doubt" must be gone from the row.
TEST_F(History, ImportedRoastShowsItsSourceWithDoubtsOfTheCurrentRules) {
  Summary summary;
  summary.total_time = 2000;  // longer than one roast can be
  const std::vector<std::string> notes{"有事件标在入豆之前或出豆之后，已忽略", "补了温度"};
  RoastRecord r = roast("r1", 1);
  r.summary = json::to_value(summary);
  r.source = Source{"artisan", std::nullopt, "a.alog", "/logs", "", notes, {"stale doubt"}};
  insert(r);

  const RoastRow row = only_row();
  EXPECT_TRUE(row.imported);
  // The source's label is an empty string, which the row reports as no label at all, while the
  // non-empty folder is passed on unchanged.
  EXPECT_EQ(row.label, std::nullopt);
  EXPECT_EQ(row.folder, "/logs");
  EXPECT_EQ(row.adjusted, notes);
  const auto now = doubts::doubts(summary, notes);
  // Fixing the count at two keeps the next comparison from passing merely because both lists are
  // empty.
  EXPECT_EQ(now.size(), 2u);
  EXPECT_EQ(row.doubts, now);
}

// A roast whose columns do not read (a restored file can hold anything)
// is listed with its plain columns and a doubt naming the failure; every
// other roast reads as before, in every reading of the history.
TEST_F(History, OneUnreadableRowIsListedAsDamagedAndHidesNothingElse) {
  // Deep enough to hit the parser's nesting limit, which has its own message, unlike the summary
  // that is merely cut short.
  const std::string deep(100'000, '[');
  // Each value is SQL, not bare text, and brings its own quotes, CAST or blob literal. The
  // expected failures fall into two groups: text that was fetched but could not be decoded, and a
  // value whose SQL type does not fit the column, which is reported as a database error.
  const struct {
    const char* what;
    const char* column;
    std::string value;  // SQL
    std::string failure;  // a part of the doubt's text
  } cases[] = {
      {"source not JSON", "source", "'not json'", "数据格式错误"},
      {"outcome of the wrong type", "outcome", R"('{"roasted_g":"heavy"}')", "数据格式错误"},
      {"summary cut short", "summary", "'{'", "数据格式错误"},
      {"summary nested too deeply", "summary", "'" + deep + "'", "nested too deeply"},
      {"summary with bad UTF-8", "summary", R"(CAST(X'7B2274223A22FF227D' AS TEXT))", "数据格式错误"},
      {"cupping", "cupping", "'['", "数据格式错误"},
      {"calibration", "calibration", "'}'", "数据格式错误"},
      {"flavor", "flavor", R"('{"notes":"x"}')", "数据格式错误"},
      {"created_at with bad UTF-8", "created_at", "CAST(X'323032352D30322D3031FE' AS TEXT)", "invalid UTF-8"},
      {"batch_g a text", "batch_g", "'heavy'", "数据库错误"},
      {"summary a blob", "summary", "X'00'", "数据库错误"},
  };
  bean("b1", "耶加雪菲");
  bean("b2", "花魁");
  for (const auto& c : cases) {
    exec("DELETE FROM roasts");
    // The intact neighbour carries an outcome and a summary with a drop, so that a fault spilling
    // over from the damaged row would show in its figures. 425 g from 500 g gives the loss of 15.0
    // checked below.
    RoastRecord good = roast("good", 1);
    good.bean_id = "b2";
    good.outcome = Outcome{425, 70, 65, "匀"};
    good.batch_g = 500;
    Summary figures;
    figures.drop = Point{600, 210};
    good.summary = json::to_value(figures);
    insert(good);
    // The later time puts the damaged roast first. The case that replaces created_at has to keep
    // it sorting ahead of the good one, or the order check fails.
    RoastRecord bad = roast("bad", 2, "2025-02-02T10:00:00Z");
    bad.bean_id = "b1";
    bad.batch_g = 480;
    bad.cupping = Value::parse(R"({"overall":85})");
    insert(bad);
    // Raw SQL is needed because a RoastRecord holds parsed values and so cannot carry most of
    // these broken ones.
    exec(fmt::format("UPDATE roasts SET {}={} WHERE id='bad'", c.column, c.value));

    const std::vector<RoastRow> rows = list();
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"bad", "good"})) << c.what;
    const RoastRow& damaged = rows[0];
    ASSERT_EQ(damaged.doubts.size(), 1u) << c.what;
    // Looks for a part of the message only, since the rest of the doubt can vary with the parser's
    // detail.
    EXPECT_NE(damaged.doubts[0].find(c.failure), std::string::npos) << c.what << ": " << damaged.doubts[0];
    EXPECT_EQ(damaged.number, 2) << c.what;
    EXPECT_EQ(damaged.bean_id, "b1") << c.what;
    EXPECT_EQ(damaged.bean_name, "耶加雪菲") << c.what;
    // An unreadable summary must not reach the reply as it stands, or the JSON around it would
    // break. The row falls back to an empty object whichever column is at fault.
    EXPECT_EQ(damaged.summary.text, "{}") << c.what;
    // The score is dropped although the cupping of 85 is intact in most of the cases: a damaged
    // row gives no figures, not a partial set.
    EXPECT_EQ(damaged.score, std::nullopt) << c.what;
    // A column of another type leaves the columns after it unread.
    if (c.failure != "数据库错误") {
      EXPECT_TRUE(damaged.has_cupping) << c.what;
    }
    EXPECT_EQ(rows[1].weight_loss_pct, 15.0) << c.what;
    EXPECT_TRUE(rows[1].doubts.empty()) << c.what;
    // Filtering by bean must neither lose the damaged row nor turn its fault into a failure of the
    // whole call.
    EXPECT_EQ(ids(list("b1")), std::vector<std::string>{"bad"}) << c.what;

    // The reply text is valid JSON and says what the rows say.
    auto text = history::list_roasts_text(db(), std::nullopt, 5000);
    ASSERT_TRUE(text) << c.what << ": " << text.error().display();
    EXPECT_EQ(text->text, json::to_text(rows)) << c.what;
    EXPECT_TRUE(json::parse(text->text)) << c.what;

    // The statistics' reading: the damaged row with the default summary.
    std::vector<std::pair<std::string, bool>> seen;
    // The callback still runs for the damaged row, with a summary that has no drop. Code that
    // gathers figures there has to cope with absent values.
    ASSERT_TRUE(history::each_roast_with_figures(db(), std::nullopt, 5000, [&](const RoastRow& row, const Summary& s) {
      seen.emplace_back(row.id, s.drop.has_value());
    })) << c.what;
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"bad", false}, {"good", true}})) << c.what;
  }
}

// The outcome, flavour, source and cupping columns are read straight from the text
// where that is sure; whatever the text, the row must hold what the codec
// reads, or be listed as damaged with the codec's words.
TEST_F(History, SmallColumnsReadAsTheCodecReadsThem) {
  // The texts mix usual forms with those where a shortcut could differ from the codec: repeated
  // keys, unknown keys, arrays in place of objects, negative zero, numbers too large for their
  // type, nulls and cut-off text. No expected result is written down, because the codec run on the
  // same text supplies it.
  const struct {
    const char* column;
    std::vector<std::string> texts;
  } cases[] = {
      {"outcome",
       {R"({"roasted_g":425.5,"color_whole":72,"color_ground":null,"notes":"匀"})", R"({"roasted_g":425})",
        R"({})", R"({"roasted_g":-0.0})", R"({"roasted_g":-0})", R"({"roasted_g":18446744073709551615})",
        R"({"roasted_g":1,"roasted_g":2})", R"({"roasted_g":1,"extra":[1,{"a":null}]})", R"([425,72,65,"n"])",
        R"({"roasted_g":"heavy"})", R"({"notes":7})", R"({"roasted_g":1e400})", R"(null)", R"({)"}},
      {"flavor",
       {R"({"style":"sweet","notes":"焦糖"})", R"({"style":"bright"})", R"({"notes":"x"})",
        R"({"style":"sour"})", R"({"style":{"balanced":null}})", R"(["sweet","n"])",
        R"({"style":"sweet","style":"bright"})", R"({"style":"sweet","notes":1})", R"("sweet")", R"([)"}},
      {"source",
       {R"({"kind":"artisan","uuid":"u-1","file":"a.alog","folder":"logs/0","label":"导入"})",
        R"({"kind":"artisan","uuid":null,"notes":["补了温度","x"]})", R"({})", R"({"label":"","folder":""})",
        R"({"label":"a","label":"b"})", R"({"doubts":["旧的"],"label":"x"})", R"({"kind":"x","extra":[1]})",
        R"(["artisan","u","f.alog","d","l",["n"]])", R"({"notes":["a",1]})", R"({"notes":"a"})",
        R"({"uuid":5})", R"({"kind":null})", R"(null)", R"({"kind":)"}},
      {"cupping",
       {R"({"overall":84.5,"text":"甜"})", R"({"overall":84})", R"({"overall":"84"})", R"({"overall":null})",
        R"({"overall":-0.0})", R"({"overall":1,"overall":2})", R"({"text":"x"})", R"([84])", R"(84)",
        R"({"overall":123456789012345678901234567890})", R"({"overall":})"}},
  };
  for (const auto& c : cases) {
    for (const auto& text : c.texts) {
      exec("DELETE FROM roasts");
      RoastRecord r = roast("r1", 1);
      // The loss needs a batch weight; without one it would be empty for every outcome text and
      // the comparison would prove nothing.
      r.batch_g = 500;
      insert(r);
      // The text is set between single quotes as it stands, so a text added to the table must not
      // contain one.
      exec(fmt::format("UPDATE roasts SET {}='{}' WHERE id='r1'", c.column, text));
      auto rows = history::list_roasts(db(), std::nullopt, 5000);
      const std::string column = c.column;
      const std::optional<std::string> stored = text;
      // Both read, or the row is damaged with the codec's words; true when there is a row to compare.
      const auto both_read = [&](const auto& listed, const auto& codec) {
        EXPECT_TRUE(listed) << text;
        if (!listed || listed->size() != 1) return false;
        const std::vector<std::string> doubts = listed->at(0).doubts;
        // When the codec refuses the text, the row must carry exactly one doubt, worded from that
        // same error. There are no figures to compare after that, so the caller goes on to the
        // next text.
        if (!codec) {
          EXPECT_EQ(doubts, std::vector<std::string>{history::damage_doubt(codec.error())}) << text;
          return false;
        }
        // A source marks the roast as imported, and imported roasts get doubts from the current
        // rules. An empty list can therefore be required only for the other columns.
        if (column != "source") {
          EXPECT_TRUE(doubts.empty()) << text;
        }
        return true;
      };
      if (column == "outcome") {
        auto codec = db::read_optional<Outcome>(stored);
        if (!both_read(rows, codec)) continue;
        // With the batch of 500, a roasted weight of 425.5 gives 14.9. Calling the store's own
        // function here leaves the reading of the weight as the thing under test.
        EXPECT_EQ(rows->at(0).weight_loss_pct, roasts::weight_loss_pct(500, (*codec)->roasted_g)) << text;
        EXPECT_EQ(rows->at(0).color_ground, (*codec)->color_ground) << text;
      } else if (column == "source") {
        auto codec = db::read_optional<Source>(stored);
        if (!both_read(rows, codec)) continue;
        const Source& source = **codec;
        const RoastRow& row = rows->at(0);
        EXPECT_TRUE(row.imported) << text;
        // Empty label and folder texts count as absent, the same as when the key is missing.
        EXPECT_EQ(row.label, source.label.empty() ? std::nullopt : std::optional(source.label)) << text;
        EXPECT_EQ(row.folder, source.folder.empty() ? std::nullopt : std::optional(source.folder)) << text;
        EXPECT_EQ(row.adjusted, source.notes) << text;
      } else if (column == "flavor") {
        auto codec = db::read_optional<FlavorTarget>(stored);
        if (!both_read(rows, codec)) continue;
        EXPECT_EQ(rows->at(0).flavor, *codec) << text;
      } else {
        auto codec = db::read_optional_value(stored);
        if (!both_read(rows, codec)) continue;
        const Value& v = **codec;
        // Mirrors the rule for a score: an object, with the key present, holding a number. The
        // order matters, as the key may be looked up only once the value is known to be an object.
        const bool scored = v.is_object() && v.contains("overall") && v["overall"].is_number();
        EXPECT_EQ(rows->at(0).score, scored ? std::optional(v["overall"].get<double>()) : std::nullopt) << text;
        if (scored) {
          // -0.0 and 0.0 compare equal, so a lost sign would pass the check above and has to be
          // looked at separately.
          EXPECT_EQ(std::signbit(*rows->at(0).score), std::signbit(v["overall"].get<double>())) << text;
        }
        EXPECT_TRUE(rows->at(0).has_cupping) << text;
      }
    }
  }
}

// Long readings decode their rows on a second thread: the rows, their
// order, the reply text and the refusal must be those of a row-by-row read.
TEST_F(History, LongListsKeepRowOrderTheReplyTextAndTheFirstRefusal) {
  constexpr int kRoasts = 700;
  bean("b1", "耶加雪菲");
  // One transaction around the inserts spares a commit for each of the 700 roasts.
  exec("BEGIN");
  // The differing divisors give neighbouring roasts different sets of filled columns, so a value
  // landing in the wrong row is noticed. The times repeat every 168 roasts, the least common
  // multiple of 12, 28 and 24: r000 and r168 share one, and their numbers decide the order.
  for (int i = 0; i < kRoasts; ++i) {
    RoastRecord r = roast(fmt::format("r{:03}", i), i + 1,
                          fmt::format("2025-{:02}-{:02}T{:02}:00:00Z", 1 + i % 12, 1 + i % 28, i % 24));
    if (i % 3 == 0) r.bean_id = "b1";
    if (i % 4 == 0) r.flavor = FlavorTarget{FlavorStyle::sweet, "焦糖"};
    if (i % 5 == 0) r.source = Source{"artisan", std::nullopt, "a.alog", "logs/x", "导入", {"补了温度"}, {}};
    if (i % 7 == 0) r.cupping = Value::parse(R"({"overall":84.5})");
    if (i % 2 == 0) r.outcome = Outcome{420, 70, 65.5, "匀"};
    r.batch_g = 500;
    Summary summary;
    summary.total_time = 500 + i;
    summary.drop = Point{500.0 + i, 205.5};
    r.summary = json::to_value(summary);
    insert(r);
  }
  exec("COMMIT");

  const std::vector<RoastRow> rows = list(std::nullopt, kRoasts);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRoasts));
  // The order must be strict: a later time, or the same time and a higher number. Two rows equal
  // in both would fail.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool ordered = rows[i - 1].created_at > rows[i].created_at ||
                         (rows[i - 1].created_at == rows[i].created_at && rows[i - 1].number > rows[i].number);
    ASSERT_TRUE(ordered) << i;
  }
  auto text = history::list_roasts_text(db(), std::nullopt, kRoasts);
  ASSERT_TRUE(text) << text.error().display();
  // Both sides come from the same stored rows, so a difference points to the text reading and not
  // to the data.
  EXPECT_EQ(text->text, json::to_text(rows));

  std::vector<std::string> with_figures;
  std::vector<double> drop_times;
  ASSERT_TRUE(history::each_roast_with_figures(db(), std::nullopt, kRoasts, [&](const RoastRow& row, const Summary& s) {
    with_figures.push_back(row.id);
    drop_times.push_back(s.drop ? s.drop->t : -1);
  }));
  EXPECT_EQ(with_figures, ids(rows));
  // The drop time was set to 500 plus the index in the id, so r042 must give 542. This shows that
  // each summary reached the callback with its own row and not with a neighbour's.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(drop_times[i], 500 + std::stoi(rows[i].id.substr(1))) << i;

  // Two broken rows far apart, in different batches of the decoders: each
  // is listed damaged in its place, and every other row as before.
  const std::size_t early = 100, late = 600;
  // The rows are chosen by their place in the list, not by insertion order, because it is the
  // distance between places in the reading that matters. Neither update touches created_at or
  // number, so the order stays the same.
  exec(fmt::format("UPDATE roasts SET outcome='{{\"roasted_g\":\"heavy\"}}' WHERE id='{}'", rows[late].id));
  exec(fmt::format("UPDATE roasts SET summary='{{' WHERE id='{}'", rows[early].id));
  const std::vector<RoastRow> damaged = list(std::nullopt, kRoasts);
  ASSERT_EQ(ids(damaged), ids(rows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == early || i == late) {
      EXPECT_EQ(damaged[i].doubts.size(), 1u) << i;
      EXPECT_EQ(damaged[i].summary.text, "{}") << i;
    } else {
      EXPECT_EQ(damaged[i], rows[i]) << i;
    }
  }
  // One row fails on a weight of the wrong type and the other on a summary that is cut short, so
  // the same doubt on both would mean that one error had been used twice.
  EXPECT_NE(damaged[early].doubts, damaged[late].doubts);
  auto damaged_text = history::list_roasts_text(db(), std::nullopt, kRoasts);
  ASSERT_TRUE(damaged_text) << damaged_text.error().display();
  EXPECT_EQ(damaged_text->text, json::to_text(damaged));
}

TEST_F(History, RecentNotesAreTrimmedNewestFirstAndSkipWhatDoesNotRead) {
  const struct {
    const char* created_at;
    const char* cupping;
    const char* outcome;
  } rows[] = {
      {"2025-01-05T00:00:00Z", R"('{"text":"  花香 "}')", R"('{"notes":"\u3000 偏深\u3000"}')"},
      {"2025-01-04T00:00:00Z", R"('{"text":""}')", "'not json'"},
      {"2025-01-03T00:00:00Z", R"('{"overall":80}')", R"('{"notes":5}')"},
      {"2025-01-02T00:00:00Z", "NULL", R"('["notes"]')"},
      {"2025-01-01T00:00:00Z", R"('{"text":"酸甜"}')", R"('{"notes":"偏浅"}')"},
  };
  int n = 0;
  for (const auto& r : rows) {
    ++n;
    // Goes round the store's insert because outcomes such as 'not json' cannot be put in a
    // RoastRecord. The cupping and outcome values bring their own SQL quotes, so NULL can be given
    // too.
    exec(fmt::format("INSERT INTO roasts(id,number,created_at,samples,events,controls,summary,cupping,outcome) "
                     "VALUES('r{}',{},'{}','[]','[]','[]','{{}}',{},{})",
                     n, n, r.created_at, r.cupping, r.outcome));
  }
  using Texts = std::vector<std::string>;
  // With a limit of 3 the rows considered are r1 to r3, of which only r1 has a cupping text, so
  // the one in r5 is out of reach. A field name that is not known reads the roast notes.
  const struct {
    const char* field;
    std::int64_t limit;
    Texts texts;
  } cases[] = {
      {"cupping_note", 300, {"花香", "酸甜"}},
      {"cupping_note", 3, {"花香"}},  // the limit counts rows, not texts
      {"roast_note", 300, {"偏深", "偏浅"}},
      {"anything_else", 300, {"偏深", "偏浅"}},
  };
  for (const auto& c : cases) {
    auto notes = history::recent_notes(db(), c.field, c.limit);
    ASSERT_TRUE(notes) << notes.error().display();
    EXPECT_EQ(*notes, c.texts) << c.field << " " << c.limit;
  }
}

}  // namespace
}  // namespace zuvod
