// Thin RAII wrappers over the SQLite C API. Every SQLite failure comes back
// as AppError::Db carrying SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace zuvod::sqlite {

enum class Type { Integer, Real, Text, Blob, Null };

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // sqlite3_open_v2 with the given flags, through the named VFS (the
  // default one when none); extended result codes are on. The path must
  // not contain a NUL byte.
  static AppResult<Connection> open(const std::string& path, int flags, const char* vfs = nullptr);

  // Runs a batch of statements without parameters.
  AppStatus exec(std::string_view sql);
  // Prepares exactly one statement; trailing text other than blanks and
  // comments is refused rather than silently dropped.
  AppResult<Statement> prepare(std::string_view sql) const;

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  // Path of the "main" database file; empty for an in-memory database.
  std::string filename() const;
  // The connection's latest error as AppError::Db.
  AppError last_error() const;

  // The size in bytes of one TEXT or BLOB value of a table's row, read
  // from the row's header without loading the value (sqlite3_blob_bytes):
  // a long text's size costs what a short one's does.
  AppResult<std::int64_t> value_bytes(const char* table, const char* column, std::int64_t rowid) const;

  sqlite3* handle() const { return db_; }
  // Frees the page cache's unused pages (a long reading leaves up to the
  // cache's size behind); later readings fill it again from the file.
  void release_cache() {
    if (db_) (void)sqlite3_db_release_memory(db_);
  }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement. Binding failures are remembered and reported by
// the next step(), so binds can be chained.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1 (?1, ?2, …).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::nullopt_t);
  // The text read where it lies instead of copied (a roast's samples can be
  // a hundred megabytes): it must stay as it is until the statement is
  // finalized or the parameter bound again.
  Statement& bind_in_place(int index, std::string_view text);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, std::int64_t>)
  Statement& bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, std::nullopt);
  }
  // Binds the arguments to ?1, ?2, … in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances: true when a row is ready, false when the statement is done.
  AppResult<bool> step();
  // Steps until done, ignoring any rows.
  AppStatus run();
  // Back to the start (bindings stay) so the statement can run again.
  void reset();
  // Calls f() for each row; f returns AppStatus and an error stops the loop.
  template <class F>
  AppStatus each_row(F&& f) {
    for (;;) {
      auto row = TRY(step());
      if (!row) return {};
      TRY(f());
    }
  }

  // Getters on the current row; columns are numbered from 0. A value of
  // another storage class than the getter reads is AppError::Db
  // ("Invalid column type Integer at index: 0, name: value").
  int column_count() const;
  Type column_type(int col) const;
  bool is_null(int col) const { return column_type(col) == Type::Null; }
  AppResult<std::string> text(int col) const;
  AppResult<std::optional<std::string>> opt_text(int col) const;
  // The same text without a copy: valid until the next step or reset.
  AppResult<std::string_view> text_view(int col) const;
  AppResult<std::optional<std::string_view>> opt_text_view(int col) const;
  AppResult<std::int64_t> int64(int col) const;
  AppResult<std::optional<std::int64_t>> opt_int64(int col) const;
  // Reals also read integer values.
  AppResult<double> real(int col) const;
  AppResult<std::optional<double>> opt_real(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void note_bind(int rc);
  AppError type_error(int col) const;
  AppError error_of(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;  // SQLite's message for the first failed bind; empty when none
};

// Whether a store error is SQLite running out of memory; told by the error
// itself, as later calls on the connection (a rollback) have their own
// outcome.
bool out_of_memory(const AppError& error);

}  // namespace zuvod::sqlite
