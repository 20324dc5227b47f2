// Turning result rows into records: reading columns and stored JSON in turn
// while keeping the first failure, so a row becomes a record without a check
// after every step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/store/db.h"
#include "platform/error.h"
#include "app/store/sqlite.h"

namespace zuvod::db {

// Runs conversions one after the other into their slots and keeps the first
// failure; once one has failed the later ones are not stored.
class InOrder {
 public:
  template <class R, class T>
  void take(R&& result, T& slot) {
    if (failure_) return;
    if (!result) {
      failure_ = std::move(result).error();
      return;
    }
    slot = std::move(result).value();
  }
  bool failed() const { return failure_.has_value(); }
  AppError error() && { return std::move(*failure_); }

 private:
  std::optional<AppError> failure_;
};

// The columns of the current row, each read as it is asked for; a column
// that does not read gives an empty value and its failure is kept.
class Columns {
 public:
  explicit Columns(const sqlite::Statement& st) : st_(st) {}

  std::string text(int col) { return take(st_.text(col)); }
  std::optional<std::string> opt_text(int col) { return take(st_.opt_text(col)); }
  // Views into the row: valid until the statement steps again.
  std::string_view text_view(int col) { return take(st_.text_view(col)); }
  std::optional<std::string_view> opt_text_view(int col) { return take(st_.opt_text_view(col)); }
  std::int64_t int64(int col) { return take(st_.int64(col)); }
  std::optional<std::int64_t> opt_int64(int col) { return take(st_.opt_int64(col)); }
  double real(int col) { return take(st_.real(col)); }
  std::optional<double> opt_real(int col) { return take(st_.opt_real(col)); }

  // The first failure, or nothing when every column read.
  AppStatus status() && {
    if (steps_.failed()) return err_of(std::move(steps_).error());
    return {};
  }

 private:
  template <class T>
  T take(AppResult<T> r) {
    T value{};
    steps_.take(std::move(r), value);
    return value;
  }

  const sqlite::Statement& st_;
  InOrder steps_;
};

// A nullable JSON column read into its type; NULL stays absent.
template <class T>
AppResult<std::optional<T>> read_optional(std::optional<std::string_view> text) {
  if (!text) return std::optional<T>{};
  auto value = TRY(read_json<T>(*text));
  return std::optional<T>{std::move(value)};
}

// A nullable JSON column as a dynamic value; NULL stays absent.
inline AppResult<std::optional<json::Value>> read_optional_value(std::optional<std::string_view> text) {
  if (!text) return std::optional<json::Value>{};
  auto value = TRY(read_value(*text));
  return std::optional<json::Value>{std::move(value)};
}

// Every remaining row of `st`, each made by `read(st)`; the first row that
// does not read fails the whole list, so a broken row is noticed rather than
// hidden.
template <class Read>
auto read_rows(sqlite::Statement& st, Read&& read)
    -> AppResult<std::vector<typename std::invoke_result_t<Read&, const sqlite::Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read&, const sqlite::Statement&>::value_type> rows;
  TRY(st.each_row([&]() -> AppStatus {
    auto row = TRY(read(std::as_const(st)));
    rows.push_back(std::move(row));
    return {};
  }));
  return rows;
}

}  // namespace zuvod::db
