// test-label: import
#include "core/alog_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/pyliteral.h"

namespace zuvod {
namespace {

using alog_events::Control;
using alog_events::SpecialEvent;

// A literal that does not parse is reported here and handed on as a null value, so the calling
// test goes on to its own checks.
json::Value log_of(const std::string& literal) {
  auto v = pyliteral::parse(literal);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// Keeps the order of the events, so one comparison checks both which entries survived and how they
// were sorted.
std::vector<std::size_t> indexes(const std::vector<SpecialEvent>& events) {
  std::vector<std::size_t> out;
  for (const auto& e : events) out.push_back(e.index);
  return out;
}

// One position across the four lists makes one event. Of the eight indexes, -1, 'x', None and 100
// fall out, because a limit of 100 samples allows only 0 to 99; 12.7 is cut to 12.
TEST(SpecialEvents, ReadsSideBySideAndOrdersByIndexStably) {
  const auto log = log_of(
      "{'specialevents': [50, 40, 40, 12.7, -1, 'x', None, 100],"
      " 'specialeventstype': [3, 0, 1, 7, 3, 3, 3, 3],"
      " 'specialeventsvalue': [8.5, 11, 1.04, -3.5, 5, 5, 5, 5],"
      " 'specialeventsStrings': ['75%', 'Fan \\\\u00e9 ', ' 7,5 kPa', '', 'a', 'b', 'c', 'd']}");
  const auto events = alog_events::read(log, 100);
  ASSERT_EQ(indexes(events), (std::vector<std::size_t>{12, 40, 40, 50}));
  EXPECT_EQ(events[0].kind, 4);
  EXPECT_EQ(events[0].name, "--");
  EXPECT_EQ(events[0].control, std::nullopt);
  // A stored v from 1 upwards stands for (v - 1) * 10, so 8.5 gives 75 and 11 gives 100. On the
  // negative side it is (v + 1) * 10, so -3.5 gives -25. The 0.4 that comes from 1.04 ends as 0.
  EXPECT_EQ(events[0].value, -25);
  EXPECT_EQ(events[1].text, "Fan é");  // position 1 before position 2
  EXPECT_EQ(events[1].value, 100);
  EXPECT_EQ(events[1].control, Control::airflow);
  EXPECT_EQ(events[2].value, 0);
  EXPECT_EQ(events[2].control, Control::drum);
  EXPECT_EQ(events[2].number, std::optional(std::pair<double, std::string>{7.5, "kPa"}));
  EXPECT_EQ(events[3].value, 75);
  EXPECT_EQ(events[3].name, "Burner");
  EXPECT_EQ(events[3].control, Control::power);
}

// Three texts against five indexes leave three events, and without the list of texts there is
// nothing to pair. A log whose top level is a list gives no events either, rather than an error.
TEST(SpecialEvents, ShortestListDecidesAndMissingListGivesNone) {
  const auto log = log_of(
      "{'specialevents': [1, 2, 3, 4, 5], 'specialeventstype': [0, 0, 0, 0, 0],"
      " 'specialeventsvalue': [1, 1, 1, 1, 1], 'specialeventsStrings': ['a', 'b', 'c']}");
  EXPECT_EQ(indexes(alog_events::read(log, 100)), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(indexes(alog_events::read(log, 3)), (std::vector<std::size_t>{1, 2}));  // index 3 is beyond the samples
  EXPECT_TRUE(alog_events::read(log_of("{'specialevents': [1], 'specialeventstype': [0], 'specialeventsvalue': [1]}"), 10)
                  .empty());
  EXPECT_TRUE(alog_events::read(log_of("[1, 2]"), 10).empty());
}

TEST(SpecialEvents, KindsAndValues) {
  struct Case {
    const char* type;
    const char* value;
    int kind;
    double expected_value;
  };
  // Only a plain integer picks its slot: 2.0 and True land in slot 4 just like the unknown 7,
  // while -3 is held at 0. The value -0.4 and the quoted '9' both count as 0.
  for (const Case& c : {Case{"7", "8.5", 4, 75}, Case{"2.0", "1.0", 4, 0}, Case{"-3", "-0.4", 0, 0},
                        Case{"2", "'9'", 2, 0}, Case{"1", "-3.5", 1, -25}, Case{"True", "11", 4, 100}}) {
    const auto log = log_of(std::string("{'specialevents': [0], 'specialeventstype': [") + c.type +
                            "], 'specialeventsvalue': [" + c.value + "], 'specialeventsStrings': ['']}");
    const auto events = alog_events::read(log, 5);
    ASSERT_EQ(events.size(), 1u) << c.type;
    EXPECT_EQ(events[0].kind, c.kind) << c.type;
    EXPECT_EQ(events[0].value, c.expected_value) << c.value;
  }
}

TEST(SpecialEvents, TypeNames) {
  using Names = std::array<std::string, 5>;
  EXPECT_EQ(alog_events::type_names(log_of("{}")), (Names{"Air", "Drum", "Damper", "Burner", "--"}));
  EXPECT_EQ(alog_events::type_names(log_of("{'default_etypes_set': [0, 0, 1, 1, 0]}")),
            (Names{"Air", "Drum", "Cooling", "Heater", "--"}));
  // Only the integer 1 switches a slot to its other name: True leaves Damper in slot 2, while 1
  // gives Heater in slot 3.
  EXPECT_EQ(alog_events::type_names(log_of("{'default_etypes_set': [1.0, 0, True, 1, 0]}")),
            (Names{"Air", "Drum", "Damper", "Heater", "--"}));
  EXPECT_EQ(alog_events::type_names(log_of("{'etypes': ['Fan', 'Drum', 'Damper', 'Gas', '--'],"
                                           " 'default_etypes': [False, False, False, False, False]}")),
            (Names{"Fan", "Drum", "Damper", "Gas", "--"}));
  // A name of the log's own counts unless its flag is True or it is blank: slot 0 is blank and
  // slot 1 is flagged, so both fall back, while the integer 1 does not hold back Gas.
  EXPECT_EQ(alog_events::type_names(log_of("{'etypes': ['  ', 'Speed', 'Flap', 'Gas', 'x'],"
                                           " 'default_etypes': [False, True, False, 1, False]}")),
            (Names{"Air", "Drum", "Flap", "Gas", "x"}));
  EXPECT_EQ(alog_events::control_of("Gas", 3), Control::power);
}

TEST(SpecialEvents, ControlOfNameAndSlot) {
  struct Case {
    const char* name;
    int kind;
    std::optional<Control> control;
  };
  // A known word in the name beats the slot, so an exhaust fan in slot 3 is airflow, and drum or
  // heater beats fan or air. Cooling names control nothing, even in slot 2. An unknown name such
  // as Flap follows its slot, and slot 4 has no control even for Burner.
  for (const Case& c : {Case{"Cooling", 2, std::nullopt}, Case{"Damper", 2, Control::airflow},
                        Case{"Exhaust Fan", 3, Control::airflow}, Case{"Drum fan", 0, Control::drum},
                        Case{"Heater air", 0, Control::power}, Case{"Flap", 0, Control::airflow},
                        Case{"Flap", 1, Control::drum}, Case{"Flap", 2, Control::airflow},
                        Case{"Flap", 3, Control::power}, Case{"Burner", 4, std::nullopt},
                        Case{"BURNER", 0, Control::power}, Case{"冷却风", 0, std::nullopt},
                        Case{"滚筒转速", 0, Control::drum}, Case{"火力", 0, Control::power},
                        Case{"气流", 3, Control::airflow}}) {
    EXPECT_EQ(alog_events::control_of(c.name, c.kind), c.control) << c.name << " in slot " << c.kind;
  }
}

TEST(SpecialEvents, LeadingNumber) {
  using Number = std::optional<std::pair<double, std::string>>;
  struct Case {
    const char* text;
    Number number;
  };
  // A comma is a decimal point, so "1,000" reads as 1. The number has to come first, exponents are
  // left in the rest, and a second decimal point refuses the whole text.
  for (const Case& c : {Case{"75", Number({75, ""})}, Case{"75%", Number({75, "%"})},
                        Case{" 7,5 kPa ", Number({7.5, "kPa"})}, Case{"-5 rpm", Number({-5, "rpm"})},
                        Case{"+5", Number({5, ""})}, Case{"1,000", Number({1, ""})}, Case{"1e3", Number({1, "e3"})},
                        Case{".5", Number({0.5, ""})}, Case{"75 火力", Number({75, "火力"})},
                        Case{"1.2.3", std::nullopt}, Case{"+", std::nullopt}, Case{"火力 75", std::nullopt},
                        Case{"", std::nullopt}, Case{"5-3", Number({5, "-3"})}}) {
    EXPECT_EQ(alog_events::leading_number(c.text), c.number) << c.text;
  }
}

}  // namespace
}  // namespace zuvod
