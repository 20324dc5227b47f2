// Reading the service's answers and the stored session, and writing the
// account status: strict readers whose errors name keys and types, never a
// value (a session answer carries tokens).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <fmt/format.h>

#include "account/clock.h"
#include "account/records.h"

namespace zuvod::account {
namespace {

constexpr std::int64_t kNewYear = 1767225600;  // 2026-01-01T00:00:00Z

// The offset is subtracted to reach UTC: 08:00 at +08:00 and 19:00 on the day before at -05:00
// both give midnight. A text that stops after the seconds reads as UTC. What follows the offset
// matters: a bracketed zone name after +08:00 is accepted, while a space or letters other than Z
// are refused, and so is an offset with no colon. The leap-day case is 19782 whole days plus 12
// hours, which gives 1709208000.
TEST(ParseExpiry, ReadsFixedFieldsAnOptionalFractionAndTheOffset) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"2026-01-01T00:00:00Z", kNewYear},
      {"2026-01-01T08:00:00+08:00", kNewYear},
      {"2025-12-31T19:00:00-05:00", kNewYear},
      {"2026-01-01T00:00:00.123456Z", kNewYear},
      {"2026-01-01T00:00:00", kNewYear},
      {"2026/01/01 00:00:00Z", kNewYear},  // separators are not looked at
      {"2026-01-01T08:00:00+08:00[Asia]", kNewYear},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2026-01-01T08:00:00+0800", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"2026-01-01T00:00:00UTC", std::nullopt},
      {"2026-01-01", std::nullopt},
      {"", std::nullopt},
      {"20x6-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01T0a:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_expiry(c.text), c.expected) << c.text;
}

// Encoding works on bytes, not characters, so é, which is two bytes in UTF-8, becomes two escapes.
// A space becomes %20 and a real plus becomes %2B, so a server that reads plus as a space still
// gets the right value. The percent sign is escaped too, or the value could not be decoded back
// unambiguously.
TEST(EncodeQueryValue, KeepsUnreservedBytesAndEncodesTheRestInUpperCase) {
  EXPECT_EQ(encode_query_value("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(encode_query_value("a b/c+d%e"), "a%20b%2Fc%2Bd%25e");
  EXPECT_EQ(encode_query_value("é"), "%C3%A9");
  EXPECT_EQ(encode_query_value(""), "");
}

// Folds success and failure into one string, so a table needs a single expected column; the fields
// of a successful read are not compared.
std::string read_error(Result<SessionOut> r) { return r.ok() ? "read" : r.error(); }

// Uses EXPECT and not ASSERT because an ASSERT can only return from a void function. On a parse
// failure the test is marked failed and goes on with an empty document, so value() is not called
// on an error.
json::Document doc(const std::string& text) {
  auto d = json::parse(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? std::move(d).value() : json::Document{};
}

// An object may hold extra keys, such as email, but not the same key twice. The array form is
// positional and needs exactly seven elements, with region in third place, unlike the order of the
// object bodies here. Region is accepted as a plain string or as a map with the variant as its
// key.
TEST(SessionOutReader, AcceptsTheSevenKeysAndNamesTheFirstFault) {
  // Holds five of the seven required keys, so a body has to add only account_id and region, the
  // two that most cases vary. Both tokens contain the marker that the loop searches for in the
  // result.
  const std::string tail =
      R"("name":"Lin","plan":"pro","refresh_token":"sekrit-refresh","access_token":"sekrit-access","access_expires_at":"2026-01-01T00:00:00Z")";
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"({"account_id":"a","region":"global",)" + tail + "}", "read"},
      {R"({"account_id":"a","region":{"china":null},)" + tail + "}", "read"},
      {R"({"account_id":"a","region":"global","email":"x@y.z",)" + tail + "}", "read"},
      {R"(["a","Lin","china","pro","r","t","2026-01-01T00:00:00Z"])", "read"},
      {R"({"account_id":"a","region":"eu",)" + tail + "}", "unknown variant for `region`, expected `global` or `china`"},
      {R"({"account_id":"a","region":null,)" + tail + "}", "invalid type for `region`: null, expected a string or map"},
      {R"({"account_id":"a","region":"global","name":"Lin","plan":"pro","refresh_token":"r","access_token":"t"})",
       "missing field `access_expires_at`"},
      {R"({"account_id":"a","account_id":"b","region":"global",)" + tail + "}", "duplicate field `account_id`"},
      {R"({"account_id":7,"region":"global",)" + tail + "}", "invalid type for `account_id`: a number, expected a string"},
      {R"("sekrit-access")", "invalid type: a string, expected struct SessionOut"},
      {R"(["a","Lin"])", "invalid length 2, expected struct SessionOut with 7 elements"},
      {"null", "invalid type: null, expected struct SessionOut"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error(read_session_out(doc(c.body)));
    EXPECT_EQ(got, c.expected) << c.body;
    // A body that is nothing but a token string is the sharpest case: its error may say that it
    // found a string but must not quote it.
    EXPECT_EQ(got.find("sekrit"), std::string::npos);
  }
}

// 5.5 and -1 are valid JSON numbers, so the found type is still "a number" and only the expected
// part tells the reader what is wrong.
TEST(StartOutReader, WantsWholeNonNegativeSeconds) {
  // The interval is pasted in as raw JSON, which lets a caller pass a quoted "5" and get a string
  // instead of a number.
  auto start = [](const std::string& interval) {
    auto r = read_start_out(doc(R"({"device_code":"d","user_code":"u","verification_url":"https://v","interval_s":)" +
                                interval + R"(,"expires_s":600})"));
    return r.ok() ? "read " + std::to_string(r->interval_s) : r.error();
  };
  EXPECT_EQ(start("5"), "read 5");
  EXPECT_EQ(start("5.5"), "invalid type for `interval_s`: a number, expected a whole number, 0 or more");
  EXPECT_EQ(start("-1"), "invalid type for `interval_s`: a number, expected a whole number, 0 or more");
  EXPECT_EQ(start("\"5\""), "invalid type for `interval_s`: a string, expected a whole number, 0 or more");
}

// An absent has_password and a null one must both stay apart from false, since false is a real
// answer. In by_feature an element must be exactly a name followed by a number: one item, three
// items or the two swapped give the same error.
TEST(MeOutReader, NeedsUsageAndTakesHasPasswordAsUnknownWhenAbsentOrNull) {
  struct Case {
    const char* body;
    const char* expected;  // "credit has_password" or the error
  } cases[] = {
      {R"({"usage":{"credit_left":3,"used_this_month":1.5,"by_feature":[]}})", "3 unknown"},
      {R"({"usage":{"credit_left":0.01,"used_this_month":0,"by_feature":[["plan",2]]},"has_password":null})",
       "0.01 unknown"},
      {R"({"usage":{"credit_left":3,"used_this_month":0,"by_feature":[]},"has_password":false})", "3 false"},
      {R"({"has_password":true})", "missing field `usage`"},
      {R"({"usage":null})", "invalid type for `usage`: null, expected struct Usage"},
      {R"({"usage":{"credit_left":3,"used_this_month":0,"by_feature":[["plan"]]}})",
       "invalid element of `by_feature`: expected [feature, amount]"},
      {R"({"usage":{"credit_left":3,"used_this_month":0,"by_feature":[["plan",1,2]]}})",
       "invalid element of `by_feature`: expected [feature, amount]"},
      {R"({"usage":{"credit_left":3,"used_this_month":0,"by_feature":[[2,"plan"]]}})",
       "invalid element of `by_feature`: expected [feature, amount]"},
      {R"({"usage":{"credit_left":"3","used_this_month":0,"by_feature":[]}})",
       "invalid type for `credit_left`: a string, expected a number"},
  };
  for (const auto& c : cases) {
    auto r = read_me_out(doc(c.body));
    std::string got;
    if (!r.ok()) {
      got = r.error();
    } else {
      // The outer test asks whether the flag is known and the inner one reads it; testing only the
      // optional would print "true" for a stored false.
      got = fmt::format("{}", r->usage.credit_left) + " " +
            (r->has_password ? (*r->has_password ? "true" : "false") : "unknown");
    }
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

// A signed-out status still carries all six keys, so a reader can tell unknown from missing by
// finding null.
TEST(AccountStatusJson, WritesEveryKeyInOrderWithNullForWhatIsUnknown) {
  EXPECT_EQ(json::to_text(AccountStatus::of(std::nullopt, std::nullopt)),
            R"({"signed_in":false,"name":null,"plan":null,"region":null,"usage":null,"has_password":null})");
  Session s{"a", "Lin", "pro", Region::china, "x", "r"};
  auto status = AccountStatus::of(s, Usage{2.5, 1, {{"plan", 2}}});
  // Set by hand because of() receives only the session and the usage.
  status.has_password = false;
  EXPECT_EQ(json::to_text(status),
            R"({"signed_in":true,"name":"Lin","plan":"pro","region":"china",)"
            R"("usage":{"credit_left":2.5,"used_this_month":1.0,"by_feature":[["plan",2.0]]},"has_password":false})");
  // JSON has no infinity. The check is made on the value tree, so the null must already be there
  // before any text is written.
  auto odd = AccountStatus::of(s, Usage{std::numeric_limits<double>::infinity(), 0, {}});
  EXPECT_EQ(json::to_ordered(odd)["usage"]["credit_left"], nullptr);
}

// The stored form has its own names, expires_at and refresh_secret, and puts region before plan,
// while the struct initialiser takes plan first.
TEST(StoredSession, RoundTripsInItsOwnKeyOrderAndRefusesAnUnknownRegion) {
  Session s{"acc-1", "Lin", "pro", Region::china, "2026-01-01T00:00:00Z", "refresh-1"};
  const std::string text = stored_text(s);
  EXPECT_EQ(text,
            R"({"account_id":"acc-1","name":"Lin","region":"china","plan":"pro","expires_at":"2026-01-01T00:00:00Z","refresh_secret":"refresh-1"})");
  // A failed read compares an empty session with s and fails the test, instead of reaching into an
  // error.
  EXPECT_EQ(read_stored(text).value_or(Session{}), s);

  // Key order does not matter when reading and an unknown key is skipped.
  auto extra = read_stored(
      R"({"plan":"pro","region":"global","name":"Lin","account_id":"a","expires_at":"e","refresh_secret":"r","more":1})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->refresh_secret, "r");
  // In turn: an unknown region, a missing key, a key repeated with the same value, a number for a
  // string, a cut-off text and an empty one.
  for (const char* bad :
       {R"({"account_id":"a","name":"Lin","region":"eu","plan":"pro","expires_at":"e","refresh_secret":"r"})",
        R"({"account_id":"a","name":"Lin","region":"global","plan":"pro","expires_at":"e"})",
        R"({"account_id":"a","account_id":"a","name":"Lin","region":"global","plan":"pro","expires_at":"e","refresh_secret":"r"})",
        R"({"account_id":"a","name":"Lin","region":"global","plan":"pro","expires_at":"e","refresh_secret":5})",
        "{\"refresh_secret\":\"sekrit\"", ""}) {
    auto r = read_stored(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().find("sekrit"), std::string::npos);
  }
}

}  // namespace
}  // namespace zuvod::account
