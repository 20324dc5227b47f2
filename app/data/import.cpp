#include "app/data/import.h"

#include <date/date.h>
#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <new>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/devices/machine.h"
#include "platform/files.h"
#include "app/store/beans.h"
#include "app/store/db.h"
#include "app/store/local_date.h"
#include "app/store/roasts.h"
#include "app/store/sources.h"
#include "app/store/sqlite.h"
#include "core/alog.h"
#include "core/doubts.h"
#include "core/session.h"
#include "core/summary.h"
#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<data::ImportFailure> {
  static constexpr std::string_view name = "ImportFailure";
  static constexpr auto fields =
      std::make_tuple(field("file", &data::ImportFailure::file), field("reason", &data::ImportFailure::reason));
};

template <>
struct Record<data::ImportReport> {
  using R = data::ImportReport;
  static constexpr std::string_view name = "ImportReport";
  static constexpr auto fields =
      std::make_tuple(field("imported", &R::imported), field("duplicates", &R::duplicates), field("linked", &R::linked),
                      field("failed", &R::failed), field("adjusted", &R::adjusted), field("doubtful", &R::doubtful),
                      field("drum_filled", &R::drum_filled), field("from", &R::from, Need::Optional),
                      field("to", &R::to, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::data::ImportFailure)
ZUVOD_JSON_RECORD(zuvod::data::ImportReport)

namespace zuvod::data {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackLabel = "导入的记录";
constexpr std::size_t kLabelChars = 60;

using alog::kMaxLogBytes;

std::string too_large_reason() {
  return fmt::format("文件超过 {} MB，不像烘焙记录，没有导入", kMaxLogBytes >> 20);
}

std::string valid_text(std::string_view bytes) { return utf8::replace_invalid(std::string(bytes)); }

// A log's bytes as valid text, kept as they are when they are: a copy of a
// long log for nothing costs as much again.
std::string valid_text(std::string&& bytes) {
  if (utf8::is_valid(bytes.begin(), bytes.end())) return std::move(bytes);
  return utf8::replace_invalid(bytes);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The text after the last full stop; none when there is none or the only one
// starts the name (".alog").
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  auto it = text.begin();
  for (std::size_t i = 0; i < count && it != text.end(); ++i) utf8::unchecked::next(it);
  return text.substr(0, static_cast<std::size_t>(it - text.begin()));
}

std::string folder_text(const std::optional<fs::path>& chosen, const fs::path& file) {
  const fs::path parent = file.parent_path();
  std::string text;
  if (chosen) {
    const fs::path relative = parent.lexically_relative(*chosen);
    if (relative.empty() || relative == ".") return {};
    for (const auto& part : relative) {
      if (!text.empty()) text += '/';
      text += valid_text(part.native());
    }
  } else {
    text = valid_text(parent.filename().native());
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string display_name(const std::string& folder, const std::string& file) {
  return folder.empty() ? file : folder + "/" + file;
}

// One log read and ready to store. Its whole roast is kept from the first
// reading only while the logs kept so stay under kKeptBytes; a later log
// keeps what orders it (roast id, epoch, date), its source and its digest,
// and is read again when its group is stored.
struct Entry {
  fs::path path;
  std::size_t given = 0;  // its place in the list of files, which orders the failures
  alog::ImportedRoast roast;
  Source source;
  std::int64_t modified_ns = 0;
  std::string display;
  std::size_t size = 0;  // of the file, the measure of its work in the store
  std::size_t digest = 0;  // of the bytes first read, for a log read again
  bool read_again = false;
};

// The failures, kept in the order the files were given even when a file
// fails only at its second reading.
class Failures {
 public:
  explicit Failures(ImportReport& report) : report_(report) {}
  void add(std::size_t given, std::string display, std::string reason) {
    const auto at = std::upper_bound(given_.begin(), given_.end(), given);
    const auto offset = at - given_.begin();
    given_.insert(at, given);
    report_.failed.insert(report_.failed.begin() + offset, ImportFailure{std::move(display), std::move(reason)});
  }

 private:
  ImportReport& report_;
  std::vector<std::size_t> given_;
};

// Logs kept whole from their first reading, counted by file size. A parsed
// log takes about six times its file's size, so these cost some 50 MB; an
// ordinary folder (a hundred logs of tens of kilobytes) fits whole and is
// parsed once, and a folder of long logs parses each twice instead of
// holding them all.
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

// Only what orders the log stays of a roast to be read again.
void keep_only_order(alog::ImportedRoast& roast) {
  alog::ImportedRoast order;
  order.uuid = std::move(roast.uuid);
  order.roast_epoch = roast.roast_epoch;
  order.iso_date = std::move(roast.iso_date);
  roast = std::move(order);
}

std::size_t digest_of(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

struct Profile {
  alog::MachineScales scales;
  double ror_window = 30;
  double capacity_g = 1000;
};

AppResult<Profile> machine_profile(commands::AppState& state) {
  std::optional<std::string> text;
  {
    auto db = state.db.lock();
    text = TRY(db->get_setting("machine"));
  }
  MachineProfile machine;
  if (text) {
    if (auto read = MachineProfile::from_json(*text)) machine = std::move(read).value();
  }
  Profile p;
  p.scales = alog::MachineScales{machine.power_scale.unit, machine.airflow_scale.unit, machine.power_scale.max,
                                 machine.airflow_scale.max};
  p.ror_window = machine.ror_window;
  p.capacity_g = machine.capacity_g;
  return p;
}

std::string unreadable_reason(const std::string& error) {
  return error == files::kTooLarge ? too_large_reason() : fmt::format("打不开文件：{}", error);
}

Result<alog::ImportedRoast> roast_of(const Profile& profile, std::string bytes) {
  return alog::read_with(valid_text(std::move(bytes)), profile.scales, profile.ror_window, profile.capacity_g);
}

// The first reading of one log; `kept` counts the bytes of the logs kept
// whole so far.
Result<Entry> first_reading(const Profile& profile, const std::optional<fs::path>& folder, const fs::path& path,
                            std::size_t given, std::size_t& kept) {
  auto bytes = files::read_regular(path, kMaxLogBytes);
  if (!bytes) return err(unreadable_reason(bytes.error()));
  Entry e;
  e.size = bytes->size();
  e.read_again = kept + e.size > kKeptBytes;
  if (e.read_again) e.digest = digest_of(*bytes);
  e.roast = TRY(roast_of(profile, std::move(bytes).value()));
  e.path = path;
  e.given = given;
  e.source.kind = "artisan";
  e.source.uuid = e.roast.uuid;
  e.source.file = valid_text(path.filename().native());
  e.source.folder = folder_text(folder, path);
  e.source.label = roast_label(e.roast.beans, e.source.file, e.source.folder);
  e.source.notes = e.roast.notes;
  e.modified_ns = files::modified_ns(path).value_or(0);
  e.display = display_name(e.source.folder, e.source.file);
  if (e.read_again) keep_only_order(e.roast);
  else kept += e.size;
  return e;
}

std::string display_of(const std::optional<fs::path>& folder, const fs::path& path) {
  return display_name(folder_text(folder, path), valid_text(path.filename().native()));
}

void read_logs(const Profile& profile, const std::optional<fs::path>& folder, const std::vector<fs::path>& files,
               std::vector<Entry>& entries, Failures& failures) {
  std::size_t kept = 0;
  for (std::size_t given = 0; given < files.size(); ++given) {
    const fs::path& path = files[given];
    // What a log that ran out of memory built is let go as its failure
    // unwinds, so the next log has that memory again.
    try {
      auto entry = first_reading(profile, folder, path, given, kept);
      if (entry) entries.push_back(std::move(entry).value());
      else failures.add(given, display_of(folder, path), std::move(entry).error());
    } catch (const std::bad_alloc&) {
      failures.add(given, display_of(folder, path), std::string(kOutOfMemory));
    }
  }
}

inline constexpr std::string_view kChangedWhileImported = "导入时这个文件被改动了，没有导入；再导入一次就好";

// The roast of a log read again: the same bytes give the same roast; a file
// changed since its first reading is a failure rather than a different log
// in the first one's place.
bool read_again(const Profile& profile, Entry& e, Failures& failures) {
  auto bytes = files::read_regular(e.path, kMaxLogBytes);
  if (!bytes) {
    failures.add(e.given, e.display, unreadable_reason(bytes.error()));
    return false;
  }
  if (bytes->size() != e.size || digest_of(*bytes) != e.digest) {
    failures.add(e.given, e.display, std::string(kChangedWhileImported));
    return false;
  }
  auto roast = roast_of(profile, std::move(bytes).value());
  if (!roast) {
    failures.add(e.given, e.display, std::move(roast).error());
    return false;
  }
  e.roast = std::move(roast).value();
  return true;
}

// Newest file first within each roast id; then by the log's own time, so
// roast numbers grow with the roasts' epochs.
void order_and_drop_repeats(std::vector<Entry>& entries, ImportReport& report) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified_ns > b.modified_ns; });
  std::vector<std::string> seen;
  std::vector<Entry> kept;
  for (auto& e : entries) {
    if (e.roast.uuid) {
      if (std::find(seen.begin(), seen.end(), *e.roast.uuid) != seen.end()) {
        ++report.duplicates;
        continue;
      }
      seen.push_back(*e.roast.uuid);
    }
    kept.push_back(std::move(e));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    const auto ea = a.roast.roast_epoch.value_or(0);
    const auto eb = b.roast.roast_epoch.value_or(0);
    if (ea != eb) return ea < eb;
    return a.roast.iso_date < b.roast.iso_date;  // none before any date, then byte order
  });
  entries = std::move(kept);
}

std::optional<std::string> matched_bean(const std::vector<Bean>& beans, std::string_view label) {
  const std::string_view wanted = unitext::trim(label);
  for (const auto& bean : beans)
    if (equal_ignoring_ascii_case(unitext::trim(bean.info.name), wanted)) return bean.id;
  return std::nullopt;
}

// The record without its lists, which are stored from their texts.
AppResult<RoastRecord> record_of(const Entry& e, const std::optional<std::string>& bean_id, const Summary& summary) {
  RoastRecord r;
  r.id = db::new_id();
  r.bean_id = bean_id;
  r.created_at = imported_created_at(e.roast.roast_epoch, e.roast.iso_date, db::now());
  r.batch_g = e.roast.green_g;
  r.device = e.roast.roaster_type.empty() ? std::string("Artisan 导入")
                                          : fmt::format("{}（Artisan 导入）", e.roast.roaster_type);
  r.summary = TRY(db::json_value(summary));
  if (e.roast.roasted_g || !e.roast.roasting_notes.empty())
    r.outcome = Outcome{e.roast.roasted_g, std::nullopt, std::nullopt, e.roast.roasting_notes};
  r.source = e.source;
  return r;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : "；") + t;
  return out;
}

// A log's roast made ready to store: the summary, the doubts and the JSON
// texts cost as much as the log is long, so they are made before the store
// is taken. The lists are written as text straight from the roast, whose
// samples are then let go: a long log holds its samples or their text, and
// both only while the one is written from the other.
struct Prepared {
  const Entry* entry = nullptr;
  RoastRecord record;
  roasts::ListTexts lists;
  std::optional<double> drum;  // the first drum speed of the samples
  std::vector<std::string> doubts;
};

// A text the writer refuses is a failed value, as it was for the record's
// values; running out of memory is left to the caller, for whom it fails
// this log alone.
AppResult<roasts::ListTexts> list_texts(const alog::ImportedRoast& roast) {
  try {
    return roasts::ListTexts{session::stored_text(roast.samples), session::stored_text(roast.events),
                             session::stored_text(roast.controls)};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

AppResult<Prepared> prepare(Entry& e, const std::vector<Bean>& beans) {
  const auto bean_id = matched_bean(beans, e.source.label);
  const Summary summary = summary::summarize(e.roast.samples, e.roast.events, std::nullopt);
  Prepared p;
  p.entry = &e;
  p.doubts = doubts::doubts(summary, e.source.notes);
  p.record = TRY(record_of(e, bean_id, summary));
  const auto& samples = e.roast.samples;
  const auto drum = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.drum.has_value(); });
  if (drum != samples.end()) p.drum = drum->drum;
  p.lists = TRY(list_texts(e.roast));
  e.roast.samples = std::vector<Sample>();  // its storage let go, not only emptied
  return p;
}

// Stores one log unless it is there already; the caller holds the store.
AppStatus store_entry(Db& db, Prepared& p, ImportReport& report) {
  const Entry& e = *p.entry;
  auto found = TRY(sources::find_source(db, e.source));
  if (found) {
    ++report.duplicates;
    if (p.drum && TRY(roasts::fill_drum(db, *found, *p.drum))) ++report.drum_filled;
    return {};
  }
  RoastRecord& record = p.record;
  record.number = TRY(roasts::next_roast_number(db));
  TRY(roasts::insert_roast(db, record, p.lists));

  if (!e.source.notes.empty()) report.adjusted.push_back({e.display, joined(e.source.notes)});
  if (!p.doubts.empty()) report.doubtful.push_back({e.display, joined(p.doubts)});
  ++report.imported;
  if (record.bean_id) ++report.linked;
  // The day as the history and the statistics show it: on this computer's clock.
  if (record.created_at.size() >= 10) {
    const std::string day = local_date::day_of(record.created_at);
    if (!report.from || day < *report.from) report.from = day;
    if (!report.to || day > *report.to) report.to = day;
  }
  return {};
}

// Logs stored per hold of the store lock and per commit. Each commit waits
// for the disk, so one per log makes a long import slow; a short group keeps
// the lock free for a live roast's checkpoints between groups. A group also
// ends at kBytesPerHold of logs, so a few long logs never hold the store
// for long; a log longer than that is stored alone.
constexpr std::size_t kLogsPerCommit = 20;
constexpr std::size_t kBytesPerHold = std::size_t{4} << 20;

// The end of the group that starts at `first`.
Entry* group_end(Entry* first, Entry* last) {
  std::size_t bytes = 0;
  Entry* e = first;
  for (std::size_t n = 0; e != last && n < kLogsPerCommit; ++e, ++n) {
    if (n > 0 && bytes + e->size > kBytesPerHold) break;
    bytes += e->size;
  }
  return e;
}

// What the logs stored add to the report, once they are committed.
void add_stored(ImportReport& report, ImportReport stored) {
  report.imported += stored.imported;
  report.duplicates += stored.duplicates;
  report.linked += stored.linked;
  report.drum_filled += stored.drum_filled;
  std::move(stored.adjusted.begin(), stored.adjusted.end(), std::back_inserter(report.adjusted));
  std::move(stored.doubtful.begin(), stored.doubtful.end(), std::back_inserter(report.doubtful));
  if (stored.from && (!report.from || *stored.from < *report.from)) report.from = std::move(stored.from);
  if (stored.to && (!report.to || *stored.to > *report.to)) report.to = std::move(stored.to);
}

enum class Stored { yes, out_of_memory };

// The logs stored under one hold of the store and one commit. When memory
// runs out on the way (ours or SQLite's), the whole hold is rolled back:
// SQLite may have ended the transaction itself.
AppResult<Stored> store_together(commands::AppState& state, std::span<Prepared> group, ImportReport& report) {
  ImportReport stored;
  AppStatus outcome;
  AppStatus committed;
  {
    auto db = state.db.lock();
    auto tx = TRY(db->transaction());
    for (auto& p : group) {
      try {
        outcome = store_entry(*db, p, stored);
      } catch (const std::bad_alloc&) {
        return Stored::out_of_memory;
      }
      if (!outcome && sqlite::out_of_memory(outcome.error())) return Stored::out_of_memory;
      if (!outcome) break;
    }
    // The logs stored before a failure stay stored.
    committed = tx.commit();
    if (!committed && outcome && sqlite::out_of_memory(committed.error())) return Stored::out_of_memory;
  }
  if (committed) add_stored(report, std::move(stored));
  if (!outcome) return err_of(std::move(outcome).error());
  if (!committed) return err_of(std::move(committed).error());
  return Stored::yes;
}

// A log that does not fit in the memory left fails alone: a group that ran
// out is stored again one log at a time.
AppStatus store_prepared(commands::AppState& state, std::span<Prepared> group, ImportReport& report,
                         Failures& failures) {
  if (TRY(store_together(state, group, report)) == Stored::yes) return {};
  if (group.size() == 1) {
    failures.add(group.front().entry->given, group.front().entry->display, std::string(kOutOfMemory));
    return {};
  }
  for (auto& p : group) TRY(store_prepared(state, std::span<Prepared>(&p, 1), report, failures));
  return {};
}

// One group read (again where needed), prepared and stored; the group's
// roasts are let go once it is stored, so an import holds one group at a
// time beside the logs kept from the first reading.
AppStatus store_group(commands::AppState& state, const Profile& profile, const std::vector<Bean>& beans, Entry* first,
                      Entry* last, ImportReport& report, Failures& failures) {
  std::vector<Prepared> group;
  AppStatus outcome;
  for (Entry* e = first; e != last && outcome; ++e) {
    try {
      if (e->read_again && !read_again(profile, *e, failures)) continue;
      auto made = prepare(*e, beans);
      if (made) group.push_back(std::move(made).value());
      else outcome = err_of(std::move(made).error());
    } catch (const std::bad_alloc&) {
      e->roast = {};
      failures.add(e->given, e->display, std::string(kOutOfMemory));
    }
  }
  const AppStatus stored = store_prepared(state, group, report, failures);
  group.clear();
  for (Entry* e = first; e != last; ++e) e->roast = {};
  return outcome ? stored : outcome;
}

}  // namespace

std::vector<fs::path> find_logs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    for (const auto& entry : files::list_folder(current).entries) {
      const fs::path& path = entry.path;
      const std::string name = valid_text(path.filename().native());
      if (name.empty() || name.front() == '.') continue;
      // A link is no folder here: folders reached through links are not walked.
      if (entry.kind == files::Kind::folder) {
        stack.push_back(path);
        continue;
      }
      const auto ext = extension_of(name);
      if (!ext || !equal_ignoring_ascii_case(*ext, "alog")) continue;
      // Links to regular files count; FIFOs, sockets and devices do not.
      if (files::kind_of(path, true) == files::Kind::regular) found.push_back(path);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string roast_label(std::string_view beans, std::string_view file_name, std::string_view folder_text) {
  while (!beans.empty()) {
    const auto end = beans.find('\n');
    std::string_view line = beans.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = unitext::trim(line);
    if (!line.empty()) return std::string(first_chars(line, kLabelChars));
    if (end == std::string_view::npos) break;
    beans.remove_prefix(end + 1);
  }
  std::string_view stem = stem_of(file_name);
  while (!stem.empty() && (std::isdigit(static_cast<unsigned char>(stem.back())) || stem.back() == ' ' ||
                           stem.back() == '-' || stem.back() == '.' || stem.back() == '_'))
    stem.remove_suffix(1);
  stem = unitext::trim(stem);
  if (!stem.empty()) return std::string(stem);
  const auto slash = folder_text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder_text : folder_text.substr(slash + 1);
  if (!last.empty()) return std::string(last);
  return std::string(kFallbackLabel);
}

std::string imported_created_at(std::optional<std::int64_t> epoch, const std::optional<std::string>& iso_date,
                                const std::string& now) {
  // Years 0 to 9999: what a four-digit RFC 3339 year can hold.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  if (epoch && *epoch >= kFirst && *epoch <= kLast)
    return date::format("%FT%TZ", date::sys_seconds{std::chrono::seconds{*epoch}});
  if (iso_date && alog::date_is_real(*iso_date)) return *iso_date + "T00:00:00Z";
  return now;
}

AppResult<ImportReport> import_logs(commands::AppState& state, const std::optional<fs::path>& folder,
                                    const std::vector<fs::path>& files) {
  const Profile profile = TRY(machine_profile(state));
  ImportReport report;
  Failures failures(report);
  std::vector<Entry> entries;
  read_logs(profile, folder, files, entries, failures);
  order_and_drop_repeats(entries, report);

  std::vector<Bean> beans;
  {
    auto db = state.db.lock();
    beans = TRY(beans::list_beans(*db));
  }
  Entry* const last = entries.data() + entries.size();
  for (Entry* at = entries.data(); at != last;) {
    Entry* end = group_end(at, last);
    TRY(store_group(state, profile, beans, at, end, report, failures));
    at = end;
  }
  return report;
}

AppResult<ImportReport> import_task(commands::AppState& state, std::string_view what,
                                    const std::vector<fs::path>& paths) {
  if (what != "folder") return import_logs(state, std::nullopt, paths);
  const fs::path folder = paths.empty() ? fs::path() : paths.front();
  const auto files = find_logs(folder);
  if (files.empty()) return err_of(AppError::invalid(std::string(kNoLogsInFolder)));
  return import_logs(state, folder, files);
}

}  // namespace zuvod::data
