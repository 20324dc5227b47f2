/*
 * Exercises reading and writing JSON through the record and enum tables, using one small enum and
 * two structs declared here. The specialisations describe the names, the field order and what
 * happens when a field is absent; from_text and to_text then work from them. Tables of texts cover
 * the accepted forms, the exact refusal messages and the nesting limit, which holds for parse and
 * from_text alike. The writing tests compare the direct writers with the output of nlohmann for
 * the same value.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvod::testing_json {

enum class Color { Red, DarkBlue };

struct Inner {
  double x = 0;
  std::optional<double> y;
};

struct Outer {
  std::string name;
  Color color = Color::Red;
  std::vector<Inner> items;
  bool flag = false;
  std::optional<std::string> note;
  std::map<Color, double> weights;
};

}  // namespace zuvod::testing_json

using zuvod::testing_json::Color;
using zuvod::testing_json::Inner;
using zuvod::testing_json::Outer;

// Names stand in the order of the enumerators, so Red is "red" and DarkBlue is "dark_blue";
// reordering one side alone would swap them. The type string appears in messages such as "expected
// enum Color". A specialisation must be declared before anything instantiates the template for
// Color.
template <>
struct zuvod::json::EnumNames<Color> {
  static constexpr std::string_view type = "Color";
  static constexpr std::array<std::string_view, 2> names{"red", "dark_blue"};
};
ZUVOD_JSON_CODEC(Inner);
ZUVOD_JSON_CODEC(Outer);

namespace zuvod::json {
using namespace zuvod::testing_json;
// The order in the tuple is also the order of the array form: [2.5,3] gives x 2.5 and y 3, and [7]
// leaves y absent. An absent y is not written at all, but a y holding infinity is present and is
// written as null.
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(field("x", &Inner::x), field("y", &Inner::y, Need::Default, Emit::OmitAbsent));
};
// The three Need settings differ in what they forgive. A missing flag becomes false, but null for
// it is refused; note may be missing or null and is written as null either way. In the array form
// weights may be left off but note may not, so five elements are read and four are refused.
template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(
      field("name", &Outer::name), field("color", &Outer::color), field("items", &Outer::items),
      field("flag", &Outer::flag, Need::Default), field("note", &Outer::note, Need::Optional),
      field("weights", &Outer::weights, Need::Default, Emit::OmitEmpty));
};
}  // namespace zuvod::json

ZUVOD_JSON_RECORD(Inner)
ZUVOD_JSON_RECORD(Outer)

namespace zuvod::json {
namespace {

TEST(JsonRead, AcceptsRecordsAndTheirAlternativeForms) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Results are compared as written text, which shows the normal form: declared field order
  // whatever the input order, whole numbers with a decimal, unknown keys gone. A repeated key
  // inside the weights map is no error and the last value wins, so dark_blue ends as 4.0, while a
  // repeated record field is refused.
  const Case cases[] = {
      {R"({"name":"a","color":"red","items":[],"note":null})", R"({"name":"a","color":"red","items":[],"flag":false,"note":null})"},
      {R"({"unknown":[1,2],"color":{"dark_blue":null},"name":"b","items":[{"x":1}],"flag":true})",
       R"({"name":"b","color":"dark_blue","items":[{"x":1.0}],"flag":true,"note":null})"},
      {R"(["c","red",[[2.5,3]],false,"n"])", R"({"name":"c","color":"red","items":[{"x":2.5,"y":3.0}],"flag":false,"note":"n"})"},
      {R"(["c","red",[],false,null,{"dark_blue":2,"red":1,"dark_blue":4}])",
       R"({"name":"c","color":"red","items":[],"flag":false,"note":null,"weights":{"red":1.0,"dark_blue":4.0}})"},
      {"  {\"name\":\"d\",\"color\":\"red\",\"items\":[[7]]}\n ", R"({"name":"d","color":"red","items":[{"x":7.0}],"flag":false,"note":null})"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Outer>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(to_text(*r), c.written) << c.text;
  }
}

TEST(JsonRead, RefusesWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"color":"red","items":[]})", "missing field `name`"},
      {R"({"name":"a","name":"b","color":"red","items":[]})", "duplicate field `name`"},
      {R"({"name":"a","color":"red","items":[{"x":1,"x":2}]})", "duplicate field `x`"},
      {R"({"name":"a","color":"Red","items":[]})", "unknown variant `Red`, expected `red` or `dark_blue`"},
      {R"({"name":"a","color":{"red":1},"items":[]})", "invalid type: map, expected enum Color"},
      {R"({"name":"a","color":"red","items":[{"x":null}]})", "invalid type: null, expected f64"},
      {R"({"name":"a","color":"red","items":[],"flag":null})", "invalid type: null, expected a boolean"},
      {R"(["a","red"])", "invalid length 2, expected struct Outer with 6 elements"},
      {R"(["a","red",[],false])", "invalid length 4, expected struct Outer with 6 elements"},
      {R"(["a","red",[],false,null,{},1])", "invalid length 7, expected struct Outer with 6 elements"},
      {R"({"name":"a","color":"red","items":[],"weights":{"blue":1}})", "unknown variant `blue`, expected `red` or `dark_blue`"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Outer>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(JsonRead, RefusesBadTextAndIgnoresDuplicatesOfUnknownKeys) {
  // These fail for different reasons: text after the value, a text cut short, an empty text, and a
  // number too large for a double.
  for (const char* bad : {R"({"name":"a","color":"red","items":[]} x)", R"({"name":)", "", R"({"name":"a","color":"red","items":[1e999]})"}) {
    EXPECT_FALSE(from_text<Outer>(bad).ok()) << bad;
  }
  EXPECT_TRUE(from_text<Outer>(R"({"z":1,"z":2,"name":"a","color":"red","items":[]})").ok());
}

TEST(JsonRead, DuplicateMarksStayWithTheirObjectWhenArraysGrow) {
  std::string text = R"({"name":"a","color":"red","items":[)";
  // A hundred objects each use x once, which is no duplicate. Only the last object repeats it,
  // after the array has grown many times, so the record of fields already seen must belong to the
  // right object.
  for (int i = 0; i < 100; ++i) text += R"({"x":1},)";
  text += R"({"x":1,"x":2}]})";
  auto r = from_text<Outer>(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate field `x`");
}

// An empty close leaves the text unclosed, which is how the stream of openers below is made.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A value nested without bound would be built and written back out
// recursively until the stack runs out; the limit is checked on the text,
// before anything is built.
TEST(JsonRead, NestingIsLimitedBeforeAnythingIsBuilt) {
  // The number is spelled out here while the rows use kMaxDepth, so the two have to agree.
  const std::string too_deep = "nested too deeply: more than 64 levels of arrays and objects";
  struct Case {
    std::string label;
    std::string text;
    bool ok;
  };
  // The mixed row repeats a two-level opener kMaxDepth / 2 times to land exactly on the limit. The
  // unclosed row is about 24 MB of openers and must be refused for its depth, not for its missing
  // ends.
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxDepth, "[", "1", "]"), true},
      {"objects at the limit", nested(kMaxDepth, R"({"a":)", "1", "}"), true},
      {"mixed at the limit", nested(kMaxDepth / 2, R"([{"a":)", "1", "}]"), true},
      {"brackets inside strings do not count", nested(2, "[", "\"" + std::string(1000, '[') + "\\\"{{{\"", "]"), true},
      {"arrays one past", nested(kMaxDepth + 1, "[", "1", "]"), false},
      {"objects one past", nested(kMaxDepth + 1, R"({"a":)", "1", "}"), false},
      {"90,000 arrays", nested(90000, "[", "", "]"), false},
      {"unclosed, as a stream of openers", nested(4'800'000, R"({"a":)", "", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = parse(c.text);
    EXPECT_EQ(doc.ok(), c.ok);
    // The error is read only if the parse did fail; an unexpected success has already been
    // reported above.
    if (!c.ok && !doc.ok()) {
      EXPECT_EQ(doc.error(), too_deep);
    }
  }
  // Records and stored values go through the same entry.
  auto record = from_text<Outer>(R"({"name":"a","color":"red","items":[],"extra":)" + nested(100, "[", "", "]") + "}");
  // The deep value sits under a key the record does not know, so skipped content counts towards
  // the limit too.
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), too_deep);
}

TEST(JsonWrite, NonFiniteNumbersBecomeNullAndDoNotReadBack) {
  // x holds NaN and y holds infinity. Both become null, and since x is required and refuses null,
  // the text cannot be read again. The dump of to_value has the same content with its keys in
  // alphabetical order.
  Outer o{"n", Color::Red, {{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}}, false, {}, {}};
  std::string text = to_text(o);
  EXPECT_EQ(text, R"({"name":"n","color":"red","items":[{"x":null,"y":null}],"flag":false,"note":null})");
  EXPECT_FALSE(from_text<Outer>(text).ok());
  EXPECT_EQ(dump(to_value(o)), R"({"color":"red","flag":false,"items":[{"x":null,"y":null}],"name":"n","note":null})");
}

// Text written directly must be the text nlohmann writes of the same value.
TEST(JsonWrite, DirectScalarsAreWhatNlohmannWrites) {
  const auto nlohmann_text = [](const auto& v) { return Ordered(v).dump(); };
  // Every number with at most one decimal up to 200,000, either sign: the
  // common case has a quick form of its own, for numbers below 100,000.
  for (std::int64_t n = -1'999'999; n <= 1'999'999; ++n) {
    // An integer divided by ten gives the double nearest to the one-decimal number, whereas adding
    // 0.1 repeatedly would drift. The range runs to 199,999.9 and so crosses the end of the quick
    // form at 100,000.
    const double d = static_cast<double>(n) / 10;
    std::string text;
    append_double(d, text);
    // A fatal check stops at the first mismatch; otherwise one mistake could print millions of
    // failures.
    ASSERT_EQ(text, nlohmann_text(d)) << n;
  }
  // These lie outside the quick form or at its edges: signed zero, more than one decimal,
  // exponents, the smallest and largest doubles, and 0.1 + 0.2, which needs 17 digits.
  const double others[] = {0.0,    -0.0,   0.25,     -0.05,   123.456,  1e-7,   1e21,      -1e22,
                           1e6,    1e7 + 0.5, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, 2.5e15, 999999.95};
  for (double d : others) {
    std::string text;
    append_double(d, text);
    EXPECT_EQ(text, nlohmann_text(d)) << d;
  }
  const std::string texts[] = {"", "plain", "咖啡 焦糖", "quote \" and \\", "tab\tnew\nline", "\x7f", "é"};
  for (const std::string& t : texts) {
    std::string text;
    append_string(t, text);
    EXPECT_EQ(text, nlohmann_text(t)) << t;
  }
  // Bytes that are no UTF-8 are refused as nlohmann refuses them.
  std::string broken;
  EXPECT_ANY_THROW(append_string("\xff\xfe", broken));
}

}  // namespace
}  // namespace zuvod::json
