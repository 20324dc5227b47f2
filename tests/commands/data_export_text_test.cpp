// test-label: import
// The texts of a roast's export, written from its stored lists one element
// at a time. Where the CSV puts each event: on the line of the first sample,
// in stored order, at or after the event's time, and on every line of that
// same time. The lines are placed in one pass over the samples, so a long
// roast costs no more per line than a short one; the cells stay what the
// plain definition (every event against every sample from the start) gives.
// The JSON stays the text of the whole record written as one value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ranges>
#include <string>
#include <vector>

#include "app/data/export.h"
#include "app/store/roasts.h"
#include "commands/data_fixture.h"
#include "core/format.h"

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

roasts::StoredRoast roast_of(const std::vector<double>& times, const std::vector<Ev>& evs,
                             std::vector<Sample>& samples, std::vector<RoastEvent>& events) {
  samples.clear();
  events.clear();
  for (double t : times) samples.push_back(Sample{t, 150, 200, std::nullopt, 50, 30});
  for (const auto& e : evs) events.push_back(RoastEvent{e.kind, e.t, 150, 200, false});
  roasts::StoredRoast r;
  r.samples = json::dump(json::to_value(samples));
  r.events = json::dump(json::to_value(events));
  r.controls = "[]";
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
      const roasts::StoredRoast roast = roast_of(c.times, c.events, samples, events);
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

// The CSV and JSON as they were written from the record's lists held whole
// as values, every event against every sample.
std::string plain_csv(const RoastRecord& roast, bool english) {
  const auto samples = *json::from_value<std::vector<Sample>>(roast.samples);
  const auto events = *json::from_value<std::vector<RoastEvent>>(roast.events);
  std::string out = english ? "\xEF\xBB\xBF" "seconds,time,bean temp BT (°C),env temp ET (°C),RoR (°C/min),power (%),"
                              "airflow (%),event\r\n"
                            : "\xEF\xBB\xBF秒,时间,豆温 BT (°C),环境温 ET (°C),RoR (°C/分),火力 (%),风门 (%),事件\r\n";
  for (const auto& s : samples)
    out += data::number_cell(s.t) + "," + fmt_time(s.t) + "," + data::number_cell(s.bt) + "," +
           (s.et > 0 ? data::number_cell(s.et) : "") + "," + (s.ror ? data::number_cell(*s.ror) : "") + "," +
           data::number_cell(s.power) + "," + data::number_cell(s.airflow) + "," +
           plain_cell(s, samples, events, english) + "\r\n";
  return out;
}

std::string plain_json(const RoastRecord& roast, const std::optional<BeanInfo>& bean) {
  json::Value doc = json::Value::object();
  doc["app_version"] = "0.1.0";
  doc["bean"] = bean ? json::to_value(*bean) : json::Value();
  doc["format"] = "zadid-ize/roast";
  doc["format_version"] = 1;
  doc["roast"] = json::to_value(roast);
  const auto loss = roasts::weight_loss_pct(roast.batch_g, roast.outcome ? roast.outcome->roasted_g : std::nullopt);
  doc["weight_loss_pct"] = loss ? json::Value(*loss) : json::Value();
  return doc.dump(2);
}

class ExportText : public data_testing::DataTest {
 protected:
  void add(RoastRecord r) {
    auto db = state.db.lock();
    r.number = *roasts::next_roast_number(*db);
    r.created_at = "2025-03-01T08:00:00Z";
    auto done = roasts::insert_roast(*db, r);
    ASSERT_TRUE(done) << done.error().display();
    ids.push_back(r.id);
  }
  std::vector<std::string> ids;
};

// Both texts of every kind of stored roast are, byte for byte, what the
// record held whole as values gave.
TEST_F(ExportText, BothTextsAreWhatTheRecordHeldWholeGave) {
  const std::string bean = add_bean("Guji \"耶加\"");
  RoastRecord full;
  full.id = "r-full";
  full.bean_id = bean;
  full.batch_g = 200;
  full.device = "模拟";
  full.samples = json::Value::parse(
      R"([{"t":-0.04,"bt":200.04,"et":0,"power":80,"airflow":30,"drum":55,"dt":1.5,"it":2,"at":3},)"
      R"({"t":0,"bt":187.46,"et":230,"ror":null,"power":80,"airflow":30,"note":"a\nb"},)"
      R"({"t":75.4,"bt":100,"et":220.25,"ror":-12.35,"power":70,"airflow":40},)"
      R"({"t":75.4,"bt":1e-7,"et":220,"ror":-0.04,"power":70,"airflow":40},)"
      R"({"t":3725,"bt":205,"et":230,"ror":8,"power":60.05,"airflow":45}])");
  full.events = json::Value::parse(R"([{"kind":"charge","t":0,"bt":187.46,"et":230,"auto":false},)"
                                   R"({"kind":"yellow","t":75.4,"bt":100,"et":220},)"
                                   R"({"kind":"turning_point","t":70,"bt":100,"et":220,"auto":true},)"
                                   R"({"kind":"drop","t":4000,"bt":205,"et":230,"auto":false}])");
  full.controls = json::Value::parse(R"([{"t":0,"power":80,"airflow":30,"source":"plan"},[1,2,3,null,"x"]])");
  full.summary = json::Value::parse(R"({"total_time":3725,"nested":{"b":[],"a":{}}})");
  full.cupping = json::Value::parse(R"({"text":"甜\u0001","overall":86.5,"scores":{}})");
  full.outcome = Outcome{170, std::nullopt, 62.5, "ok"};
  add(full);

  RoastRecord bare;
  bare.id = "r-bare";
  add(bare);

  // Lists that are no arrays are written as the values they are.
  RoastRecord odd;
  odd.id = "r-odd";
  odd.samples = json::Value::array();
  odd.events = json::Value::array();
  odd.controls = json::Value::parse(R"({"b":1,"a":[1,{"c":null}]})");
  odd.source = Source{"artisan", std::nullopt, "x.alog", "/logs", "X", {"调整"}, {}};
  add(odd);

  for (const auto& id : ids) {
    auto db_record = [&] { return roasts::get_roast(*state.db.lock(), id); }();
    ASSERT_TRUE(db_record) << id;
    auto [stored, bean_read] = *data::load(state, id);
    const std::optional<BeanInfo> info = bean_read ? std::optional<BeanInfo>(bean_read->info) : std::nullopt;
    auto json_text = data::roast_json(stored, info);
    ASSERT_TRUE(json_text) << id << ": " << json_text.error().display();
    EXPECT_EQ(*json_text, plain_json(*db_record, info)) << id;
    if (!db_record->samples.is_array()) continue;
    for (bool english : {false, true}) {
      auto csv = data::roast_csv(stored, english);
      ASSERT_TRUE(csv) << id << ": " << csv.error().display();
      EXPECT_EQ(*csv, plain_csv(*db_record, english)) << id;
    }
  }
}

// A list that does not read refuses the export in the words reading it
// whole gave.
TEST_F(ExportText, AListThatDoesNotReadRefusesInTheSameWords) {
  const struct {
    const char* samples;
    const char* events;
    const char* want;
  } cases[] = {
      {R"([{"t":0,"bt":1,"et":2,"power":3}])", "[]", "missing field `airflow`"},
      {R"([{"t":0,"bt":1,"et":2,"power":3,"airflow":4},{"t":"x"}])", "[]", "invalid type: string \"x\", expected f64"},
      {R"({"t":0})", "[]", "invalid type: map, expected a sequence"},
      {"[]", R"([{"kind":"smell","t":0,"bt":0,"et":0}])", "unknown variant `smell`"},
  };
  for (const auto& c : cases) {
    roasts::StoredRoast roast;
    roast.samples = c.samples;
    roast.events = c.events;
    roast.controls = "[]";
    auto csv = data::roast_csv(roast, false);
    ASSERT_FALSE(csv) << c.samples;
    EXPECT_NE(csv.error().display().find(c.want), std::string::npos) << csv.error().display();
    RoastRecord whole;
    whole.samples = json::Value::parse(c.samples);
    const auto plain = json::from_value<std::vector<Sample>>(whole.samples);
    if (!plain) EXPECT_EQ(csv.error().display(), AppError::json(plain.error()).display());
  }
}

}  // namespace
}  // namespace zuvod
