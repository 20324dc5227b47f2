// Reads the columns of one result row in turn, keeping the first failure, so
// a row becomes a record without a check after every column.
#pragma once

#include <optional>
#include <utility>

#include "app/error.h"
#include "app/sqlite.h"

namespace zuvod::db {

class Columns {
 public:
  explicit Columns(const sqlite::Statement& st) : st_(st) {}

  std::string text(int col) { return take(st_.text(col)); }
  std::optional<std::string> opt_text(int col) { return take(st_.opt_text(col)); }
  std::int64_t int64(int col) { return take(st_.int64(col)); }
  double real(int col) { return take(st_.real(col)); }
  std::optional<double> opt_real(int col) { return take(st_.opt_real(col)); }

  // The first failure, or nothing when every column read.
  AppStatus status() && {
    if (error_) return err_of(std::move(*error_));
    return {};
  }

 private:
  template <class T>
  T take(AppResult<T> r) {
    if (r) return std::move(r).value();
    if (!error_) error_ = std::move(r).error();
    return T{};
  }

  const sqlite::Statement& st_;
  std::optional<AppError> error_;
};

}  // namespace zuvod::db
