// test-label: import
#include "core/alog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zuvod {
namespace {

using alog::ImportedRoast;

// A hand-made log: one sample every `step` s; BT falls from 200 to 100 in
// the first minute, then climbs 0.5 °C/s; ET runs 30 above. Elements are
// Python-literal texts so a test can put None, -1 or a text in any place.
struct Log {
  // Three separate lists joined only by position, so a test can shorten or empty one of them and
  // leave the others as they are.
  std::vector<std::string> t, et, bt;
  std::string mode = "C";
  // Sample indexes of the marks: slot 0 is charge, 1 yellow, 2 first crack, 4 second crack and 6
  // drop. A 0 means unmarked, except for charge, where it is simply the first sample.
  std::vector<std::string> timeindex = {"0", "0", "0", "0", "0", "0", "0", "0"};
  // Further dictionary entries as raw Python text, pasted in just before the closing brace; a
  // trailing comma is allowed there.
  std::string extra;

  // With the default step, index i lies at 2i seconds: index 30 is the low of 100 °C at 60 s, and
  // index 150 is 220 °C at 300 s. The expected numbers in the tests below follow from this curve.
  static Log rising(int n, double step = 2) {
    Log log;
    for (int i = 0; i < n; ++i) {
      const double t = i * step;
      const double bt = t < 60 ? 200 - t * 100 / 60 : 100 + (t - 60) * 0.5;
      // Plain {} prints the shortest text that reads back as the same double, which lets tests
      // compare converted readings exactly.
      log.t.push_back(fmt::format("{}", t));
      log.bt.push_back(fmt::format("{}", bt));
      log.et.push_back(fmt::format("{}", bt + 30));
    }
    return log;
  }

  // Doubled braces are literal braces to the formatter. When extra is empty the dictionary ends in
  // a lone comma, which a Python literal permits.
  std::string text() const {
    auto list = [](const std::vector<std::string>& xs) { return "[" + fmt::format("{}", fmt::join(xs, ", ")) + "]"; };
    return fmt::format("{{'mode': '{}', 'timex': {}, 'temp1': {}, 'temp2': {}, 'timeindex': {}, {}}}", mode, list(t),
                       list(et), list(bt), list(timeindex), extra);
  }
};

// Both controls are measured in percent with 100 as full, so a setting such as 75% passes through
// unchanged.
const alog::MachineScales kScales{"%", "%", 100, 100};

// The capacity matters only for the weights, where it decides whether the written unit can be
// believed.
Result<ImportedRoast> read(const Log& log, double capacity_g = 1000) {
  return alog::read_with(log.text(), kScales, 30, capacity_g);
}

// A refused log fails the test here and yields an empty roast, so that the result is never
// dereferenced without a value.
ImportedRoast read_ok(const Log& log, double capacity_g = 1000) {
  auto r = read(log, capacity_g);
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : ImportedRoast{};
}

// Gives the first event of the kind, or null when there is none. The pointer leads into r.events,
// so with a temporary roast it has to be used within the same expression.
const RoastEvent* event(const ImportedRoast& r, EventKind kind) {
  auto it = std::find_if(r.events.begin(), r.events.end(), [&](const RoastEvent& e) { return e.kind == kind; });
  return it == r.events.end() ? nullptr : &*it;
}

TEST(AlogRead, ReplaysACelsiusLogLikeALiveRoast) {
  Log log = Log::rising(200);  // 398 s
  // Times count from the charge at index 5, which is 10 s: yellow at index 60 is 120 - 10 = 110,
  // first crack 300 - 10 = 290 and drop 380 - 10 = 370.
  log.timeindex = {"5", "60", "150", "0", "0", "0", "190", "0"};
  const auto r = read_ok(log);
  EXPECT_TRUE(r.notes.empty());
  ASSERT_EQ(r.samples.size(), 186u);  // charge at index 5, drop at index 190
  EXPECT_EQ(r.samples.front().t, 0);
  EXPECT_DOUBLE_EQ(r.samples.front().bt, 200 - 10 * 100.0 / 60);
  EXPECT_DOUBLE_EQ(r.samples.back().t, 370);
  ASSERT_NE(event(r, EventKind::turning_point), nullptr);
  // The turning point is worked out from the curve and so carries the automatic flag; the drop
  // comes from a mark in the log and does not.
  EXPECT_TRUE(event(r, EventKind::turning_point)->auto_);
  EXPECT_DOUBLE_EQ(event(r, EventKind::yellow)->t, 110);
  EXPECT_DOUBLE_EQ(event(r, EventKind::first_crack)->t, 290);
  EXPECT_DOUBLE_EQ(event(r, EventKind::first_crack)->bt, 220);
  EXPECT_DOUBLE_EQ(event(r, EventKind::drop)->t, 370);
  EXPECT_FALSE(event(r, EventKind::drop)->auto_);
  EXPECT_TRUE(r.samples.back().ror.has_value());
  // The rate of rise is per minute, so 0.5 °C/s is 30.
  EXPECT_NEAR(*r.samples.back().ror, 30, 1e-6);  // 0.5 °C/s
  EXPECT_TRUE(r.controls.empty());
}

TEST(AlogRead, FahrenheitOnlyForExactlyF) {
  Log log = Log::rising(100);
  log.bt[0] = "400";
  log.mode = "F";
  // (400 - 32) / 1.8 is 204.44. The other spellings below leave the 400 untouched, since the mode
  // is compared without folding case or trimming.
  EXPECT_NEAR(read_ok(log).samples.front().bt, 204.44, 0.01);
  for (const char* mode : {"f", "F ", "C"}) {
    log.mode = mode;
    EXPECT_EQ(read_ok(log).samples.front().bt, 400) << mode;
  }
}

TEST(AlogRead, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Nine times against a hundred temperatures: too few for a curve, so the refusal is the same as
  // when the temperatures are missing altogether.
  Log nine = Log::rising(100);
  nine.t.resize(9);
  Log zeros = Log::rising(100);
  // The charge mark skips the ten good readings, and what follows is only 0 or None, neither of
  // which counts as a temperature.
  zeros.timeindex[0] = "10";
  for (std::size_t i = 10; i < zeros.bt.size(); ++i) zeros.bt[i] = i % 2 ? "0" : "None";
  // 1200 samples a tenth of a second apart end at 119.9 s, just under the two minutes needed, so
  // the length alone causes this refusal.
  Log short_roast = Log::rising(1200, 0.1);
  // Written again with one decimal, because i * 0.1 in binary would otherwise leave long tails in
  // the text.
  for (std::size_t i = 0; i < short_roast.t.size(); ++i) short_roast.t[i] = fmt::format("{:.1f}", i * 0.1);
  Log too_few = Log::rising(19, 20);  // 360 s but only 19 samples
  const Case cases[] = {
      {"{'a': ", "读不懂这个文件：文件不完整（第 7 个字符附近）"},
      {"[1, 2]", "不是烘焙记录"},
      {"{'timex': [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}", "不是烘焙记录：里面没有温度曲线"},
      {nine.text(), "不是烘焙记录：里面没有温度曲线"},
      {zeros.text(), "曲线里没有能用的豆温读数"},
      {short_roast.text(), "曲线太短，不像是一锅完整的烘焙"},
      {too_few.text(), "曲线太短，不像是一锅完整的烘焙"},
  };
  // Calls the reader directly, because the first texts are not logs that the Log helper could
  // build.
  for (const Case& c : cases) {
    auto r = alog::read_with(c.text, kScales, 30, 1000);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(AlogRead, ShortestAcceptedRoastIsExactly120sWith20Samples) {
  Log log = Log::rising(30, 6);
  // 128.2 - 8.2 falls a hair short of 120 in binary floating point.
  for (std::size_t i = 0; i < log.t.size(); ++i) log.t[i] = fmt::format("{:.1f}", 8.2 + 6.0 * static_cast<double>(i));
  // Moves the twentieth sample from 122.2 to 128.2. The charge is at 8.2, so exactly 20 samples
  // span 120 s and both lower limits are met at once.
  log.t[19] = "128.2";
  log.timeindex = {"0", "0", "0", "0", "0", "0", "19", "0"};
  const auto r = read_ok(log);
  EXPECT_EQ(r.samples.size(), 20u);
  EXPECT_NEAR(r.samples.back().t, 120, 1e-9);
  log = Log::rising(30, 6);
  log.timeindex = {"0", "0", "0", "0", "0", "0", "20", "0"};
  EXPECT_EQ(read_ok(log).samples.back().t, 120);
  // The length is compared after rounding to a tenth: that accepts the hair below 120 above, yet
  // still refuses 119.94.
  log.t[20] = "119.94";  // rounds to 119.9
  EXPECT_FALSE(read(log));
}

TEST(AlogRead, ChargeSkipsSamplesWithoutReading) {
  Log log = Log::rising(100);
  log.bt[0] = "-1";
  log.bt[1] = "-1";
  log.bt[2] = "0";
  // The first three readings are missing, so the charge moves on to index 3, which is 190 °C at 6
  // s.
  EXPECT_EQ(event(read_ok(log), EventKind::charge)->bt, log.bt[3] == "195" ? 195 : std::stod(log.bt[3]));
  // A negative, fractional or absent charge mark is dropped and the roast starts at sample 0. Had
  // 5.0 been taken as 5, only 95 samples would remain.
  for (const char* charge : {"-4", "5.0", "None"}) {
    Log l = Log::rising(100);
    l.timeindex[0] = charge;
    EXPECT_EQ(read_ok(l).samples.size(), 100u) << charge;
  }
  // With no marks at all the log is still readable: the charge again skips to index 3, leaving 97
  // of the 100 samples.
  log.timeindex.clear();
  EXPECT_EQ(read_ok(log).samples.size(), 97u);
}

TEST(AlogRead, UnmarkedDropTakesTheLastSample) {
  // A drop on the charge index 5 is no more usable than an unmarked 0. Both end at the last
  // sample, 198 s, which is 188 s after the charge.
  for (const char* drop : {"0", "5"}) {
    Log log = Log::rising(100);
    log.timeindex = {"5", "0", "0", "0", "0", "0", drop, "0"};
    const auto r = read_ok(log);
    EXPECT_EQ(r.notes, std::vector<std::string>{"没有标记出豆，用了记录的最后一点"}) << drop;
    EXPECT_EQ(event(r, EventKind::drop)->t, 188);
  }
}

// Cooling recorded after the beans left: 90 s falling 40 °C from the peak.
Log ran_on() {
  Log log = Log::rising(150);  // peak 219 °C at 298 s, index 149
  // The 45 added samples run from 300 s to 388 s while BT goes from 219 down to 179, so both
  // limits for a recording that ran on are well exceeded.
  for (int k = 1; k <= 45; ++k) {
    log.t.push_back(fmt::format("{}", 298 + 2 * k));
    log.bt.push_back(fmt::format("{}", 219 - k * 40.0 / 45));
    log.et.push_back("250");
  }
  return log;
}

TEST(AlogRead, RanOnRecordingMovesTheDropToTheBtPeak) {
  Log log = ran_on();
  log.bt[0] = "230";  // hotter than the peak, but before the low
  auto r = read_ok(log);
  // The note names the new drop, 298 s written as 4:58. It is the only note, so the one about a
  // missing drop mark does not appear beside it.
  EXPECT_EQ(r.notes, std::vector<std::string>{"记录在出豆之后还在继续，出豆点改到了豆温最高的地方（4:58，219.0°C）"});
  EXPECT_EQ(event(r, EventKind::drop)->t, 298);

  log.timeindex[6] = std::to_string(log.t.size() - 1);  // marked on the very last sample: still checked
  r = read_ok(log);
  EXPECT_EQ(event(r, EventKind::drop)->t, 298);
  EXPECT_EQ(r.notes.size(), 1u);

  // Index 193 is 386 s, one sample before the end. That is enough for the mark to stand, although
  // BT has long been falling.
  log.timeindex[6] = std::to_string(log.t.size() - 2);  // marked earlier: trusted
  r = read_ok(log);
  EXPECT_EQ(event(r, EventKind::drop)->t, 386);
  EXPECT_TRUE(r.notes.empty());
}

TEST(AlogRead, RanOnNeedsMoreThanAMinuteAndTenDegrees) {
  Log mild = ran_on();
  // The tail still lasts 90 s, so only the small fall of 219 - 210 keeps the drop at the end of
  // the log.
  for (std::size_t i = 150; i < mild.bt.size(); ++i) mild.bt[i] = "210";  // falls only 9 °C
  EXPECT_EQ(event(read_ok(mild), EventKind::drop)->t, 388);
  Log brief = ran_on();
  // Thirty samples remain after the peak, down by about 27 °C, so here it is only the time that
  // falls short: exactly 60 s is not more than a minute. ET keeps its full length.
  brief.t.resize(180);  // 60 s after the peak
  brief.bt.resize(180);
  EXPECT_EQ(event(read_ok(brief), EventKind::drop)->t, 358);
}

TEST(AlogRead, MarksOutsideTheRoastAreIgnoredWithOneWarning) {
  Log log = Log::rising(100);
  // First crack sits on the charge index 5 and second crack on 95, past the drop at 90. Both are
  // left out, yet the note appears once.
  log.timeindex = {"5", "60", "5", "0", "95", "0", "90", "0"};
  auto r = read_ok(log);
  EXPECT_EQ(r.notes, std::vector<std::string>{"有事件标在入豆之前或出豆之后，已忽略"});
  EXPECT_NE(event(r, EventKind::yellow), nullptr);
  EXPECT_EQ(event(r, EventKind::first_crack), nullptr);
  EXPECT_EQ(event(r, EventKind::second_crack), nullptr);
  // The range is open at the charge and closed at the drop: a mark on index 90 itself counts, at
  // 180 - 10 = 170 s.
  log.timeindex = {"5", "90", "0", "0", "0", "0", "90", "0"};  // on the drop index: made
  r = read_ok(log);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(event(r, EventKind::yellow)->t, 170);
}

TEST(AlogRead, ThinsFastLogsButKeepsMarksAndDrop) {
  Log log = Log::rising(600, 0.5);  // 299.5 s
  log.timeindex = {"0", "301", "0", "0", "0", "0", "599", "0"};
  // Index 301 is 150.5 s and has no BT, so the mark cannot bring in a sample of its own and
  // settles on the one already pushed at 150 s.
  log.bt[301] = "None";  // yellowing on a sample without reading
  const auto r = read_ok(log);
  // Seconds 0 to 299 make 300 samples. The drop at 299.5 comes less than a second after the last
  // of them and has to be kept regardless.
  EXPECT_EQ(r.samples.size(), 301u);  // one a second, plus the drop at 299.5
  EXPECT_EQ(r.samples.back().t, 299.5);
  EXPECT_EQ(event(r, EventKind::yellow)->t, 150);  // the last pushed sample
}

TEST(AlogRead, SkipsBrokenSamplesAndKeepsThePreviousEt) {
  Log log = Log::rising(100);
  // Time has to move forward, so a repeated clock drops the sample. With the missing BT at 11 and
  // the missing time at 12, three of the 100 are lost.
  log.t[10] = log.t[9];
  log.bt[11] = "-1";
  log.t[12] = "None";
  // A missing ET does not cost the sample: the one at 40 s repeats the ET before it. With no ET
  // list at all there is nothing to repeat and it stays 0.
  log.et[20] = "-1";
  auto r = read_ok(log);
  EXPECT_EQ(r.samples.size(), 97u);
  const auto s = std::find_if(r.samples.begin(), r.samples.end(), [](const Sample& x) { return x.t == 40; });
  ASSERT_NE(s, r.samples.end());
  EXPECT_EQ(s->et, std::prev(s)->et);
  log.et.clear();
  r = read_ok(log);
  EXPECT_TRUE(std::all_of(r.samples.begin(), r.samples.end(), [](const Sample& x) { return x.et == 0; }));
}

// Builds the four event lists from pairs of sample index and text. Every event is of type 3, the
// burner, with a stored value of 0, so the expected powers can only come from the texts. A text
// goes between single quotes unescaped and must not contain one.
std::string events(const std::vector<std::pair<int, std::string>>& at) {
  std::vector<std::string> idx, type, value, text;
  for (const auto& [i, s] : at) {
    idx.push_back(std::to_string(i));
    type.push_back("3");
    value.push_back("0");
    text.push_back("'" + s + "'");
  }
  return fmt::format("'specialevents': [{}], 'specialeventstype': [{}], 'specialeventsvalue': [{}], "
                     "'specialeventsStrings': [{}],",
                     fmt::join(idx, ","), fmt::join(type, ","), fmt::join(value, ","), fmt::join(text, ","));
}

TEST(AlogRead, ControlChangesFromBurnerEvents) {
  struct Case {
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> sources;
    std::vector<double> powers;
  };
  // A setting at the charge is the starting state and not a change by itself. It is written as
  // "start" only once a later change follows, and without it the list begins with the first
  // change.
  const Case cases[] = {
      {{{0, "75%"}}, {}, {}},
      {{{0, "75%"}, {50, "60%"}}, {"start", "artisan"}, {75, 60}},
      {{{50, "60%"}, {70, "50%"}}, {"artisan", "artisan"}, {60, 50}},
      {{{50, "60%"}, {50, "40%"}}, {"artisan"}, {40}},  // same clock: one change, the later setting
      {{{50, "60%"}, {150, "40%"}}, {"artisan"}, {60}},  // after the drop: ignored
  };
  for (const Case& c : cases) {
    Log log = Log::rising(100);
    // Ends the roast at 180 s, so that the events at 50 and 70 fall inside it.
    log.timeindex[6] = "90";
    log.extra = events(c.events);
    const auto r = read_ok(log);
    std::vector<std::string> sources;
    std::vector<double> powers;
    for (const auto& ch : r.controls) {
      sources.push_back(ch.source);
      powers.push_back(ch.power);
    }
    EXPECT_EQ(sources, c.sources) << log.extra;
    EXPECT_EQ(powers, c.powers) << log.extra;
    // An event on the charge index is applied before the first sample is pushed, so that sample
    // already carries 75; otherwise the power begins at 0.
    EXPECT_EQ(r.samples.front().power, c.events.front().first == 0 ? 75 : 0);
  }
}

TEST(AlogRead, DrumSpeedOfTheLog) {
  struct Case {
    const char* drumspeed;
    std::optional<double> drum;
  };
  // The speed has to be a text that begins with a positive number. The bare integer 60 is
  // therefore ignored, as are 0, -5 and a text with the unit in front.
  for (const Case& c : {Case{"'60'", 60}, Case{"'7,5 rpm'", 7.5}, Case{"'.5'", 0.5}, Case{"'rpm 60'", std::nullopt},
                        Case{"'-5'", std::nullopt}, Case{"'0'", std::nullopt}, Case{"'1.2.3'", std::nullopt},
                        Case{"''", std::nullopt}, Case{"60", std::nullopt}}) {
    Log log = Log::rising(100);
    log.extra = std::string("'drumspeed': ") + c.drumspeed + ",";
    const auto r = read_ok(log);
    EXPECT_EQ(r.samples.front().drum, c.drum) << c.drumspeed;
    // Nothing changes the drum during this roast, so the first and the last sample agree.
    EXPECT_EQ(r.samples.back().drum, c.drum) << c.drumspeed;
  }
}

TEST(AlogRead, WeightsTextsAndIds) {
  Log log = Log::rising(100);
  log.timeindex[6] = "90";
  log.extra =
      "'weight': [600, 510, 'kg'], 'roastUUID': 'abc', 'beans': '  Kenya AA ', 'roastingnotes': 'caf\\\\u00e9',"
      " 'roastepoch': 1700000000.9, 'roastisodate': '2024-03-09', 'roastertype': 7,";
  const auto r = read_ok(log, 1000);
  // 600 kg cannot fit a capacity of 1000 g while 600 g can, so both weights are read as grams and
  // the note says so.
  EXPECT_EQ(r.green_g, 600);
  EXPECT_EQ(r.roasted_g, 510);
  EXPECT_EQ(r.notes, std::vector<std::string>{"重量的单位写的是 kg，数值对这台机器来说只可能是克，按克读入"});
  EXPECT_EQ(r.uuid, "abc");
  EXPECT_EQ(r.beans, "Kenya AA");
  EXPECT_EQ(r.roasting_notes, "café");
  // The roaster type is the number 7 in this log, and what is not a text reads as no text.
  EXPECT_EQ(r.roaster_type, "");
  // The fraction of the epoch is cut off, not rounded up.
  EXPECT_EQ(r.roast_epoch, 1700000000);
  EXPECT_EQ(r.iso_date, "2024-03-09");

  // A weight list may stop early: 600 without a unit is taken as grams and the roasted weight
  // stays unknown. The negative epoch and the date without leading zeros are dropped.
  log.extra = "'weight': [600], 'roastUUID': '', 'roastepoch': -5, 'roastisodate': '2024-3-9',";
  const auto plain = read_ok(log);
  EXPECT_EQ(plain.green_g, 600);
  EXPECT_EQ(plain.roasted_g, std::nullopt);
  EXPECT_EQ(plain.uuid, std::nullopt);
  EXPECT_EQ(plain.roast_epoch, std::nullopt);
  EXPECT_EQ(plain.iso_date, std::nullopt);
}

TEST(AlogWeights, Conversion) {
  struct Case {
    const char* unit;
    double v;
    double capacity;
    std::optional<double> grams;
    bool against_unit;
  };
  // The unit is overruled only when that brings the weight within the capacity: 5000 kg stays
  // 5000000 g, because 5000 g would not fit either. A capacity of 0 turns the check off. Units
  // ignore case but must match whole, and results are rounded to a tenth, so 1.5 lb is 680.4 g.
  for (const Case& c : {Case{"g", 600, 1000, 600, false}, Case{"kg", 0.6, 1000, 600, false},
                        Case{"kg", 600, 1000, 600, true}, Case{"kg", 5000, 1000, 5000000, false},
                        Case{"lb", 1.5, 1000, 680.4, false}, Case{"lbs", 1.2, 1000, 544.3, false},
                        Case{"OZ", 20, 1000, 567.0, false}, Case{"oz", 16, 1000, 453.6, false},
                        Case{"g", 0, 1000, std::nullopt, false}, Case{"kgs", 1, 1000, std::nullopt, false},
                        Case{" kg", 1, 1000, std::nullopt, false}, Case{"kg", 600, 0, 600000, false},
                        Case{"G", 5000, 1000, 5000, false}}) {
    const auto g = alog::weight_grams(c.unit, c.v, c.capacity);
    EXPECT_EQ(g ? std::optional(g->grams) : std::nullopt, c.grams) << c.unit << " " << c.v;
    if (g) {
      EXPECT_EQ(g->read_against_unit, c.against_unit) << c.unit << " " << c.v;
    }
  }
}

TEST(AlogEvents, PercentOf) {
  // Parses the number from the text in the same way as the reader does. The 9 passed as the stored
  // value is what shows up whenever the text cannot be used.
  auto ev = [](const char* text, double value) {
    alog_events::SpecialEvent e;
    e.text = text;
    e.value = value;
    e.number = alog_events::leading_number(text);
    return e;
  };
  EXPECT_EQ(alog::percent_of(ev("75%", 9), "kW", 10), 75);
  EXPECT_EQ(alog::percent_of(ev("75", 9), " % ", 10), 75);
  // A bare number is believed only when the machine's own unit is percent; with kW it could mean
  // anything, so the stored 9 is used.
  EXPECT_EQ(alog::percent_of(ev("75", 9), "kW", 10), 9);
  // 7.5 of a full 10 kW is 75 percent. The unit has to match apart from case and the full scale
  // must not be 0, or the stored value is used again.
  EXPECT_EQ(alog::percent_of(ev("7.5 kW", 9), "kW", 10), 75);
  EXPECT_EQ(alog::percent_of(ev("7.5 KW", 9), "kW", 10), 75);
  EXPECT_EQ(alog::percent_of(ev("7.5 kW", 9), "kW", 0), 9);
  EXPECT_EQ(alog::percent_of(ev("7.5 kW", 9), "%", 100), 9);
  EXPECT_EQ(alog::percent_of(ev("Gas up", 9), "%", 100), 9);
}

TEST(AlogEvents, ApplyEventToTheSession) {
  // The session has to be preheated and given a reading before it can be charged. The push at 5
  // sets the clock at which all the events below take effect.
  Session s(30, 0, 0);
  s.start_preheat();
  s.push(Reading{150, 200}, 0);
  ASSERT_TRUE(s.charge());
  s.push(Reading{140, 200}, 5);
  auto ev = [](std::optional<alog_events::Control> control, const char* text, double value) {
    alog_events::SpecialEvent e;
    e.control = control;
    e.text = text;
    e.value = value;
    e.number = alog_events::leading_number(text);
    return e;
  };
  using alog_events::Control;
  // Without a number in the text the stored value decides: 0 changes nothing, while 55 becomes the
  // drum speed.
  EXPECT_FALSE(alog::apply_event(s, ev(Control::drum, "rpm", 0), kScales));
  EXPECT_TRUE(alog::apply_event(s, ev(Control::drum, "rpm", 55), kScales));
  EXPECT_EQ(s.drum, 55);
  // A negative speed still counts as a change: it clears the drum instead of being ignored.
  EXPECT_TRUE(alog::apply_event(s, ev(Control::drum, "-5", 0), kScales));
  EXPECT_EQ(s.drum, std::nullopt);
  // A power above the scale is held at 100 rather than refused.
  EXPECT_TRUE(alog::apply_event(s, ev(Control::power, "150%", 0), kScales));
  EXPECT_EQ(s.power, 100);
  EXPECT_TRUE(alog::apply_event(s, ev(Control::airflow, "40", 0), kScales));
  EXPECT_EQ(s.airflow, 40);
  // An event without a control changes nothing, even though its text is a perfectly good
  // percentage.
  EXPECT_FALSE(alog::apply_event(s, ev(std::nullopt, "80%", 70), kScales));
  EXPECT_EQ(s.power, 100);
  // All the changes fall on the same clock, so they share one entry that holds the latest power
  // and airflow together.
  ASSERT_EQ(s.controls.size(), 2u);  // "start" and one merged "artisan" change
  EXPECT_EQ(s.controls[1].source, "artisan");
  EXPECT_EQ(s.controls[1].power, 100);
  EXPECT_EQ(s.controls[1].airflow, 40);
}

TEST(AlogText, UnescapeAndTextOf) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The logger's own escaping, decoded in one walk from the left; what does
  // not decode to a character stays exactly as written.
  const Case cases[] = {
      {"\\u00e9", "é"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\ud83d", "\\ud83d"},
      {"\\ud83dx", "\\ud83dx"},
      {"\\u12", "\\u12"},
      {"\\u12g4", "\\u12g4"},
      {"\\u+0ab", "\xC2\xAB"},
      {"\\ude00\\u0041", "\\ude00A"},
      {"中\\u6587", "中文"},
      {"plain", "plain"},
      {"\\nEthiopia Gerba Hechere\\n", "\nEthiopia Gerba Hechere\n"},
      {"a\\tb\\r\\n", "a\tb\r\n"},
      {"C:\\\\beans", "C:\\beans"},
      {"a\\\\u0041", "a\\u0041"},    // the doubled backslash is one backslash, not an escape's start
      {"a\\\\\\u0041", "a\\A"},      // three: one backslash, then the escape
      {"\\\\n", "\\n"},
      {"\\x41\\xe9", "A\xC3\xA9"},
      {"\\x4", "\\x4"},
      {"\\x4g", "\\x4g"},
      {"\\x+4", "\\x+4"},
      {"\\U0001F600", "\xF0\x9F\x98\x80"},
      {"\\U0000004", "\\U0000004"},
      {"\\U00110000", "\\U00110000"},  // beyond the last character
      {"\\U0000D800", "\\U0000D800"},  // a lone surrogate
      {"\\q\\'", "\\q\\'"},
      {"end\\", "end\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(alog::unescape(c.in), c.out) << c.in;
  EXPECT_EQ(alog::hex4("+0ab"), 0xABu);
  EXPECT_EQ(alog::hex4("-0ab"), std::nullopt);
  // Trimming also removes the wider Unicode spaces, which take several bytes each.
  EXPECT_EQ(alog::text_of(json::Value("\xE3\x80\x80 Kenya AA \xC2\xA0")), "Kenya AA");
  EXPECT_EQ(alog::text_of(json::Value("\\n Kenya AA\\t\\n")), "Kenya AA");  // decoded before trimming
  EXPECT_EQ(alog::text_of(json::Value(5)), "");
  EXPECT_EQ(alog::text_of(json::Value()), "");
}

TEST(AlogText, DateIsReal) {
  // 2024 is a leap year, so the same day in 2023 is refused. The form has to match as well:
  // two-digit month and day, dashes, and nothing after the day.
  EXPECT_TRUE(alog::date_is_real("2024-02-29"));
  for (const char* d : {"2023-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-3-9", "2024/03/09", "20x4-03-09",
                        "2024-03-09T"}) {
    EXPECT_FALSE(alog::date_is_real(d)) << d;
  }
}

// Declared early because the next test needs it; the definition stands beside the test of the
// public logs.
std::string file_text(const std::filesystem::path& path);

// A small hand-made °F log: no charge marked (the first two BT readings are
// missing), a gap in BT and in time, an ET of -1, burner and air events, lb.
TEST(AlogRead, HandMadeFahrenheitFixture) {
  const char* src = std::getenv("ZUVOD_SOURCE_DIR");
  // The fixture is found through the environment, so an unset variable has to stop the test here,
  // before a path is built from null.
  ASSERT_NE(src, nullptr);
  const auto text = file_text(std::filesystem::path(src) / "tests/fixtures/alog/fahrenheit_events.alog");
  const auto r = alog::read_with(text, kScales, 30, 1000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->notes.empty());
  EXPECT_EQ(r->samples.size(), 36u);
  EXPECT_EQ(r->samples.back().t, 185);
  EXPECT_NEAR(event(*r, EventKind::charge)->bt, (390 - 32) / 1.8, 1e-9);
  EXPECT_EQ(event(*r, EventKind::yellow)->t, 80);
  EXPECT_EQ(event(*r, EventKind::first_crack)->t, 140);
  EXPECT_EQ(event(*r, EventKind::drop)->t, 185);
  const auto at15 = std::find_if(r->samples.begin(), r->samples.end(), [](const Sample& x) { return x.t == 65; });
  ASSERT_NE(at15, r->samples.end());
  // The sample at 65 s is the one whose ET is missing, so it repeats the ET of the sample before.
  EXPECT_EQ(at15->et, std::prev(at15)->et);
  // Each entry holds the full state and not just the difference: the air change at 40 s repeats
  // the power 75, and the burner change at 115 s repeats the airflow 40.
  EXPECT_EQ(r->controls, (std::vector<ControlChange>{{0, 75, 0, std::nullopt, "start"},
                                                     {40, 75, 40, std::nullopt, "artisan"},
                                                     {115, 60, 40, std::nullopt, "artisan"}}));
  EXPECT_EQ(r->green_g, 680.4);
  EXPECT_EQ(r->roasted_g, 544.3);
  EXPECT_EQ(r->beans, "Yirgacheffé");
  EXPECT_EQ(r->roaster_type, "Drum 1kg");
  EXPECT_EQ(r->uuid, "f1a2b3");
  EXPECT_EQ(r->iso_date, "2024-03-09");
  EXPECT_EQ(r->roast_epoch, 1709971200);
}

// Public logs of the outside roasting program, read where they lie.
std::filesystem::path shared_samples() {
  // The directory named in the environment wins; otherwise the samples are looked for in a folder
  // beside the source tree, or beside the working directory when that is unknown too.
  if (const char* dir = std::getenv("ZUVOD_SHARED_DIR")) return std::filesystem::path(dir) / "alog-samples";
  const char* src = std::getenv("ZUVOD_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / ".." / "shared" / "alog-samples";
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty text, which shows up only
// when the reader refuses it.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AlogSamples, RealLogsReadOrFailAsTheyShould) {
  const auto dir = shared_samples();
  // The public logs are optional, so a machine without them skips this test instead of failing it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared samples at " << dir;
  const alog::MachineScales scales{"%", "%", 100, 100};
  auto read_sample = [&](const char* name) { return alog::read_with(file_text(dir / name), scales, 30, 1000); };

  for (const char* name : {"21-02-09_2015_Haiti_Baptiste.alog", "1_Ethiopia Gerba Hechere_2026-02-06.alog"}) {
    const auto r = read_sample(name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    // The exact contents are not pinned down: a generous number of samples and the two main marks
    // show that a whole roast came through.
    EXPECT_GE(r->samples.size(), 200u) << name;
    ASSERT_NE(event(*r, EventKind::first_crack), nullptr) << name;
    ASSERT_NE(event(*r, EventKind::drop), nullptr) << name;
    // °F converted: first crack of a real roast lies near 195 °C, far below 380.
    EXPECT_GT(event(*r, EventKind::first_crack)->bt, 170) << name;
    EXPECT_LT(event(*r, EventKind::first_crack)->bt, 230) << name;
    EXPECT_FALSE(r->controls.empty()) << name;
    EXPECT_TRUE(std::all_of(r->controls.begin(), r->controls.end(),
                            [](const ControlChange& c) { return c.source == "artisan" || c.source == "start"; }));
  }
  // These two must be refused, each for its own reason: one recording is too short and the other
  // holds no temperature curve.
  EXPECT_EQ(read_sample("19-01-18_0327.alog").error(), "曲线太短，不像是一锅完整的烘焙");
  EXPECT_EQ(read_sample("pid_set_roast_26-05-18.alog").error(), "不是烘焙记录：里面没有温度曲线");
}

}  // namespace
}  // namespace zuvod
