// test-label: import
// Where the roast CSV puts each event: on the line of the first sample, in
// stored order, at or after the event's time, and on every line of that
// same time. The lines are placed in one pass over the samples, so a long
// roast costs no more per line than a short one; the cells stay what the
// plain definition (every event against every sample from the start) gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ranges>
#include <string>
#include <vector>

#include "app/data/export.h"

namespace zuvod {
namespace {

struct Ev {
  EventKind kind;
  double t;
};

// The plain definition: an event stands on a sample's line when it is not
// after the sample and the first sample at or after it has the line's time.
std::string plain_cell(const Sample& s, const std::vector<Sample>& samples, const std::vector<RoastEvent>& events,
                       bool english) {
  static const char* const zh[] = {"入豆", "回温点", "转黄", "一爆", "二爆", "出豆"};
  static const char* const en[] = {"charge", "turning point", "yellowing", "first crack", "second crack", "drop"};
  std::string cell;
  for (const auto& e : events) {
    if (e.t > s.t) continue;
    const Sample* first = nullptr;
    for (const auto& other : samples)
      if (other.t >= e.t) {
        first = &other;
        break;
      }
    if (!first || first->t != s.t) continue;
    if (!cell.empty()) cell += english ? "; " : " ";
    cell += (english ? en : zh)[static_cast<int>(e.kind)];
  }
  return cell;
}

RoastRecord roast_of(const std::vector<double>& times, const std::vector<Ev>& evs, std::vector<Sample>& samples,
                     std::vector<RoastEvent>& events) {
  samples.clear();
  events.clear();
  for (double t : times) samples.push_back(Sample{t, 150, 200, std::nullopt, 50, 30});
  for (const auto& e : evs) events.push_back(RoastEvent{e.kind, e.t, 150, 200, false});
  RoastRecord r;
  r.samples = json::to_value(samples);
  r.events = json::to_value(events);
  return r;
}

// The last cell of every line after the header.
std::vector<std::string> event_cells(const std::string& csv) {
  std::vector<std::string> cells;
  std::size_t at = csv.find("\r\n") + 2;
  while (at < csv.size()) {
    const std::size_t end = csv.find("\r\n", at);
    const std::string line = csv.substr(at, end - at);
    cells.push_back(line.substr(line.rfind(',') + 1));
    at = end + 2;
  }
  return cells;
}

TEST(ExportEventLines, EveryLineCarriesTheEventsThePlainDefinitionGives) {
  using K = EventKind;
  const double neg_zero = -0.0;
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<Ev> events;
  };
  const std::vector<Case> cases = {
      {"events on samples, between them and after the last",
       {0, 1, 2, 3, 4, 5},
       {{K::charge, 0}, {K::turning_point, 1.5}, {K::yellow, 3}, {K::drop, 9}}},
      {"two events at one time, joined in stored order",
       {0, 10, 20},
       {{K::first_crack, 10}, {K::yellow, 10}, {K::charge, 0}}},
      {"events at adjacent samples and just past one",
       {0, 1, 2, 3},
       {{K::yellow, 1}, {K::first_crack, 2}, {K::second_crack, std::nextafter(2.0, 3.0)}}},
      {"an event before the first sample stands on it",
       {5, 6, 7},
       {{K::charge, -5}, {K::turning_point, 5}}},
      {"an event after every sample stands nowhere", {0, 1}, {{K::drop, 1.5}, {K::second_crack, 100}}},
      {"two samples at one time both carry its event",
       {0, 75.4, 75.4, 80},
       {{K::turning_point, 70}, {K::yellow, 75.4}}},
      {"times out of order: the first sample at or after in stored order",
       {0, 10, 5, 20, 10, 3},
       {{K::yellow, 4}, {K::first_crack, 7}, {K::second_crack, 12}, {K::turning_point, 10}}},
      {"a line at negative zero takes an event at zero",
       {-1, neg_zero, 0, 1},
       {{K::charge, 0}, {K::drop, neg_zero}}},
      {"events listed out of time order", {0, 1, 2, 3, 4}, {{K::drop, 4}, {K::charge, 0}, {K::yellow, 2}}},
      {"no events", {0, 1, 2}, {}},
      {"no samples", {}, {{K::charge, 0}}},
  };
  for (const auto& c : cases) {
    for (bool english : {false, true}) {
      std::vector<Sample> samples;
      std::vector<RoastEvent> events;
      const RoastRecord roast = roast_of(c.times, c.events, samples, events);
      auto csv = data::roast_csv(roast, english);
      ASSERT_TRUE(csv) << c.name;
      const auto cells = event_cells(*csv);
      ASSERT_EQ(cells.size(), samples.size()) << c.name;
      for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(cells[i], plain_cell(samples[i], samples, events, english)) << c.name << ", line " << i;
    }
  }
}

// The placement reads each sample's time at most once, for a roast of any
// length: a long roast's lines are not each checked against every sample.
TEST(ExportEventLines, PlacingTheEventsReadsEachSampleOnce) {
  using K = EventKind;
  for (std::size_t count : {std::size_t{1000}, std::size_t{320000}}) {
    std::vector<double> times(count);
    for (std::size_t i = 0; i < count; ++i) times[i] = static_cast<double>(i);
    const double last = times.back();
    std::vector<RoastEvent> events;
    for (const auto& [kind, t] : std::vector<Ev>{{K::charge, 0},
                                                 {K::turning_point, last / 10},
                                                 {K::yellow, last / 3},
                                                 {K::first_crack, last / 2},
                                                 {K::second_crack, last * 0.8},
                                                 {K::drop, last + 1}})
      events.push_back(RoastEvent{kind, t, 0, 0, false});
    std::size_t reads = 0;
    const data::EventLines lines(times | std::views::transform([&](double t) {
                                   ++reads;
                                   return t;
                                 }),
                                 events);
    EXPECT_LE(reads, count) << count << " samples";
    EXPECT_EQ(lines.at(0), std::vector<EventKind>{K::charge});
    EXPECT_EQ(lines.at(std::ceil(last / 3)), std::vector<EventKind>{K::yellow});
    EXPECT_TRUE(lines.at(last).empty());
  }
}

}  // namespace
}  // namespace zuvod
