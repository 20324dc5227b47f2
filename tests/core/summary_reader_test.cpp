/*
 * Runs the direct summary reader and the JSON codec over one table of texts and demands the same
 * outcome from both. For each text the codec's result is the reference: first a full read is
 * compared with it, then a figures-only read, then the checked read in both modes. Refusals must
 * agree too, so the table mixes complete summaries with wrong types, missing keys, duplicates, odd
 * numbers and broken JSON.
 */
#include "core/summary_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/summary.h"

namespace zuvod {
namespace {

Summary full_summary() {
  Summary s;
  s.total_time = 600;
  s.charge_bt = 201.3;
  s.tp = Point{62, 91.4};
  s.yellow = Point{255, 151.2};
  s.first_crack = Point{455, 195.6};
  s.drop = Point{600, 207.9};
  s.drying_time = 255;
  s.maillard_time = 200;
  s.dev_time = 145;
  s.dtr = 24.2;
  s.ror_at_fc = 9.8;
  s.ror_at_drop = 6.1;
  s.peak_ror = Point{70, 21.5};
  s.et_at_drop = 226;
  s.deltas = {Delta{"drop_t", "出豆时间", 560, 600, 40, "s"}, Delta{"drop_bt", "出豆温", 207, 207.9, 0.9, "°C"}};
  s.avg_abs_dev = 1.7;
  s.in_band_pct = 88.5;
  s.ror_gap_maillard = -0.4;
  s.flags = {Flag{"crash", 480, "RoR 骤降"}, Flag{"flick", 560, "RoR 回升"}};
  s.interrupted = true;
  return s;
}

// The direct reading must give what the Summary codec gives for the parsed
// text, reading or refusing, whatever the text holds.
TEST(SummaryReader, ReadsWhatTheCodecReads) {
  const std::string full = json::to_text(full_summary());
  // These are the four keys a summary cannot do without, held without braces so that a case can
  // append one more member and vary just that.
  const std::string base = R"("total_time":600,"charge_bt":200,"deltas":[],"flags":[])";
  const std::string texts[] = {
      full,
      json::dump(json::to_value(full_summary())),
      "{" + base + "}",
      "{" + base + R"(,"extra":{"deep":[1,2,{"x":null}]},"drop":null,"dtr":null})",
      "{" + base + R"(,"interrupted":false})",
      "{" + base + R"(,"interrupted":null})",
      "{" + base + R"(,"interrupted":1})",
      "{" + base + R"(,"drop":[600,207]})",
      "{" + base + R"(,"drop":{"t":600}})",
      "{" + base + R"(,"drop":{"t":600,"bt":"hot"}})",
      "{" + base + R"(,"drop":{"t":600,"bt":207,"t":601}})",
      "{" + base + R"(,"dtr":-0})",
      "{" + base + R"(,"dtr":-0.0})",
      "{" + base + R"(,"dtr":18446744073709551615})",
      "{" + base + R"(,"dtr":123456789012345678901234567890})",
      "{" + base + R"(,"dtr":"20"})",
      "{" + base + R"(,"dev_time":1,"dev_time":2})",
      "{" + base + R"(,"flags":[{"kind":"crash","t":1,"text":"x"}]})",
      "{" + base + R"(,"flags":[["crash",1,"x"]]})",
      "{" + base + R"(,"deltas":[{"key":"k","label":"l","planned":1,"actual":2,"delta":1}]})",
      "{" + base + R"(,"deltas":{}})",
      R"({"total_time":600,"charge_bt":200,"deltas":[]})",
      R"({"charge_bt":200,"deltas":[],"flags":[]})",
      "[600,200,null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,[]]",
      "[]", "{}", "null", "7", R"("summary")", "{", "{} x", "1e400",
  };
  // One reader serves the whole table, so anything it kept from one text would show up as a
  // mismatch on the next.
  summary::Reader reader;
  using Parts = summary::Reader::Parts;
  for (const auto& text : texts) {
    auto direct = reader.read(text);
    auto doc = json::parse(text);
    // A parse error is carried into the codec's result, so broken JSON and JSON of the wrong shape
    // both count as refusals here.
    auto codec = doc ? json::from_value<Summary>(doc->value) : Result<Summary>(err(doc.error()));
    ASSERT_EQ(direct.ok(), codec.ok()) << text << "\n" << (codec ? direct.error() : codec.error());
    if (direct) {
      EXPECT_EQ(*direct, *codec) << text;
      // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign. An absent dtr becomes 1
      // on both sides and passes.
      EXPECT_EQ(std::signbit(direct->dtr.value_or(1)), std::signbit(codec->dtr.value_or(1))) << text;
    }
    // The figures alone: the same summary without deltas and flag texts,
    // read or refused alike.
    auto figures = reader.read(text, Parts::figures);
    ASSERT_EQ(figures.ok(), codec.ok()) << text;
    if (figures) {
      Summary expected = *codec;
      expected.deltas.clear();
      for (auto& f : expected.flags) f.text.clear();
      EXPECT_EQ(*figures, expected) << text;
    }
    // Checked and read in one pass: parse's refusal for what is not JSON,
    // none for JSON that is no summary.
    for (Parts parts : {Parts::all, Parts::figures}) {
      auto checked = reader.read_checked(text, parts);
      ASSERT_EQ(checked.ok(), doc.ok()) << text;
      if (!checked) {
        EXPECT_EQ(checked.error(), doc.error()) << text;
        continue;
      }
      ASSERT_EQ(checked->has_value(), codec.ok()) << text;
      if (codec) {
        // Reading *figures is valid here, because the assertion above tied figures.ok() to
        // codec.ok().
        EXPECT_EQ(**checked, parts == Parts::all ? *codec : *figures) << text;
      }
    }
  }
}

}  // namespace
}  // namespace zuvod
