// The store itself: one SQLite connection to "roast.db", the transaction
// guard, the settings table and the schema set-up. The table operations of
// each subject live beside it (beans.h, plans.h, roasts.h, stock.h, …) as
// free functions taking the store first.
//
// Db takes no lock: the caller holds the application's database mutex around
// each call and around every sequence that must not interleave.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "app/store/sqlite.h"
#include "core/json.h"

namespace zuvod::db {

inline constexpr std::string_view kFileName = "roast.db";

// Stored JSON text read into its type; unreadable text is AppError::Json
// with the reader's message.
template <class T>
AppResult<T> read_json(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return err_of(AppError::json(std::move(r).error()));
  return std::move(r).value();
}

// A dynamic JSON value from stored text (any JSON, duplicates keep the last).
AppResult<json::Value> read_value(std::string_view text);

// What `write` makes, or what it throws as AppError::Json: the JSON writers
// throw on a value they cannot write (text that is not UTF-8).
template <class Write>
auto json_written(Write&& write) -> AppResult<decltype(write())> {
  try {
    return write();
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

// Compact JSON text of a record, keys in field order; a value that cannot be
// written is AppError::Json.
template <class T>
AppResult<std::string> write_json(const T& value) {
  return json_written([&] { return json::to_text(value); });
}

// Compact JSON text of a dynamic value, keys in byte order; same failure.
AppResult<std::string> write_value(const json::Value& value);

// A record as a dynamic JSON value (keys in byte order); same failure.
template <class T>
AppResult<json::Value> json_value(const T& value) {
  return json_written([&] { return json::to_value(value); });
}

// Opens a backup candidate read-only (never created, never written) and
// accepts it only when it holds the tables beans, plans, roasts and settings
// (otherwise AppError::Invalid "这个文件不是zuvod的备份"), is no larger than
// 8 GB, passes SQLite's integrity check, and each of the store's tables it
// holds is a table with the columns the set-up builds on (otherwise
// AppError::Invalid "这个备份不能恢复：{reason}").
AppResult<sqlite::Connection> open_backup(const std::filesystem::path& path);

}  // namespace zuvod::db

namespace zuvod {

class Db {
 public:
  // Opens (creating when missing, mode 0600) the database file at `file`,
  // sets the pragmas and runs the set-up unless the store is current
  // (schema::set_up). The folder must exist.
  static AppResult<Db> open(const std::filesystem::path& file);

  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The whole idempotent schema set-up (schema::set_up_fully).
  AppStatus migrate();

  // Copies the WAL into the file and empties it (a TRUNCATE checkpoint):
  // true when it was emptied, false when a reader kept part of it in use.
  AppResult<bool> truncate_wal();

  // Empties the WAL and closes the connection, for an orderly exit: a later
  // call on this store fails ("the store is closed") instead of reopening it.
  void close();

  // ---- raw access for the subjects' operations ----
  sqlite::Connection& conn() { return conn_; }
  AppResult<sqlite::Statement> prepare(std::string_view sql) const { return conn_.prepare(sql); }
  AppStatus exec(std::string_view sql) { return conn_.exec(sql); }
  std::int64_t changes() const { return conn_.changes(); }
  // Path of the live database file.
  std::filesystem::path file() const;

  // All-or-nothing scope: BEGIN IMMEDIATE when no transaction is open,
  // otherwise a SAVEPOINT. Rolled back on destruction unless committed, so
  // an early return never leaves a transaction open.
  //   auto tx = TRY(db.transaction());
  //   ... ; return tx.commit();
  class Transaction {
   public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    AppStatus commit();
    bool nested() const { return depth_ > 1; }

   private:
    friend class Db;
    Transaction(Db* db, int depth, bool outer) : db_(db), depth_(depth), outer_(outer) {}
    void rollback();
    Db* db_;
    int depth_;
    bool outer_;  // began with BEGIN (not a savepoint)
    bool done_ = false;
  };
  AppResult<Transaction> transaction();

  // For a side effect that may fail without failing the caller's change:
  // `step` runs in a savepoint of its own that is rolled back alone when it
  // fails, and the failure is one line "<what>: <error>" on standard error.
  void side_step(std::string_view what, const std::function<AppStatus()>& step);

  // ---- what readers make of every roast ----
  // A value worked out from every roast (the statistics' facts): what `make`
  // returns (AppResult<T>) is kept and handed out again until a roast or a
  // bean is written or the contents are replaced, whoever wrote. Writes
  // through this connection are counted by temporary triggers (whichever
  // operation wrote) and a restore counts itself; a commit by any other
  // connection to the file (the sqlite3 tool, another instance on the same
  // data folder) changes SQLite's data_version, which this connection reads.
  // Both are read before `make` runs, so a value made while another program
  // wrote is made again at the next call.
  template <class T, class Make>
  AppResult<T> roasts_derived(Make&& make) {
    const RoastsSeen seen{*roast_writes_, TRY(data_version())};
    if (seen == derived_at_)
      if (const T* kept = std::any_cast<T>(&derived_)) return *kept;
    T value = TRY(make());
    derived_ = value;
    derived_at_ = seen;
    return value;
  }
  // The contents were replaced other than by statements (a restore).
  void roasts_replaced() { ++*roast_writes_; }

  // ---- settings ----
  AppResult<std::optional<std::string>> get_setting(std::string_view key) const;
  // The plain upsert, for values that are not written through put_json.
  AppStatus put_setting(std::string_view key, std::string_view value);
  AppStatus delete_setting(std::string_view key);
  template <class T>
  AppResult<std::optional<T>> get_json(std::string_view key) const {
    auto text = TRY(get_setting(key));
    if (!text) return std::optional<T>{};
    auto value = TRY(db::read_json<T>(*text));
    return std::optional<T>{std::move(value)};
  }
  template <class T>
  AppStatus put_json(std::string_view key, const T& value) {
    auto text = TRY(db::write_json(value));
    return put_setting(key, text);
  }

 private:
  explicit Db(sqlite::Connection conn) : conn_(std::move(conn)) {}
  AppStatus count_roast_writes();
  // Changes when another connection commits to the file, never for this
  // connection's own commits (PRAGMA data_version).
  AppResult<std::int64_t> data_version() const;
  struct RoastsSeen {
    std::uint64_t own_writes = 0;
    std::int64_t others = -1;
    bool operator==(const RoastsSeen&) const = default;
  };
  sqlite::Connection conn_;
  int tx_depth_ = 0;
  // On the heap: the connection's triggers count into it wherever Db moves.
  std::unique_ptr<std::uint64_t> roast_writes_ = std::make_unique<std::uint64_t>(0);
  std::any derived_;
  RoastsSeen derived_at_;
};

}  // namespace zuvod
