// One stored roast written out for other programs: CSV (one line per sample,
// for spreadsheets) or JSON (the whole record with its bean), under a default
// name built from the roast's number, bean and date.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <ranges>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "app/state.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/roasts.h"
#include "core/bean.h"
#include "core/session.h"

namespace zuvod::data {

inline constexpr std::string_view kUnknownExportFormat = "不支持的导出格式";
inline constexpr std::string_view kExportOverLive = "不能把导出的文件存到 App 正在用的数据库文件上，换一个位置。";

// The roast, its lists as the texts they are stored as, and, when it has one
// that can be read, its bean; read under one hold of the store lock.
// NotFound "炉次" for an unknown id.
AppResult<std::pair<roasts::StoredRoast, std::optional<Bean>>> load(commands::AppState& state, std::string_view id);

// BOM, header, one CR LF-ended line of eight cells per sample. The samples
// and events are read from their texts one element at a time.
AppResult<std::string> roast_csv(const roasts::StoredRoast& roast, bool english);

// The record and its bean in one indented object, keys in byte order: the
// text the record would give as one value, with its lists written out one
// element at a time instead of held whole as values.
AppResult<std::string> roast_json(const roasts::StoredRoast& roast, const std::optional<BeanInfo>& bean);

// "Roast #12 Guji 2025-03-01.csv": at most 60 characters before the extension.
std::string export_name(const RoastRecord& roast, const std::optional<Bean>& bean, std::string_view extension,
                        bool english);

// Control characters and / \ : * ? " < > | become spaces.
std::string clean_file_name(std::string_view text);

// Which events stand on which sample's line: each event on the line of the
// first sample, in stored order, at or after its time, and so on every line
// whose sample has that same time; an event after every sample on none.
// Built in one pass over the sample times (any sized random-access range of
// doubles), which stops once every event has its line, and asked per line by
// time: a long roast costs no more per line than a short one.
class EventLines {
 public:
  template <class Times>
  EventLines(const Times& times, const std::vector<RoastEvent>& events);

  // The kinds of the events on a line whose sample is at time t, in the
  // events' stored order.
  std::vector<EventKind> at(double t) const;

 private:
  // Each event placed: the time of its line and its place in the list,
  // sorted by both.
  std::vector<std::pair<double, std::size_t>> placed_;
  std::vector<EventKind> kinds_;
};

template <class Times>
EventLines::EventLines(const Times& times, const std::vector<RoastEvent>& events) {
  std::vector<std::size_t> by_time(events.size());
  for (std::size_t i = 0; i < by_time.size(); ++i) by_time[i] = i;
  std::stable_sort(by_time.begin(), by_time.end(),
                   [&](std::size_t a, std::size_t b) { return events[a].t < events[b].t; });
  for (const auto& e : events) kinds_.push_back(e.kind);
  // The first sample at or after an event's time is the first one that
  // lifts the running highest time to it, whatever order the times are in.
  std::size_t next = 0;
  double highest = 0;
  const std::size_t count = std::ranges::size(times);
  for (std::size_t i = 0; i < count && next < by_time.size(); ++i) {
    const double t = times[i];
    highest = i == 0 ? t : std::max(highest, t);
    for (; next < by_time.size() && events[by_time[next]].t <= highest; ++next) placed_.emplace_back(t, by_time[next]);
  }
  std::sort(placed_.begin(), placed_.end());
}

// A number cell: one decimal, half away from zero, shortest text, no exponent.
std::string number_cell(double value);

// Only "csv" and "json" are formats; any other text is refused before a
// dialog opens or a file is touched.
AppStatus check_export_format(std::string_view format);

// Loads the roast again and writes it as "csv" or "json" (another format is
// refused). The live database and its side files are refused.
AppStatus export_roast_to(commands::AppState& state, std::string_view id, std::string_view format,
                          const std::filesystem::path& path, bool english);

// The green stock, its lots and moves, as CSV behind a byte-order mark.
AppStatus export_stock_to(commands::AppState& state, const std::filesystem::path& path, bool english);

// "生豆库存 2025-03-01.csv" / "Green stock 2025-03-01.csv", today's local date.
std::string stock_export_name(bool english);

// Writes an export file whole; refuses the live database and its side files.
AppStatus write_export(commands::AppState& state, const std::filesystem::path& path, std::string_view text);

}  // namespace zuvod::data
