/*
 * Pins down the JSON text of device readings and cues in both directions, and what a Device does
 * when a subclass supplies only the members it must. The JSON tests walk tables: a text goes
 * through from_text, and the outcome is compared with an expected value or an exact error message.
 * Not every reading survives a round trip, because a non-finite temperature is written as null and
 * a required channel refuses null. The last test drives a minimal subclass through its base type.
 */
#include "core/device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuvod {
namespace {

TEST(ReadingJson, WritesOptionalChannelsOnlyWhenPresent) {
  struct Case {
    Reading reading;
    const char* text;
  };
  // Whole numbers gain a decimal, so 180 comes out as 180.0. An empty channel in the middle is
  // left out, not written as null: with dt empty, the key it follows et directly.
  const Case cases[] = {
      {Reading{200.5, 180}, R"({"bt":200.5,"et":180.0})"},
      {Reading{1, 2, 3, 4, 5}, R"({"bt":1.0,"et":2.0,"dt":3.0,"it":4.0,"at":5.0})"},
      {Reading{1, 2, std::nullopt, 4, std::nullopt}, R"({"bt":1.0,"et":2.0,"it":4.0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.reading), c.text);
    auto back = json::from_text<Reading>(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.reading) << c.text;
  }
}

TEST(ReadingJson, ReadsTheAcceptedFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Reading> read;  // absent: the read fails
    const char* error = "";
  };
  // The array form is positional, so [1,2,null,4] sets bt, et and it. Its last three places may be
  // left off, but one element or six is refused. In the object form key order is free and the
  // unknown key rh is skipped; null empties an optional channel but is refused for bt.
  const Case cases[] = {
      {R"({"et":180,"rh":40,"bt":200})", Reading{200, 180}},
      {R"({"bt":1,"et":2,"dt":null,"it":null,"at":7})", Reading{1, 2, std::nullopt, std::nullopt, 7}},
      {"[1,2]", Reading{1, 2}},
      {"[1,2,3,4,5]", Reading{1, 2, 3, 4, 5}},
      {"[1,2,null,4]", Reading{1, 2, std::nullopt, 4}},
      {"[1]", std::nullopt, "invalid length 1, expected struct Reading with 5 elements"},
      {"[1,2,3,4,5,6]", std::nullopt, "invalid length 6, expected struct Reading with 5 elements"},
      {R"({"bt":null,"et":2})", std::nullopt, "invalid type: null, expected f64"},
      {R"({"bt":1})", std::nullopt, "missing field `et`"},
      {R"({"bt":1,"et":2,"bt":3})", std::nullopt, "duplicate field `bt`"},
      {R"("hot")", std::nullopt, "invalid type: string \"hot\", expected struct Reading"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Reading>(c.text);
    if (c.read) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.read) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ReadingJson, ANonFiniteTemperatureDoesNotComeBack) {
  const Reading hot{std::numeric_limits<double>::quiet_NaN(), 180};
  const std::string text = json::to_text(hot);
  EXPECT_EQ(text, R"({"bt":null,"et":180.0})");
  EXPECT_FALSE(json::from_text<Reading>(text).ok());
}

TEST(ReadingJson, AnAbsentReadingIsNull) {
  // An empty optional taken as a whole is written as null, unlike an empty channel inside a
  // reading, whose key disappears.
  EXPECT_EQ(json::to_text(std::optional<Reading>{}), "null");
  auto r = json::from_text<std::optional<Reading>>("null");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(CueJson, KindsAndCues) {
  struct Case {
    const char* text;
    std::optional<Cue> read;
    const char* error = "";
  };
  // A kind is read from its bare name or from an object that maps the name to null. Writing uses
  // the bare name, as the check after the loop shows.
  const Case cases[] = {
      {R"({"kind":"yellowing","at":312.5})", Cue{CueKind::yellowing, 312.5}},
      {R"({"at":400,"kind":{"first_crack":null},"x":1})", Cue{CueKind::first_crack, 400}},
      {R"(["first_crack",7])", Cue{CueKind::first_crack, 7}},
      {R"({"kind":"second_crack","at":1})", std::nullopt,
       "unknown variant `second_crack`, expected `yellowing` or `first_crack`"},
      {R"({"kind":"yellowing"})", std::nullopt, "missing field `at`"},
      {R"({"kind":"yellowing","at":1,"at":2})", std::nullopt, "duplicate field `at`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Cue>(c.text);
    if (c.read) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.read) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(json::to_text(Cue{CueKind::first_crack, 400}), R"({"kind":"first_crack","at":400.0})");
  EXPECT_EQ(json::to_text(std::vector<CueKind>{}), "[]");
}

// A device that supplies only what every device must.
class BareDevice : public Device {
 public:
  std::string_view kind() const override { return "modbus"; }
  std::string name() const override { return "bare"; }
  Result<Reading> read(double) override { return Reading{20, 20}; }
  bool has_et() const override { return false; }
};

TEST(Device, DefaultsAnswerNothingAndDoNothing) {
  BareDevice device;
  // Going through the base reference makes kind() reach the override by virtual dispatch, while
  // members BareDevice leaves alone run the base defaults. The four calls below return nothing to
  // compare, so they only have to complete.
  Device& d = device;
  d.set_controls(80, 20);
  d.on_charge();
  d.on_drop();
  d.shutdown();
  EXPECT_FALSE(d.controls_machine());
  EXPECT_TRUE(d.take_cues().empty());
  EXPECT_FALSE(d.save_state().has_value());
  EXPECT_FALSE(d.raw_reply().has_value());
  EXPECT_FALSE(d.reading_age().has_value());
  EXPECT_EQ(d.kind(), "modbus");
}

}  // namespace
}  // namespace zuvod
