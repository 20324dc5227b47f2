/*
 * Holds the quick JSON paths to the results of the slower ones they stand in for. Checker::check
 * and validate are compared with parse on the same texts, and to_text is compared with the dump of
 * to_ordered, so in those tests the slow path supplies the expected answer. The last test adds a
 * shape to the check: a ListShape built from a field list follows a text through both followers,
 * which must agree on whether a stored roast list is taken. Texts taken as samples are then read
 * into records as well.
 */
#include "core/json_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/json.h"
#include "core/json_shape.h"
#include "core/session.h"
#include "core/stats.h"

namespace zuvod::json {
namespace {

// The innermost pair is an empty array, so depth counts the levels exactly: nested(64) has 64, and
// wrapping it in one more pair of brackets gives 65.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The fast check, and validate that follows a text without building it,
// must take and refuse exactly what parse takes and refuses, and refuse
// with parse's words.
TEST(JsonChecker, TakesAndRefusesWhatParseDoes) {
  using namespace std::string_literals;
  // No verdicts are listed, because parse decides them. The s suffix on the texts with a zero byte
  // keeps what follows it: without the suffix, "{}\0" would end at the closing brace and test a
  // plain empty object.
  const std::string texts[] = {
      "{}", "[]", R"("x")", "1", "-0", "-0.0", "1e308", "  {\"a\" : [1, 2.5, null, true]}\n\t",
      "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
      R"({"a":1,"a":2})", R"("\ud83d\ude00")", "\"\xe4\xb8\xad\"",
      // refusals
      "", "   ", "{", "}", "[1,]", R"({"a":1,})", "01", "1.", ".5", "+1", "NaN", "Infinity", "1e400", "-1e400",
      "{} x", "{} {}", "[1] ]", R"("\ud800")", R"("\udc00x")", "\"\xff\"", "\"\xc0\xaf\"", "\"a\tb\"", "\"\x01\"",
      "\xef\xbb\xbf{}", "{}\0"s, "\0{}"s, "tru", "nul", R"({"a" 1})", R"({1:2})", R"('a')",
      nested(64), nested(65), "[" + nested(64) + "]",
      R"({"s":"\u0000\/\b"})", R"("\x")", R"("\u12")",
  };
  // One checker serves all the texts in turn, so anything left over from a refused text would show
  // up as a wrong answer on a later one.
  Checker checker;
  for (const auto& text : texts) {
    auto fast = checker.check(text);
    auto slow = parse(text);
    // Agreement on the verdict has to be settled first, since the branches below read the checked
    // text or the error depending on it. A text that is taken must come back byte for byte,
    // surrounding spaces included.
    ASSERT_EQ(fast.ok(), slow.ok()) << text;
    if (fast)
      EXPECT_EQ(fast->text, text);
    else
      EXPECT_EQ(fast.error(), slow.error()) << text;
    auto followed = validate(text);
    ASSERT_EQ(followed.ok(), slow.ok()) << text;
    if (!followed) {
      EXPECT_EQ(followed.error(), slow.error()) << text;
    }
  }
}

// Gathers values on which two writers could easily differ: characters that need escapes, the
// smallest 64-bit integer, negative zero, very small and very large exponents, and NaN and
// infinity, which JSON has no number for.
stats::RoastFact tricky_fact() {
  stats::RoastFact f;
  f.id = "a\"b\\c\n\x01/\x7f";
  f.number = std::numeric_limits<std::int64_t>::min();
  f.day = "2024-03-01";
  f.group = "name:耶加雪菲 \u3000";
  f.name = "";
  f.folder = "日志/2024";
  f.batch_g = -0.0;
  using stats::Metric;
  f.values = {{Metric::dev, 1e-7},        {Metric::drop_bt, 1e21},          {Metric::dtr, 0.1},
              {Metric::total, 123456.789}, {Metric::yellow_t, std::nan("")},
              {Metric::score, std::numeric_limits<double>::infinity()}};
  f.flags = {"crash", "中"};
  return f;
}

// Writing text directly gives the bytes the written value would give.
TEST(JsonText, WritesWhatTheOrderedValueWrites) {
  stats::RoastFact plain;
  plain.id = "r";
  stats::RoastFact tricky = tricky_fact();
  for (const auto& fact : {plain, tricky}) EXPECT_EQ(to_text(fact), to_ordered(fact).dump()) << fact.id;
  // The empty element between two facts must keep its place in the list, as null.
  const std::vector<std::optional<stats::RoastFact>> list{tricky, std::nullopt, plain};
  EXPECT_EQ(to_text(list), to_ordered(list).dump());
  // Map keys go through string escaping too, hence the quote inside one of them.
  const std::map<std::string, double> named{{"dev", 1e-7}, {"fc\"t", 600}, {"yellow_t", std::nan("")},
                                            {"score", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_text(named), to_ordered(named).dump());
}

TEST(JsonText, RefusesTextThatIsNotUtf8LikeTheOrderedValue) {
  stats::RoastFact bad;
  bad.name = "\xff";
  // nlohmann throws from dump() when a string is not valid UTF-8, so the direct writer has to
  // throw as well and not pass the byte 0xff on.
  EXPECT_THROW(to_ordered(bad).dump(), nlohmann::json::exception);
  EXPECT_THROW(to_text(bad), nlohmann::json::exception);
}

TEST(JsonText, ACheckedTextGoesOutAsItStandsAndReadsBackAsItsValue) {
  const Text t{R"({"b":1,"a":[true,null]})"};
  EXPECT_EQ(to_text(t), t.text);
  // Value is compared by content because it does not keep key order, whereas the ordered form must
  // still put b before a.
  EXPECT_EQ(to_value(t), Value::parse(t.text));
  EXPECT_EQ(to_ordered(t).dump(), t.text);  // an ordered value keeps the stored order
}

}  // namespace
}  // namespace zuvod::json

namespace zuvod::json {
namespace {

// A roast's stored lists are taken in the shape the session writes them and
// in no other, the same by the fast follower and the one for long texts;
// what is taken reads as the list's records.
TEST(JsonShape, ARoastsListsAreTakenOnlyAsTheSessionWritesThem) {
  // A short real session supplies the stored lists, so a change in what it writes fails here
  // unless the shapes change with it. The readings carry dt but leave the last two channels empty,
  // which covers both present and absent optional fields.
  Session s(30, 50, 40);
  s.push(Reading{200, 220}, 0);
  ASSERT_TRUE(s.charge());
  for (int i = 1; i < 90; ++i) s.push(Reading{150.0 + i, 230, 180.0 + i, std::nullopt, std::nullopt}, i);
  s.set_controls(60, 30, "manual");
  s.set_drum(55, "manual");
  ASSERT_TRUE(s.mark(EventKind::yellow));
  ASSERT_TRUE(s.drop_beans());

  const auto samples = session::sample_fields();
  const auto events = session::event_fields();
  const auto controls = session::control_fields();
  // Left without its closing brace so that rows can append more fields, including a second t,
  // before closing the record.
  const std::string sample = R"({"airflow":30,"bt":200,"et":220,"power":50,"t":0)";
  const struct {
    std::string text;
    std::span<const ShapeField> fields;
    bool taken;
  } cases[] = {
      {session::stored_text(s.samples), samples, true},
      {session::stored_text(s.events), events, true},
      {session::stored_text(s.controls), controls, true},
      {"[]", samples, true},
      {" [ ] ", events, true},
      {sample + "}]", samples, false},  // no opening bracket: not JSON
      {"[" + sample + R"(,"ror":null,"drum":null,"note":{"any":[1,{"t":"x"}]}}])", samples, true},
      {"[" + sample + R"(,"ror":12.5,"dt":1,"it":2,"at":3}])", samples, true},
      {R"([{"kind":"first_crack","t":1,"bt":2,"et":3}])", events, true},
      {R"([{"t":1,"power":2,"airflow":3,"drum":null,"source":"plan"}])", controls, true},
      // Not a list of records.
      {"{}", samples, false},
      {"null", samples, false},
      {R"("samples")", samples, false},
      {"[null]", samples, false},
      {"[1, 2]", samples, false},
      {"[{}]", samples, false},
      {"[[0, 200, 220, null, 50, 30]]", samples, false},  // the array form no writer of ours writes
      {"[" + sample + "}, null]", samples, false},
      {"{}", events, false},
      {"[null]", events, false},
      {"{}", controls, false},
      // A field missing, twice, or of another kind.
      {R"([{"airflow":30,"bt":200,"et":220,"t":0}])", samples, false},
      {"[" + sample + R"(,"t":1}])", samples, false},
      {R"([{"airflow":30,"bt":200,"et":"220","power":50,"t":0}])", samples, false},
      {R"([{"airflow":30,"bt":200,"et":null,"power":50,"t":0}])", samples, false},
      {"[" + sample + R"(,"ror":[]}])", samples, false},
      {"[" + sample + R"(,"drum":"fast"}])", samples, false},
      {R"([{"kind":"crack","t":1,"bt":2,"et":3}])", events, false},
      {R"([{"kind":"drop","t":1,"bt":2,"et":3,"auto":1}])", events, false},
      {R"([{"kind":{"drop":null},"t":1,"bt":2,"et":3}])", events, false},
      {R"([{"t":1,"power":2,"airflow":3}])", controls, false},
      {R"([{"t":1,"power":2,"airflow":3,"source":null}])", controls, false},
  };
  Checker checker;
  for (const auto& c : cases) {
    // Each follower gets a shape of its own, so neither run can see state left by the other.
    ListShape fast(c.fields), slow(c.fields);
    const Status whole = checker.follow(c.text, fast);
    const Status followed = follow(c.text, slow);
    EXPECT_EQ(whole.ok(), c.taken) << c.text.substr(0, 200) << (whole ? "" : ": " + whole.error());
    EXPECT_EQ(followed.ok(), c.taken) << c.text.substr(0, 200) << (followed ? "" : ": " + followed.error());
    // Only sample texts that were taken are read back. The sample rows are recognised by the
    // address of their field list, so they must all use the same span.
    if (!c.taken || c.fields.data() != samples.data()) continue;
    EXPECT_TRUE(from_text<std::vector<Sample>>(c.text)) << c.text.substr(0, 200);
  }
  // A text that is no JSON is refused in parse's words by both.
  ListShape fast(samples), slow(samples);
  // Here the shape must not change the wording: a syntax error reports what parse reports.
  EXPECT_EQ(checker.follow("[1,]", fast).error(), parse("[1,]").error());
  EXPECT_EQ(follow("[1,]", slow).error(), parse("[1,]").error());
}

}  // namespace
}  // namespace zuvod::json
