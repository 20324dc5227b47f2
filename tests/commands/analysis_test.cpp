// test-label: stats
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/records.h"
#include "app/analysis/statistics.h"
#include "app/store/roasts.h"
#include "core/summary.h"
#include "records_fixture.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

using testing_support::ZoneScope;

using analysis::AnalysisFilter;
using analysis::AnalysisSummary;
using json::Value;
using stats::RoastFact;

// Varies only the day, the imported mark and the folder. Every fact gets the id "r", so a caller
// that needs distinct roasts has to overwrite it, as mixed_facts does.
RoastFact fact(std::string day, bool imported = false, std::optional<std::string> folder = std::nullopt) {
  RoastFact f;
  f.id = "r";
  f.day = std::move(day);
  f.imported = imported;
  f.folder = std::move(folder);
  return f;
}

// Days are compared as text, with both ends included. "2024-03" is a prefix of "2024-03-01" and so
// sorts before it, which puts it outside a range starting there. A folder condition names a top
// folder: "a" takes "a" and "a/b", but neither "ab", which only shares letters, nor "b/a", where
// the name sits deeper.
TEST(AnalysisFilterMatches, DatesSourceAndTopFolder) {
  AnalysisFilter none;
  AnalysisFilter from_to;
  from_to.from = "2024-03-01";
  from_to.to = "2024-03-05";
  AnalysisFilter backwards;
  backwards.from = "2024-03-05";
  backwards.to = "2024-03-01";
  // Just "app" and "imported" narrow by source; an unknown word or an empty text lets both kinds
  // through. An empty folder is the opposite: it is a real condition that no roast meets, not even
  // one in "/a", whose first name is empty.
  AnalysisFilter app, imported, other_source, empty_source;
  app.source = "app";
  imported.source = "imported";
  other_source.source = "everything";
  empty_source.source = "";
  AnalysisFilter in_a, in_empty;
  in_a.folder = "a";
  in_empty.folder = "";

  const struct {
    const char* name;
    AnalysisFilter filter;
    RoastFact fact;
    bool kept;
  } cases[] = {
      {"no condition", none, fact("anything"), true},
      {"first day is inclusive", from_to, fact("2024-03-01"), true},
      {"last day is inclusive", from_to, fact("2024-03-05"), true},
      {"before from", from_to, fact("2024-02-29"), false},
      {"after to", from_to, fact("2024-03-06"), false},
      {"a prefix sorts first", from_to, fact("2024-03"), false},
      {"to before from keeps nothing", backwards, fact("2024-03-03"), false},
      {"app keeps recorded", app, fact("d"), true},
      {"app drops imported", app, fact("d", true), false},
      {"imported keeps imported", imported, fact("d", true), true},
      {"imported drops recorded", imported, fact("d"), false},
      {"another source keeps all", other_source, fact("d", true), true},
      {"an empty source keeps all", empty_source, fact("d"), true},
      {"folder itself", in_a, fact("d", true, "a"), true},
      {"folder below", in_a, fact("d", true, "a/b"), true},
      {"folder with the name as prefix", in_a, fact("d", true, "ab"), false},
      {"folder with the name deeper", in_a, fact("d", true, "b/a"), false},
      {"no folder", in_a, fact("d"), false},
      {"an empty folder matches nothing", in_empty, fact("d", true, "/a"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.matches(c.fact), c.kept) << c.name;
}

// An empty name counts as no top folder, so "/c" and "" give the same result as a fact without a
// folder.
TEST(AnalysisFilterTopFolder, IsTheNameBeforeTheFirstSlash) {
  const struct {
    std::optional<std::string> folder;
    std::optional<std::string> top;
  } cases[] = {{"a/x", "a"}, {"a", "a"}, {"/c", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    // The name is a view into the fact's folder, so the fact outlives it.
    const RoastFact f = fact("d", true, c.folder);
    auto top = analysis::top_folder(f);
    // The view is copied into an owned string so that both sides of the comparison have the same
    // optional type.
    EXPECT_EQ(top ? std::optional<std::string>(*top) : std::nullopt, c.top) << c.folder.value_or("(none)");
  }
}

// A filter can arrive as an object or as an array in field order. Missing entries take their
// defaults and unknown object keys are skipped, but an array with a seventh entry, a key given
// twice, a wrong type or a bare string is refused.
TEST(AnalysisFilterRead, ObjectOrArrayWithDefaults) {
  AnalysisFilter from_only;
  from_only.from = "2024-01-01";
  // Filled by position: from, to, source, folder, group, include_doubtful. The array cases below
  // depend on the same order, so a field added in the middle of the struct changes what they mean.
  AnalysisFilter full{"a", "b", "app", "f", "bean:x", true};
  // Null is accepted for "to", an optional text, and reads as absent. include_doubtful is a plain
  // yes or no, so null and 1 are both refused instead of being taken as false or true.
  const struct {
    const char* text;
    std::optional<AnalysisFilter> read;
  } cases[] = {
      {"{}", AnalysisFilter{}},
      {"[]", AnalysisFilter{}},
      {R"(["2024-01-01"])", from_only},
      {R"({"from":"2024-01-01","colour":"red"})", from_only},
      {R"({"from":"2024-01-01","to":null})", from_only},
      {R"(["a","b","app","f","bean:x",true])", full},
      {R"(["a","b","app","f","bean:x",true,7])", std::nullopt},
      {R"({"include_doubtful":null})", std::nullopt},
      {R"({"include_doubtful":1})", std::nullopt},
      {R"({"from":5})", std::nullopt},
      {R"({"from":"a","from":"b"})", std::nullopt},
      {R"("2024-01-01")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<AnalysisFilter>(c.text);
    // An error is folded into an empty optional, so a case with no expected filter checks that the
    // text is refused and not with which message.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.read) << c.text;
  }
}

// The stored summary is attached only when its filter equals the requested one, so this
// distinction reaches the command: an empty "from" and no "from" are different filters.
TEST(AnalysisFilterEquality, EmptyTextIsNotAbsent) {
  AnalysisFilter plain, empty_from, doubtful;
  empty_from.from = "";
  doubtful.include_doubtful = true;
  EXPECT_EQ(plain, AnalysisFilter{});
  EXPECT_NE(plain, empty_from);
  EXPECT_NE(plain, doubtful);
}

TEST(AnalysisDayOf, LocalDayOfTheInstantElseTheFirstTenCharacters) {
  // The expected days hold in this zone alone. 23:30 UTC is 07:30 the next morning here, giving
  // 2024-03-02, while 15:59:59 UTC is 23:59:59, the last second of the same day.
  ZoneScope zone("CST-8");  // eight hours ahead of UTC
  // An offset in the text is applied before the local day is taken: 20:00 on 29 February at -05:00
  // is 01:00 UTC and 09:00 local on 1 March. A time without a zone, or a date that does not exist
  // such as 30 February, falls back to the leading characters, and a text shorter than ten is
  // returned whole.
  const struct {
    const char* created_at;
    const char* day;
  } cases[] = {
      {"2024-03-01T23:30:00Z", "2024-03-02"},
      {"2024-03-01T15:59:59Z", "2024-03-01"},
      {"2024-03-01T23:30:00+08:00", "2024-03-01"},
      {"2024-03-01T10:00:00.250-05:00", "2024-03-01"},
      {"2024-02-29T20:00:00-05:00", "2024-03-01"},
      {"2024-03-01 10:00", "2024-03-01"},
      {"2024-02-30T10:00:00Z", "2024-02-30"},
      {"2024", "2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(analysis::day_of(c.created_at), c.day) << c.created_at;
}

// The reply as first put together: the chosen group's statistics from
// analyze_refs, the rows of every kept group from analyze_groups, copies of
// the finished facts as points, their flags emptied.
std::string composed_reply(const std::vector<RoastFact>& facts, const AnalysisFilter& filter) {
  // Both lists point into the caller's facts, which must stay in place until the reply is written.
  // kept holds what passes the filter in any group; group is the part of it that belongs to the
  // chosen group, or all of it when none is chosen.
  std::vector<const RoastFact*> kept, group;
  std::uint64_t doubtful = 0;
  for (const auto& f : facts) {
    if (!filter.matches(f)) continue;
    const bool in_group = !filter.group || f.group == *filter.group;
    // Counted before the next line drops doubtful facts, so the number is the same whether or not
    // they are included. A fact that is both doubtful and interrupted is not counted here.
    doubtful += in_group && f.doubtful && !f.interrupted;
    if (f.doubtful && !filter.include_doubtful) continue;
    kept.push_back(&f);
    if (in_group) group.push_back(&f);
  }
  stats::Statistics s = stats::analyze_refs(group, "2024-03-31");
  // Without a chosen group the two lists are equal and the rows from analyze_refs already cover
  // everything. With one, those rows would show that group alone, so they are replaced by rows
  // over all kept facts.
  if (filter.group) s.groups = stats::analyze_groups(kept);
  // analyze_refs sees the group after doubtful facts were dropped, so its own count cannot include
  // them; the count from the loop takes its place.
  s.overview.doubtful = doubtful;
  for (auto& p : s.points) p.flags.clear();
  // Filled by position, so the order has to follow the fields of Analysis. The last two start
  // empty: the folders are added below, and no summary is attached.
  analysis::Analysis a{s.overview, s.metrics, s.monthly, s.groups, s.pairs, s.flags, s.points, {}, {}};
  // Goes over all facts, not the kept ones, so the folder list does not shrink when a filter is
  // set. Comparing with back() only skips runs of the same name; other repeats are removed below.
  for (const auto& f : facts)
    if (auto top = analysis::top_folder(f); top && (a.folders.empty() || a.folders.back() != *top))
      a.folders.emplace_back(*top);
  std::sort(a.folders.begin(), a.folders.end());
  // unique removes equal neighbours only, which is why the sort has to come first.
  a.folders.erase(std::unique(a.folders.begin(), a.folders.end()), a.folders.end());
  return json::to_text(a);
}

// Facts of three groups over a few days, with doubts, interruptions, flags,
// folders and repeated values (both zeros among them), newest first.
std::vector<RoastFact> mixed_facts() {
  std::vector<RoastFact> facts;
  for (int i = 0; i < 120; ++i) {
    // Months 01 to 03 and days 10 to 16 give 21 different days for 120 facts, so many facts share
    // a day. For i = 5 the day is 2024-03-15. Every fourth fact is imported.
    RoastFact f = fact("2024-0" + std::to_string(1 + i % 3) + "-1" + std::to_string(i % 7), i % 4 == 0, std::nullopt);
    f.id = "r" + std::to_string(i);
    f.number = 1000 - i;
    // The bean number uses the same i % 3 as the month, so all facts of "bean:b1" lie in February
    // and a filter from March on keeps none of them.
    f.group = i % 5 == 0 ? "none" : "bean:b" + std::to_string(i % 3);
    f.name = f.group;
    // Only i = 0 is both doubtful and interrupted, as the next common multiple of 11 and 13 is
    // 143. It is the one fact that checks that such a roast stays out of the doubtful count.
    f.doubtful = i % 11 == 0;
    f.interrupted = i % 13 == 0;
    if (f.imported) f.folder = i % 8 == 0 ? "a/x" : "b";
    f.batch_g = 500 + i % 9;
    // The two zeros compare equal although their signs differ, so sorting by value leaves them
    // tied.
    f.values.set(stats::Metric::total, i % 6 == 0 ? -0.0 : i % 6 == 1 ? 0.0 : 580 + i % 17);
    // % and / bind alike from left to right, so this is 90 plus a remainder divided by ten, from
    // 90 to 92.2. For i = 5, 35 % 23 is 12 and the value is 91.2.
    f.values.set(stats::Metric::dev, 90 + (i * 7) % 23 / 10.0);
    // Facts with i divisible by three get no score at all, so the score statistics rest on fewer
    // roasts than the others. The rest run from 84 to 84.75 in quarters.
    if (i % 3) f.values.set(stats::Metric::score, 84 + i % 4 * 0.25);
    if (i % 4 == 1) f.flags = {"crash", "flick"};
    facts.push_back(std::move(f));
  }
  // The sort has to be stable: facts of one day keep the order in which they were made, which
  // gives a fixed input order on every library.
  std::stable_sort(facts.begin(), facts.end(), [](const auto& a, const auto& b) { return a.day > b.day; });
  return facts;
}

// Compares whole replies as text, so key order, list order and number formatting must agree too,
// not just the values.
TEST(AnalysisRun, CopiedOrMovedFactsGiveTheComposedReply) {
  const std::vector<RoastFact> facts = mixed_facts();
  // The filters cover the branches of composed_reply: no group, a group without and with its
  // doubtful facts, and a group nothing belongs to, where the statistics are empty but the rows of
  // the other groups remain.
  AnalysisFilter all, group, group_with_doubts, no_such_group, march_imported;
  group.group = group_with_doubts.group = "bean:b1";
  group_with_doubts.include_doubtful = true;
  no_such_group.group = "bean:none";
  march_imported.from = "2024-03-01";
  march_imported.source = "imported";
  const struct {
    const char* name;
    AnalysisFilter filter;
  } cases[] = {{"no condition", all},
               {"a group", group},
               {"a group with doubtful roasts", group_with_doubts},
               {"a group without roasts", no_such_group},
               {"dates and source", march_imported}};
  for (const auto& c : cases) {
    const std::string expected = composed_reply(facts, c.filter);
    EXPECT_EQ(json::to_text(analysis::run(facts, c.filter, "2024-03-31")), expected) << c.name;
    // The second call may take its argument apart, so it gets a fresh copy; facts itself has to
    // stay whole for the cases that follow.
    std::vector<RoastFact> owned = facts;
    EXPECT_EQ(json::to_text(analysis::run(std::move(owned), c.filter, "2024-03-31")), expected) << c.name;
  }
}

AnalysisSummary a_summary() {
  AnalysisSummary s;
  s.headline = "稳定";
  s.observations = {{"节奏", "一爆 8 分钟"}};
  s.suggestions = {};
  s.caveats = {"样本少"};
  s.model = "gemini_pro";
  s.ms = 1234;
  s.created_at = "2024-03-10T08:00:00Z";
  s.roasts = 12;
  // The filter decides when the command attaches this summary.
  // AttachesTheStoredSummaryOnlyForTheSameFilter requests exactly these two conditions, so a
  // change here has to be made there as well.
  s.filter.from = "2024-01-01";
  s.filter.include_doubtful = true;
  return s;
}

class StoredSummary : public commands_testing::RecordsTest {};

TEST_F(StoredSummary, RoundTripsInItsWrittenForm) {
  const AnalysisSummary s = a_summary();
  ASSERT_TRUE(analysis::store_summary(*state.db.lock(), s));
  // The stored text is compared character by character: it fixes the key order, keeps the empty
  // suggestions as [] and writes absent filter conditions as null instead of leaving them out.
  EXPECT_EQ(setting("analysis_summary"),
            R"({"headline":"稳定","observations":[{"title":"节奏","detail":"一爆 8 分钟"}],"suggestions":[],)"
            R"("caveats":["样本少"],"model":"gemini_pro","ms":1234,"created_at":"2024-03-10T08:00:00Z","roasts":12,)"
            R"("filter":{"from":"2024-01-01","to":null,"source":null,"folder":null,"group":null,)"
            R"("include_doubtful":true}})");
  auto back = analysis::stored_summary(*state.db.lock());
  ASSERT_TRUE(back) << back.error().display();
  // The outer result says whether reading worked, and what it holds is again optional, empty when
  // no summary is stored. Comparing with s therefore also checks that one was found.
  EXPECT_EQ(*back, s);
}

TEST_F(StoredSummary, ReadsBackLenientlyOrNotAtAll) {
  // Only the headline differs from a default summary, so each case that expects this one also
  // checks that everything not given stays empty.
  AnalysisSummary bare;
  bare.headline = "h";
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::optional<AnalysisSummary> read;
  } cases[] = {
      {"no key", std::nullopt, std::nullopt},
      {"missing keys take empty values", R"({"headline":"h"})", bare},
      {"unknown keys are skipped", R"({"headline":"h","mood":"good"})", bare},
      {"an array in field order", R"(["h"])", bare},
      {"not JSON", "not json", std::nullopt},
      {"an unreadable filter", R"({"headline":"h","filter":{"include_doubtful":null}})", std::nullopt},
      {"a key given twice", R"({"headline":"h","headline":"i"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text is placed between single quotes in the SQL, so a case must not contain one. The
    // insert turns into an update once the row exists, which lets the cases run in any order.
    if (c.text)
      sql("INSERT INTO settings(key,value) VALUES('analysis_summary','" + *c.text +
          "') ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    else
      sql("DELETE FROM settings WHERE key='analysis_summary'");
    auto read = analysis::stored_summary(*state.db.lock());
    // Unreadable stored text is not an error: reading still succeeds and yields no summary, just
    // as when the key is missing.
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(*read, c.read) << c.name;
  }
}

// A small store whose statistics are worked out by hand below.
class AnalysisCommand : public commands_testing::RecordsTest {
 protected:
  // The zone member has an initializer, so UTC is in force before this body adds the first roast,
  // and the days in the expectations equal the dates written here.
  AnalysisCommand() {
    commands::bind_analysis(d);
    bean = add_bean("耶加");
    // Dropped at 600 s with first crack at 480 s, which leaves the 120 s of development set below,
    // 20 percent of the roast. 500 g in and 425 g out is a weight loss of 15 percent.
    Summary r1 = finished(600, 205, 480, 196);
    r1.yellow = Point{300, 150};
    r1.dev_time = 120;
    r1.dtr = 20;
    r1.flags = {Flag{"crash", 500, "RoR 骤降"}};
    add("r1", 1, bean, "2024-03-01T08:00:00Z", 500, json::to_value(r1), 425, 85);
    // Here 120 s of 620 s is 19.4 percent, and 600 g down to 504 g loses 16 percent. With r1 it
    // gives the bean two scores, 85 and 87.
    Summary r2 = finished(620, 207, 500, 197);
    r2.dev_time = 120;
    r2.dtr = 19.4;
    add("r2", 2, bean, "2024-03-05T08:00:00Z", 600, json::to_value(r2), 504, 87);
    // Without a bean, the name X of its source decides the group, "name:X". Its folder "logs/2024"
    // supplies the top folder "logs".
    add("r3", 3, std::nullopt, "2024-02-10T08:00:00Z", 400, json::to_value(finished(700, 210)), std::nullopt,
        std::nullopt, Source{"artisan", std::nullopt, "3.alog", "logs/2024", "X", {}, {}});
    // Longer than a roast can be: an imported roast with a doubt.
    Summary r4 = finished(2000, 220);
    add("r4", 4, std::nullopt, "2024-01-15T08:00:00Z", 500, json::to_value(r4), std::nullopt, std::nullopt,
        Source{"artisan", std::nullopt, "4.alog", "old", "Y", {}, {}});
    // Interrupted, so it is counted on its own and its 500 g stay out of the green weight. It
    // belongs to the bean, which matters when that group is chosen.
    Summary r5 = finished(300, 180);
    r5.interrupted = true;
    add("r5", 5, bean, "2024-03-06T08:00:00Z", 500, json::to_value(r5), std::nullopt, std::nullopt);
    // Not a summary at all: counted as an empty one.
    add("r6", 6, std::nullopt, "2024-03-07T08:00:00Z", std::nullopt, Value::parse(R"({"total_time":"long"})"),
        std::nullopt, 80);
  }

  // fc_bt counts only when fc_t is given; otherwise no first crack is set and the temperature is
  // ignored.
  static Summary finished(double drop_t, double drop_bt, std::optional<double> fc_t = std::nullopt,
                          double fc_bt = 0) {
    Summary s;
    s.total_time = drop_t;
    s.charge_bt = 200;
    s.drop = Point{drop_t, drop_bt};
    if (fc_t) s.first_crack = Point{*fc_t, fc_bt};
    return s;
  }

  // Missing weights and scores leave outcome and cupping unset instead of storing zeros, so the
  // roast is not counted as weighed or cupped.
  void add(const std::string& id, std::int64_t number, std::optional<std::string> bean_id, const std::string& at,
           std::optional<double> batch_g, Value summary, std::optional<double> roasted_g,
           std::optional<double> score, std::optional<Source> source = std::nullopt) {
    RoastRecord r;
    r.id = id;
    r.number = number;
    r.bean_id = std::move(bean_id);
    r.created_at = at;
    r.batch_g = batch_g;
    r.summary = std::move(summary);
    if (roasted_g) r.outcome = Outcome{roasted_g, std::nullopt, std::nullopt, ""};
    if (score) r.cupping = Value{{"overall", *score}};
    r.source = std::move(source);
    auto s = roasts::insert_roast(*state.db.lock(), r);
    // ASSERT_TRUE returns from the enclosing function and so works only in one that returns void.
    // It ends add, not the test, which goes on and fails again at its own expectations.
    ASSERT_TRUE(s) << s.error().display();
  }

  // The filter is put in as raw JSON, so an array or a wrong type can be passed too. The method
  // shares its name with a namespace; analysis::store_summary still works in the tests because a
  // name before :: is looked up among namespaces and types, not functions.
  Value analysis(const std::string& filter) { return ok("analysis", R"({"filter":)" + filter + "}"); }

  // Keeps the order of the points, so comparisons with it check the sorting as well as the
  // selection.
  static std::vector<std::string> ids(const Value& points) {
    std::vector<std::string> out;
    for (const auto& p : points) out.push_back(p["id"]);
    return out;
  }

  ZoneScope zone{"UTC0"};
  std::string bean;
};

TEST_F(AnalysisCommand, AllFinishedRoastsWithoutDoubts) {
  const Value a = analysis("{}");
  // The four roasts are r1, r2, r3 and r6; r5 is the interrupted one and r4 the doubtful one. The
  // green weight is 500 + 600 + 400 g, as r6 has no batch weight.
  EXPECT_EQ(a["overview"], Value::parse(R"({"roasts":4,"interrupted":1,"doubtful":1,"groups":3,"green_kg":1.5,
      "cupped":3,"weighed":2,"first_day":"2024-02-10","last_day":"2024-03-07","recent_30":0,"previous_30":0})"));
  std::vector<std::string> keys;
  for (const auto& m : a["metrics"]) keys.push_back(m["key"]);
  // The expectations below pick metrics by position, 0 for total, 7 for weight_loss and 8 for
  // score, and so depend on this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "yellow_t", "fc_t", "fc_bt", "dev", "dtr", "drop_bt",
                                            "weight_loss", "score"}));
  // Over 600, 620 and 700; r6 has no readable time. Percentiles are interpolated between
  // neighbours: p10 lies at position 0.2, 600 + 0.2 * 20 = 604, and p90 at 1.8, 620 + 0.8 * 80 =
  // 684.
  EXPECT_EQ(a["metrics"][0], Value::parse(R"({"key":"total","n":3,"median":620.0,"mean":640.0,"p10":604.0,
      "p90":684.0,"min":600.0,"max":700.0})"));
  EXPECT_EQ(a["metrics"][8], Value::parse(R"({"key":"score","n":3,"median":85.0,"mean":84.0,"p10":81.0,
      "p90":86.6,"min":80.0,"max":87.0})"));
  EXPECT_EQ(a["metrics"][7]["median"], 15.5);  // 15.0 and 16.0

  std::vector<std::string> groups;
  for (const auto& g : a["groups"]) groups.push_back(g["key"]);
  // r1 and r2 share the bean, r6 has neither bean nor source and falls into "none", and r3 is
  // grouped by its source name.
  EXPECT_EQ(groups, (std::vector<std::string>{"bean:" + bean, "none", "name:X"}));
  EXPECT_EQ(a["groups"][0]["name"], "耶加");
  EXPECT_EQ(a["groups"][0]["score_avg"], 86.0);
  EXPECT_EQ(a["groups"][0]["best"], Value::parse(R"({"id":"r2","number":2,"score":87.0})"));
  EXPECT_EQ(a["groups"][2]["name"], "X");
  EXPECT_EQ(a["groups"][2]["linked"], false);

  // Only r1 carries a flag, one roast of four.
  EXPECT_EQ(a["flags"], Value::parse(R"([{"kind":"crash","roasts":1,"share_pct":25.0}])"));
  // Points run from the oldest day to the newest, whereas r3 was added third.
  EXPECT_EQ(ids(a["points"]), (std::vector<std::string>{"r3", "r1", "r2", "r6"}));
  // r1 has a crash flag that the overview of flags counts, yet its point carries an empty list.
  for (const auto& p : a["points"]) EXPECT_EQ(p["flags"], Value::array()) << p["id"];
  EXPECT_EQ(a["points"][3]["values"], Value::parse(R"({"score":80.0})"));
  EXPECT_EQ(a["points"][0]["folder"], "logs/2024");
  // "old" comes from r4 alone, which is left out as doubtful: the folders are those of all stored
  // roasts.
  EXPECT_EQ(a["folders"], Value::parse(R"(["logs","old"])"));
  EXPECT_EQ(a["summary"], Value());
}

TEST_F(AnalysisCommand, FilterConditionsPickTheRoasts) {
  // Including doubtful roasts adds r4 to the points and its group to the groups, yet doubtful
  // stays 1. Folder "logs" brings it to 0 because r4 lies in "old". On 2024-03-06 there is just
  // the interrupted r5, so every number but interrupted is zero.
  const struct {
    const char* filter;
    std::vector<std::string> points;
    std::uint64_t roasts, interrupted, doubtful, groups;
  } cases[] = {
      {R"({"include_doubtful":true})", {"r4", "r3", "r1", "r2", "r6"}, 5, 1, 1, 4},
      {R"({"source":"imported"})", {"r3"}, 1, 0, 1, 1},
      {R"({"source":"app"})", {"r1", "r2", "r6"}, 3, 1, 0, 2},
      {R"({"folder":"logs"})", {"r3"}, 1, 0, 0, 1},
      {R"(["2024-03-01","2024-03-05"])", {"r1", "r2"}, 2, 0, 0, 1},
      {R"({"from":"2024-03-06","to":"2024-03-06"})", {}, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const Value a = analysis(c.filter);
    EXPECT_EQ(ids(a["points"]), c.points) << c.filter;
    EXPECT_EQ(a["overview"]["roasts"], c.roasts) << c.filter;
    EXPECT_EQ(a["overview"]["interrupted"], c.interrupted) << c.filter;
    EXPECT_EQ(a["overview"]["doubtful"], c.doubtful) << c.filter;
    EXPECT_EQ(a["overview"]["groups"], c.groups) << c.filter;
    EXPECT_EQ(a["folders"], Value::parse(R"(["logs","old"])")) << c.filter;
  }
}

TEST_F(AnalysisCommand, AChosenGroupKeepsTheRowsOfEveryGroup) {
  const Value a = analysis(R"({"group":"bean:)" + bean + R"("})");
  EXPECT_EQ(ids(a["points"]), (std::vector<std::string>{"r1", "r2"}));
  // r1 and r2 count as roasts; r5 has the same bean and shows up as interrupted.
  EXPECT_EQ(a["overview"]["roasts"], 2);
  EXPECT_EQ(a["overview"]["interrupted"], 1);
  EXPECT_EQ(a["overview"]["groups"], 1);
  // The overview speaks of the chosen group alone, while the rows still list all three, so the
  // other groups stay available to choose from.
  EXPECT_EQ(a["groups"].size(), 3u);
  EXPECT_EQ(a["flags"][0]["share_pct"], 50.0);
  // The doubtful roast belongs to another group.
  EXPECT_EQ(analysis(R"({"group":"name:Y"})")["overview"]["doubtful"], 1);
  EXPECT_EQ(a["overview"]["doubtful"], 0);
}

TEST_F(AnalysisCommand, AttachesTheStoredSummaryOnlyForTheSameFilter) {
  AnalysisSummary s = a_summary();
  ASSERT_TRUE(analysis::store_summary(*state.db.lock(), s));
  EXPECT_EQ(analysis(R"({"from":"2024-01-01","include_doubtful":true})")["summary"],
            Value::parse(json::to_text(s)));
  // Leaving out include_doubtful means false, which differs from the stored filter. The next case
  // differs only in an empty "to" instead of none.
  EXPECT_EQ(analysis(R"({"from":"2024-01-01"})")["summary"], Value());
  EXPECT_EQ(analysis(R"({"from":"2024-01-01","to":"","include_doubtful":true})")["summary"], Value());
  sql("UPDATE settings SET value='{' WHERE key='analysis_summary'");
  // The filter matches again, so the null comes from the broken text alone; the command answers
  // without a summary instead of failing.
  EXPECT_EQ(analysis(R"({"from":"2024-01-01","include_doubtful":true})")["summary"], Value());
}

TEST_F(AnalysisCommand, RefusesAnUnreadableFilterBeforeRunning) {
  // A missing filter and one that cannot be read give different messages; the second names the
  // argument, and only that part of it is compared.
  EXPECT_EQ(refused("analysis", "{}"), "command analysis missing required key filter");
  EXPECT_NE(refused("analysis", R"({"filter":{"include_doubtful":null}})").find("invalid args `filter`"),
            std::string::npos);
  EXPECT_NE(refused("analysis", R"({"filter":"2024"})").find("invalid args `filter`"), std::string::npos);
}

// A roast row that does not read (a restored file can hold anything) is
// marked in the history with a doubt naming the failure, and the statistics
// leave it out as doubtful: every other roast is shown.
TEST_F(AnalysisCommand, AnUnreadableRoastRowIsMarkedInTheHistoryAndCountedAsDoubtful) {
  // Each value is a piece of SQL and brings its own quotes, since one of them is a CAST
  // expression. 65 brackets are one level over the limit of 64. The run of 100'000 open brackets
  // never closes, and expecting the nesting message shows that depth is checked before the end of
  // the text is reached.
  const struct {
    const char* column;
    std::string value;
    const char* failure;
  } cases[] = {
      {"summary", "'{'",
       "数据格式错误：parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {"summary", "'{\"a\":1} x'",
       "数据格式错误：parse error at line 1, column 9: syntax error while parsing value - invalid literal; last read: '1} "
       "x'; expected end of input"},
      {"summary", "'{\"a\":1e999}'", "数据格式错误：number overflow parsing '1e999'"},
      {"summary", "'" + std::string(65, '[') + std::string(65, ']') + "'",
       "数据格式错误：nested too deeply: more than 64 levels of arrays and objects"},
      {"summary", "'" + std::string(100'000, '[') + "'",
       "数据格式错误：nested too deeply: more than 64 levels of arrays and objects"},
      {"summary", "CAST(X'7B2261223A22FF227D' AS TEXT)", "数据格式错误"},
      {"outcome", "'{\"roasted_g\":\"heavy\"}'", "数据格式错误：invalid type: string \"heavy\", expected f64"},
      {"batch_g", "'heavy'", "数据库错误"},
  };
  for (const auto& c : cases) {
    sql(std::string("UPDATE roasts SET ") + c.column + "=" + c.value + " WHERE id='r2'");
    const Value listed = ok("list_roasts", "{}");
    ASSERT_EQ(listed.size(), 6u) << c.value;
    for (const auto& row : listed) {
      if (row["id"] != "r2") {
        // r4 may have a doubt because of its length; a doubt on any other readable roast would
        // mean the failure spread beyond r2.
        EXPECT_FALSE(row.contains("doubts") && row["id"] != "r4") << row["id"];
        continue;
      }
      ASSERT_EQ(row["doubts"].size(), 1u) << c.value;
      EXPECT_NE(row["doubts"][0].get<std::string>().find(c.failure), std::string::npos) << row["doubts"][0];
      // Holds also when outcome or batch_g is the bad column: the whole row is given up, including
      // a summary that would read.
      EXPECT_EQ(row["summary"], Value::object()) << c.value;
    }

    const Value a = analysis("{}");
    EXPECT_EQ(ids(a["points"]), (std::vector<std::string>{"r3", "r1", "r6"})) << c.value;
    EXPECT_EQ(a["overview"]["roasts"], 3) << c.value;
    EXPECT_EQ(a["overview"]["doubtful"], 2) << c.value;  // r4 and the unreadable r2
    const Value all = analysis(R"({"include_doubtful":true})");
    // r2 keeps its place between r1 and r6, so its day is still known although the rest of the row
    // is not.
    EXPECT_EQ(ids(all["points"]), (std::vector<std::string>{"r4", "r3", "r1", "r2", "r6"})) << c.value;
    // Even the score of 87, stored in a column no case touches, is missing from the point.
    EXPECT_EQ(all["points"][3]["values"], Value::object()) << c.value;
    // Makes r2 readable again so that the next case fails by its own column and not by one left
    // broken here. It gets the summary of r1 and no outcome, which is enough as no expectation
    // uses its original values.
    sql("UPDATE roasts SET summary=(SELECT summary FROM roasts WHERE id='r1'), outcome=NULL, batch_g=600 "
        "WHERE id='r2'");
  }
}

}  // namespace
}  // namespace zuvod
