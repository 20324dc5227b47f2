/*
 * Checks which warnings a roast summary and its import notes give rise to, down to their wording
 * and order. Each row starts from a roast that raises no doubt, or from a nearly empty one,
 * changes a few fields and compares the complete list that doubts::doubts returns. Because the
 * whole list is compared, a change must not set off a second warning by accident, so some rows
 * adjust a neighbouring field as well.
 */
#include "core/doubts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zuvod {
namespace {

constexpr const char* kIgnoredEvents = "有事件标在入豆之前或出豆之后，已忽略";

// A plausible imported roast: nothing in it is doubtful.
Summary plausible() {
  // The figures agree with each other: yellowing at 270 s ends drying, 480 - 270 gives 210 s of
  // maillard_time, 600 - 480 gives 120 s of dev_time, and 120 of 600 is 20 %.
  Summary s;
  s.total_time = 600;
  s.charge_bt = 200;
  s.tp = Point{90, 95};
  s.yellow = Point{270, 155};
  s.first_crack = Point{480, 196};
  s.drop = Point{600, 208};
  s.drying_time = 270;
  s.maillard_time = 210;
  s.dev_time = 120;
  s.dtr = 20.0;
  return s;
}

// Nothing is recomputed after the change: moving first_crack leaves dev_time and dtr as they were,
// so a row that needs other values sets them itself.
template <class Change>
Summary with(Change change) {
  Summary s = plausible();
  change(s);
  return s;
}

TEST(Doubts, TableOfCases) {
  struct Case {
    const char* name;
    Summary summary;
    std::vector<std::string> notes;
    std::vector<std::string> expected;
  };
  Summary bare;
  bare.total_time = 1200;
  // Limits are tested on unrounded values though messages show rounded ones: 179.6 s is too early
  // yet prints as 3:00, and 164.96 °C prints as 165.0. Values exactly on a limit pass, except that
  // yellowing at the same second as first crack is doubted. The first crack rows near 180 s clear
  // yellow, since 270 s would come after it, and those near 235 °C raise the drop to 240 to stay
  // within 3 °C.
  const Case cases[] = {
      {"plausible roast", plausible(), {"其他提示"}, {}},
      {"no events, 20 minutes", bare, {}, {}},
      {"ignored events, once however many notes",
       plausible(),
       {"其他提示", std::string(kIgnoredEvents) + "（3 个）", kIgnoredEvents},
       {"有事件标在入豆之前或出豆之后，入豆或出豆可能标错了"}},
      {"the warning must begin the note", plausible(), {std::string("注意：") + kIgnoredEvents}, {}},
      {"yellowing at first crack", with([](Summary& s) { s.yellow = Point{500, 155}; s.first_crack = Point{500, 196}; }),
       {}, {"转黄（8:20）标在一爆（8:20）之后"}},
      {"first crack at 179.6 s", with([](Summary& s) { s.yellow.reset(); s.first_crack->t = 179.6; }), {}, {"一爆标在入豆后 3:00，太早了"}},
      {"first crack at 180 s", with([](Summary& s) { s.yellow.reset(); s.first_crack->t = 180; }), {}, {}},
      {"first crack at 165 °C passes", with([](Summary& s) { s.first_crack->bt = 165; }), {}, {}},
      {"first crack at 235 °C passes", with([](Summary& s) { s.first_crack->bt = 235; s.drop->bt = 240; }), {}, {}},
      {"first crack at 164.96 °C", with([](Summary& s) { s.first_crack->bt = 164.96; }), {},
       {"一爆时豆温 165.0°C，不像一爆"}},
      {"first crack at 235.04 °C", with([](Summary& s) { s.first_crack->bt = 235.04; s.drop->bt = 240; }), {},
       {"一爆时豆温 235.0°C，不像一爆"}},
      {"drop exactly 3 °C below first crack", with([](Summary& s) { s.drop->bt = 193; }), {}, {}},
      {"drop more than 3 °C below first crack", with([](Summary& s) { s.drop->bt = 192.9; }), {},
       {"出豆温 192.9°C 比一爆时 196.0°C 还低"}},
      {"no drop event", with([](Summary& s) { s.drop.reset(); }), {}, {}},
      {"development 300 s at 35 %", with([](Summary& s) { s.dev_time = 300; s.dtr = 35; }), {}, {}},
      {"development ratio 35.1 %", with([](Summary& s) { s.dev_time = 200; s.dtr = 35.1; }), {},
       {"发展时间 3:20（占 35.1%），出豆可能标晚了"}},
      {"development 300.4 s without a ratio", with([](Summary& s) { s.dev_time = 300.4; s.dtr.reset(); }), {},
       {"发展时间 5:00（占 0.0%），出豆可能标晚了"}},
      {"30 minutes exactly", with([](Summary& s) { s.total_time = 1800; }), {}, {}},
      {"just over 30 minutes", with([](Summary& s) { s.total_time = 1800.4; }), {}, {"从入豆到出豆 30:00，不像一锅烘焙"}},
      {"without first crack only the notes and the length count",
       with([](Summary& s) {
         // With no first crack there is nothing to compare yellowing at 900 s or a drop at 100 °C
         // with, so both pass unremarked.
         s.first_crack.reset();
         s.dev_time.reset();
         s.dtr.reset();
         s.yellow = Point{900, 120};
         s.drop = Point{1900, 100};
         s.total_time = 1900;
       }),
       {kIgnoredEvents},
       {"有事件标在入豆之前或出豆之后，入豆或出豆可能标错了", "从入豆到出豆 31:40，不像一锅烘焙"}},
      {"every doubt, in order",
       with([](Summary& s) {
         // One set of values trips all the checks: yellowing at 170 s follows first crack at 150
         // s, 150.25 °C is under 165, and the drop is over 3 °C colder. Development is 1850 - 150
         // = 1700 s, or 28:20, and 1700 / 1850 gives 91.9 %.
         s.yellow = Point{170, 150};
         s.first_crack = Point{150, 150.25};
         s.drop = Point{1850, 140};
         s.total_time = 1850;
         s.dev_time = 1700;
         s.dtr = 91.9;
       }),
       {kIgnoredEvents},
       {"有事件标在入豆之前或出豆之后，入豆或出豆可能标错了", "转黄（2:50）标在一爆（2:30）之后",
        "一爆标在入豆后 2:30，太早了", "一爆时豆温 150.2°C，不像一爆", "出豆温 140.0°C 比一爆时 150.2°C 还低",
        "发展时间 28:20（占 91.9%），出豆可能标晚了", "从入豆到出豆 30:50，不像一锅烘焙"}},
  };
  for (const auto& c : cases) EXPECT_EQ(doubts::doubts(c.summary, c.notes), c.expected) << c.name;
}

}  // namespace
}  // namespace zuvod
