// One stored roast written out for other programs: CSV (one line per sample,
// for spreadsheets) or JSON (the whole record with its bean), under a default
// name built from the roast's number, bean and date.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "app/state.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "core/bean.h"
#include "core/session.h"

namespace zuvod::data {

inline constexpr std::string_view kUnknownExportFormat = "不支持的导出格式";
inline constexpr std::string_view kExportOverLive = "不能把导出的文件存到 App 正在用的数据库文件上，换一个位置。";

// The roast and, when it has one that can be read, its bean; read under one
// hold of the store lock. NotFound "炉次" for an unknown id.
AppResult<std::pair<RoastRecord, std::optional<Bean>>> load(commands::AppState& state, std::string_view id);

// BOM, header, one CR LF-ended line of eight cells per sample.
AppResult<std::string> roast_csv(const RoastRecord& roast, bool english);

// The record and its bean in one indented object, keys in byte order.
AppResult<std::string> roast_json(const RoastRecord& roast, const std::optional<BeanInfo>& bean);

// "Roast #12 Guji 2025-03-01.csv": at most 60 characters before the extension.
std::string export_name(const RoastRecord& roast, const std::optional<Bean>& bean, std::string_view extension,
                        bool english);

// Control characters and / \ : * ? " < > | become spaces.
std::string clean_file_name(std::string_view text);

// The labels of the events shown on this sample's line: each event stands on
// the line of the first sample at or after its time.
std::vector<std::string> event_labels(const Sample& sample, const std::vector<Sample>& samples,
                                      const std::vector<RoastEvent>& events, bool english);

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
