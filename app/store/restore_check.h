// What a restored backup may hold: for every column of the store, the kind of
// value our program writes there, and the check that the staged copy of a
// backup holds nothing else. A value no writer of ours makes can fail a read
// long after the restore (a text where a number is summed, a roast number
// that leaves no room for the next one), so the backup is refused whole,
// naming the table and column, before anything of the store is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "app/store/db.h"
#include "core/alog.h"
#include "core/json_shape.h"

namespace zuvod::restore_check {

// The longest text or JSON text our writers store in one value: a form's
// text comes in one command call, which the origin takes up to 64 MiB; the
// room above it is for the fields a record writes beside those its call
// carried. A live roast's checkpoint this long would be days of roasting.
inline constexpr std::size_t kLongestText = std::size_t{65} << 20;

// The longest of a roast's lists (samples, events, control changes). An
// imported log makes the longest: a log of whole seconds and one-digit
// readings, the densest there is, makes samples of 6.4 times its size; a
// live roast at two samples a second would take over a week to reach it.
inline constexpr std::size_t kLongestList = 8 * alog::kMaxLogBytes;

enum class Kind {
  text,      // text, valid UTF-8, at most kLongestText bytes
  json,      // JSON text as json::parse reads it, valid UTF-8, at most kLongestText bytes
  big_json,  // a roast's lists: text of at most kLongestList bytes, a list of `shape` as the session writes it
  integer,   // an integer from `low` to `high`
  real,      // a finite number, from `least` to `most` where the column has bounds
};

// A strict reading of a stored JSON text: the one the program's lists make,
// where one value that does not read fails the whole list.
using Reading = AppStatus (*)(std::string_view text);

struct Column {
  std::string_view table, name;
  Kind kind = Kind::text;
  bool nullable = false;
  std::int64_t low = 0, high = 0;  // Kind::integer
  Reading reads = nullptr;         // Kind::json read strictly
  double least = -std::numeric_limits<double>::infinity(), most = std::numeric_limits<double>::infinity();  // Kind::real
  std::span<const json::ShapeField> shape{};  // Kind::big_json: its elements' fields
};

// Every column of every table the set-up makes, once.
std::span<const Column> columns();

// A setting the program reads strictly (a value that does not read fails
// the read, e.g. app_info), with the very reading it does.
struct Setting {
  std::string_view key;
  AppStatus (*reads)(const Db& db) = nullptr;
};

// AppError::Invalid "这个备份不能恢复：表 {table} 的 {column} 列有本程序不会写入的值"
// for the first table holding a value its column's kind does not allow, or
// "这个备份不能恢复：表 settings 里 {key} 的值本程序读不了" for the first of
// `settings` that does not read; nothing when every value is one of ours.
// `staged` is the backup's rows in tables of our own set-up, so SQLite's
// column affinity has already made of each value what the store would hold.
AppStatus check(Db& staged, std::span<const Setting> settings);

}  // namespace zuvod::restore_check
