/*
 * Turns one stored roast, or the green stock, into a complete text in memory and then writes that
 * text to a path. A roast export runs through export_roast_to: format and target are checked, load
 * takes a snapshot under the store lock, roast_csv or roast_json builds the text with the lock
 * released, and write_export puts it on disk. Because the text is finished before the file is
 * touched, a roast whose lists cannot be decoded fails without leaving a partial export. The stock
 * export takes the same last step, and the naming functions only propose file names.
 */
#include "app/data/export.h"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ranges>

#include "app/data/backup.h"
#include "app/data/csv.h"
#include "app/data/stock_csv.h"
#include "app/store/local_date.h"
#include "platform/files.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/roasts.h"
#include "core/format.h"
#include "core/json.h"
#include "core/json_items.h"

namespace zuvod::data {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The column order here is repeated by the format string in roast_csv, so a column added or moved
// must change both headers and that call together.
constexpr std::string_view kHeaderZh = "秒,时间,豆温 BT (°C),环境温 ET (°C),RoR (°C/分),火力 (%),风门 (%),事件";
constexpr std::string_view kHeaderEn =
    "seconds,time,bean temp BT (°C),env temp ET (°C),RoR (°C/min),power (%),airflow (%),event";
// Counts code points, not bytes: sixty Chinese characters of three bytes each make a 180-byte
// name.
constexpr std::size_t kNameChars = 60;

std::string_view label_of(EventKind kind, bool english) {
  switch (kind) {
    case EventKind::charge:
      return english ? "charge" : "入豆";
    case EventKind::turning_point:
      return english ? "turning point" : "回温点";
    case EventKind::yellow:
      return english ? "yellowing" : "转黄";
    case EventKind::first_crack:
      return english ? "first crack" : "一爆";
    case EventKind::second_crack:
      return english ? "second crack" : "二爆";
    case EventKind::drop:
      return english ? "drop" : "出豆";
  }
  return "";
}

// Includes the no-break space and the ideographic space U+3000, which Chinese text often carries;
// a test for ASCII blanks would leave them in file names.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <class T>
AppResult<std::vector<T>> decoded(const json::Value& value) {
  auto read = json::from_value<std::vector<T>>(value);
  if (!read) return err_of(AppError::json(std::move(read).error()));
  return std::move(read).value();
}

// A stored list read as its records one element at a time, with the words
// reading it as one value gives.
template <class T>
AppResult<std::vector<T>> list_of(std::string_view text) {
  // Text that is not an array takes the whole-value path, so its error reads the same as before
  // lists were walked by element.
  if (!json::holds_array(text)) return decoded<T>(TRY(db::read_value(text)));
  std::vector<T> out;
  auto read = json::for_each_item(text, [&](json::Value&& item) -> Status {
    out.push_back(TRY(json::from_value<T>(item)));
    return {};
  });
  // Elements decoded before the failure are dropped with `out`; the caller gets the error, not a
  // shortened list.
  if (!read) return err_of(AppError::json(std::move(read).error()));
  return out;
}

// `text` with `spaces` more spaces at the start of each line but the first,
// as it stands nested that deep in an indented text (a JSON text holds no
// line end but those of its layout).
void append_nested(std::string_view text, std::size_t spaces, std::string& out) {
  // The first line gets no spaces because the caller has already placed it. With 6 spaces, the
  // lines `{`, `  "t": 1`, `}` come out indented by 0, 8 and 6. When no line end is left, `end` is
  // the text's size and `at` passes it, which ends the loop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (at) out.append(spaces, ' ');
    out.append(text, at, end - at);
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
}

// A member of the roast in the export: a stored list as its indented value
// writes it there, element by element.
constexpr std::size_t kListIndent = 4;

Status append_list(std::string_view text, std::string& out) {
  if (!json::holds_array(text)) {
    auto value = db::read_value(text);
    if (!value) return err(value.error().display());
    append_nested(value->dump(2), kListIndent, out);
    return {};
  }
  bool empty = true;
  auto written = json::for_each_item(text, [&](json::Value&& item) -> Status {
    // The bracket waits for the first element, so an array without elements can still be written
    // as `[]` on one line, as an indented dump writes it.
    out += empty ? "[\n" : ",\n";
    empty = false;
    out.append(kListIndent + 2, ' ');
    append_nested(item.dump(2), kListIndent + 2, out);
    return {};
  });
  // Leaves `out` with an unclosed list; roast_json throws that text away when this fails.
  if (!written) return written;
  if (empty) {
    out += "[]";
  } else {
    out += '\n';
    out.append(kListIndent, ' ');
    out += ']';
  }
  return {};
}

// Joins the kinds that share one line: charge and drop give "charge; drop" in English and the two
// labels with a space between in Chinese. None of the present labels needs quoting; the check
// keeps the row at eight cells if one ever gains a comma, quote or line end.
std::string event_cell(const std::vector<EventKind>& kinds, bool english) {
  std::string text;
  for (const EventKind kind : kinds) {
    if (!text.empty()) text.append(english ? "; " : " ");
    text.append(label_of(kind, english));
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted(1, '"');
  quoted.append(csv_quote(text)).push_back('"');
  return quoted;
}

}  // namespace

// 198.25 becomes 1982.5, rounds to 1983 and is written as 198.3; -0.25 becomes -0.3.
std::string number_cell(double value) {
  const double rounded = std::round(value * 10) / 10;
  std::string text = fmt::format("{}", rounded);
  if (text.find_first_of("eE") == std::string::npos) return text;
  // Shortest form would need an exponent: the exact fixed form instead.
  text = fmt::format("{:.1f}", rounded);
  // A value such as 1e20 arrives here as its full digits followed by ".0", which is cut so that it
  // looks like other whole numbers.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// Comparing doubles exactly works because the placed times are copies of the sample times that
// roast_csv asks with. With samples at 60 and 62, an event at 61.2 is placed at 62, so at(62)
// returns it and at(60) returns nothing.
std::vector<EventKind> EventLines::at(double t) const {
  std::vector<EventKind> kinds;
  const auto first = std::lower_bound(placed_.begin(), placed_.end(), t,
                                      [](const auto& placed, double time) { return placed.first < time; });
  for (auto it = first; it != placed_.end() && !(t < it->first); ++it) kinds.push_back(kinds_[it->second]);
  return kinds;
}

AppResult<std::string> roast_csv(const roasts::StoredRoast& roast, bool english) {
  const auto samples = TRY(list_of<Sample>(roast.samples));
  const auto events = TRY(list_of<RoastEvent>(roast.events));
  const EventLines lines(samples | std::views::transform(&Sample::t), events);
  std::string out(kBom);
  out += english ? kHeaderEn : kHeaderZh;
  out += "\r\n";
  for (const auto& s : samples) {
    // An environment temperature of zero or below, or a missing RoR, gives an empty cell rather
    // than a 0 that a chart would draw as a reading. The commas between cells stay even then, so
    // later columns do not shift.
    out += fmt::format("{},{},{},{},{},{},{},{}\r\n", number_cell(s.t), fmt_time(s.t), number_cell(s.bt),
                       s.et > 0 ? number_cell(s.et) : "", s.ror ? number_cell(*s.ror) : "", number_cell(s.power),
                       number_cell(s.airflow), event_cell(lines.at(s.t), english));
  }
  return out;
}

AppResult<std::string> roast_json(const roasts::StoredRoast& roast, const std::optional<BeanInfo>& bean) {
  // The document with its lists empty, written as one value; each list is
  // then written in its place. A roast's own keys stand once at their depth,
  // so each list's place is found by its key there.
  const std::string outline = TRY(db::json_written([&] {
    json::Value doc = json::Value::object();
    doc["app_version"] = "0.1.0";
    doc["bean"] = bean ? json::to_value(*bean) : json::Value();
    doc["format"] = "zadid-ize/roast";
    doc["format_version"] = 1;
    doc["roast"] = json::to_value(roast.record);
    const auto loss = roasts::weight_loss_pct(roast.record.batch_g,
                                              roast.record.outcome ? roast.record.outcome->roasted_g : std::nullopt);
    doc["weight_loss_pct"] = loss ? json::Value(*loss) : json::Value();
    return doc.dump(2);
  }));
  // A line end inside a JSON string is escaped, so a real one followed by two spaces can only be
  // layout; a bean's note that contains this text cannot match.
  const std::size_t roast_at = outline.find("\n  \"roast\": {");
  struct Place {
    std::size_t at;
    const std::string* text;
  };
  std::vector<Place> places;
  // Listed in the order the keys stand in the outline. `write` copies forward from one place to
  // the next, so a place before its predecessor would make `place.at - from` wrap around.
  for (const auto& [key, text] : {std::pair{"\"controls\": []", &roast.controls},
                                  std::pair{"\"events\": []", &roast.events},
                                  std::pair{"\"samples\": []", &roast.samples}}) {
    const std::string member = "\n" + std::string(kListIndent, ' ') + key;
    const std::size_t at = outline.find(member, roast_at);
    if (roast_at == std::string::npos || at == std::string::npos)
      return err_of(AppError::json("the roast's lists have no place in its export"));
    // `member` ends in `[]`, so this is the index of the opening bracket; `write` skips those two
    // characters and puts the real list there.
    places.push_back(Place{at + member.size() - 2, text});
  }

  // Written twice: once to measure, once into a text of that size, so a
  // long roast's export is never copied as it grows.
  auto write = [&](std::string& out) -> Status {
    std::size_t from = 0;
    for (const auto& place : places) {
      out.append(outline, from, place.at - from);
      TRY(append_list(*place.text, out));
      from = place.at + 2;
    }
    out.append(outline, from);
    return {};
  };
  auto made = db::json_written([&]() -> AppResult<std::string> {
    std::size_t size = outline.size();
    for (const auto& place : places) {
      const std::size_t nested = kListIndent + 2;
      auto measured = json::for_each_item(*place.text, [&](json::Value&& item) -> Status {
        const std::string one = item.dump(2);
        // Two characters for the bracket or comma and its line end, six spaces, the element, and
        // six more spaces for each line end inside it. A 12-character element with two line ends
        // counts 2 + 6 + 12 + 12 = 32.
        size += 2 + nested + one.size() + nested * static_cast<std::size_t>(std::count(one.begin(), one.end(), '\n'));
        return {};
      });
      // A measured list adds its closing line end, four spaces and bracket. Text that cannot be
      // walked gets a rough estimate, which is enough: the size only goes to reserve, so a wrong
      // one costs a reallocation and not the output.
      size += measured ? kListIndent + 2 : 2 * place.text->size();
    }
    std::string out;
    out.reserve(size);
    if (auto written = write(out); !written) return err_of(AppError::json(std::move(written).error()));
    return out;
  });
  return TRY(std::move(made));
}

std::string clean_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto it = text.begin();
  while (it != text.end()) {
    const auto start = it;
    char32_t c = 0;
    try {
      c = utf8::next(it, text.end());
    } catch (const utf8::exception&) {
      out += ' ';
      // Resumes one byte after the start of the bad sequence, so a valid character right behind a
      // broken lead byte is kept. The result is valid UTF-8, which export_name relies on.
      it = start + 1;
      continue;
    }
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    // The range test must come before the cast: U+013A cut to one byte would be 0x3A, a colon, and
    // the letter would be lost.
    const bool forbidden =
        c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    if (control || forbidden)
      out += ' ';
    else
      out.append(start, it);
  }
  return out;
}

std::string export_name(const RoastRecord& roast, const std::optional<Bean>& bean, std::string_view extension,
                        bool english) {
  std::string name_part;
  if (bean)
    name_part = bean->info.name;
  else if (roast.source)
    name_part = roast.source->label;
  std::string date_part;
  const std::string& at = roast.created_at;
  // Takes ten bytes only when the cut does not split a character, that is, when the next byte is
  // not a UTF-8 continuation byte. A shorter text gives no date. The date is used as stored, with
  // no change of time zone.
  if (at.size() == 10 || (at.size() > 10 && (static_cast<unsigned char>(at[10]) & 0xC0) != 0x80))
    date_part = at.substr(0, 10);
  const std::string text =
      clean_file_name(fmt::format("{} #{} {} {}", english ? "Roast" : "烘焙", roast.number, name_part, date_part));

  // Runs of white space become one space; at most kNameChars characters.
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  auto it = text.begin();
  while (it != text.end() && chars < kNameChars) {
    const auto start = it;
    // The unchecked decoder does no bounds or validity test; it may be used here because
    // clean_file_name has already replaced malformed bytes.
    const char32_t c = utf8::unchecked::next(it);
    if (is_white_space(c)) {
      // A space is only remembered, and written once another character follows, so leading blanks
      // vanish and an empty name part leaves one space instead of two.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++chars == kNameChars) break;
    }
    out.append(start, it);
    ++chars;
  }
  return fmt::format("{}.{}", out, extension);
}

AppResult<std::pair<roasts::StoredRoast, std::optional<Bean>>> load(commands::AppState& state, std::string_view id) {
  auto db = state.db.lock();
  auto roast = TRY(roasts::get_stored_roast(*db, id));
  std::optional<Bean> bean;
  if (roast.record.bean_id) {
    // A bean that cannot be read is treated as none.
    if (auto got = beans::get_bean(*db, *roast.record.bean_id)) bean = std::move(got).value();
  }
  return std::make_pair(std::move(roast), std::move(bean));
}

// Tests the target itself even though export_roast_to has done so, because export_stock_to has no
// earlier check.
AppStatus write_export(commands::AppState& state, const std::filesystem::path& path, std::string_view text) {
  if (is_live_db(state.data_dir, path)) return err_of(AppError::invalid(std::string(kExportOverLive)));
  if (auto written = files::write_whole(path, text); !written)
    return err_of(AppError::invalid(fmt::format("写不了文件：{}", written.error())));
  return {};
}

// The match is exact, so "CSV" is refused. export_roast_to depends on this check: after it,
// whatever is not "json" is written as CSV.
AppStatus check_export_format(std::string_view format) {
  if (format == "csv" || format == "json") return {};
  return err_of(AppError::invalid(std::string(kUnknownExportFormat)));
}

AppStatus export_roast_to(commands::AppState& state, std::string_view id, std::string_view format,
                          const std::filesystem::path& path, bool english) {
  TRY(check_export_format(format));
  // Refused before anything is read, so a refused target is never touched.
  if (is_live_db(state.data_dir, path)) return err_of(AppError::invalid(std::string(kExportOverLive)));
  auto [roast, bean] = TRY(load(state, id));
  std::string text;
  if (format == "json")
    text = TRY(roast_json(roast, bean ? std::optional<BeanInfo>(bean->info) : std::nullopt));
  else
    text = TRY(roast_csv(roast, english));
  return write_export(state, path, text);
}

AppStatus export_stock_to(commands::AppState& state, const std::filesystem::path& path, bool english) {
  // The lock is a temporary inside the lambda and ends with its return, so the store is free again
  // before the file is written.
  const std::string csv = TRY(([&] { return stock::stock_csv(*state.db.lock(), english); }()));
  std::string out(kBom);
  out += csv;
  return write_export(state, path, out);
}

std::string stock_export_name(bool english) {
  return fmt::format("{} {}.csv", english ? "Green stock" : "生豆库存", local_date::format(local_date::today()));
}

}  // namespace zuvod::data
