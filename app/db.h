// The store: one SQLite connection to "roast.db" and every table operation
// of the application as a method of Db.
//
// Db takes no lock: the caller holds the application's database mutex around
// each call and around every sequence that must not interleave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/sqlite.h"
#include "core/json.h"

namespace zuvod {

// One line of the AI usage summary, per task name.
struct TaskUsage {
  std::string task;
  std::int64_t calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<std::int64_t> avg_ms;
  std::optional<std::int64_t> avg_first_ms;
};

// What the log keeps of a finished streamed AI reply.
struct AiReplyLog {
  std::string model;
  std::int64_t ms = 0;
  std::optional<std::int64_t> first_ms;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
  std::optional<std::string> trace_id;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::TaskUsage);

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

// Compact JSON text of a record, keys in field order. A value that cannot be
// written (text that is not UTF-8) is AppError::Json.
template <class T>
AppResult<std::string> write_json(const T& value) {
  try {
    return json::to_text(value);
  } catch (const std::exception& e) {
    return err_of(AppError::json(e.what()));
  }
}

// Compact JSON text of a dynamic value, keys in byte order; same failure.
AppResult<std::string> write_value(const json::Value& value);

// Opens a backup candidate read-only (never created, never written) and
// accepts it only when it holds the tables beans, plans, roasts and settings;
// otherwise AppError::Invalid "这个文件不是zuvod的备份".
AppResult<sqlite::Connection> open_backup(const std::filesystem::path& path);

}  // namespace zuvod::db

namespace zuvod {

class Db {
 public:
  // Opens (creating when missing, mode 0600) the database file at `file`,
  // sets the pragmas and runs the set-up. The folder must exist.
  static AppResult<Db> open(const std::filesystem::path& file);
  // Creates the data folder (mode 0700) when missing and opens "roast.db" in it.
  static AppResult<Db> open_in(const std::filesystem::path& folder);

  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The idempotent schema set-up: tables, indexes, added columns, legacy
  // stock into lots, then the six reporting views (every other view named
  // v_… is dropped).
  AppStatus migrate();

  // ---- raw access for the operations in the other db_*.cpp files ----
  sqlite::Connection& conn() { return conn_; }
  AppResult<sqlite::Statement> prepare(std::string_view sql) const { return conn_.prepare(sql); }
  AppStatus exec(std::string_view sql) { return conn_.exec(sql); }
  std::int64_t changes() const { return conn_.changes(); }
  // Path of the live database file.
  std::filesystem::path file() const;

  // All-or-nothing scope: BEGIN IMMEDIATE when no transaction is open,
  // otherwise a SAVEPOINT. Rolled back on destruction unless committed, so
  // an early return never leaves a transaction open.
  //   auto tx = db.transaction(); if (!tx) return err_of(std::move(tx).error());
  //   ... ; return tx->commit();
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

  // ---- settings ----
  AppResult<std::optional<std::string>> get_setting(std::string_view key) const;
  // The plain upsert, for values that are not written through put_json.
  AppStatus put_setting(std::string_view key, std::string_view value);
  AppStatus delete_setting(std::string_view key);
  template <class T>
  AppResult<std::optional<T>> get_json(std::string_view key) const {
    auto text = get_setting(key);
    if (!text) return err_of(std::move(text).error());
    if (!*text) return std::optional<T>{};
    auto value = db::read_json<T>(**text);
    if (!value) return err_of(std::move(value).error());
    return std::optional<T>{std::move(value).value()};
  }
  template <class T>
  AppStatus put_json(std::string_view key, const T& value) {
    auto text = db::write_json(value);
    if (!text) return err_of(std::move(text).error());
    return put_setting(key, *text);
  }

  // ---- AI call log ----
  AppStatus log_ai_call(std::string_view task, std::string_view model, bool ok, std::int64_t ms,
                        std::optional<std::int64_t> input_tokens, std::optional<std::int64_t> output_tokens,
                        const std::optional<std::string>& trace_id, const std::optional<std::string>& error);
  AppStatus log_ai_reply(std::string_view task, const AiReplyLog& reply);
  // Per-task sums of the calls logged at or after `since` (a db::now text),
  // the task with the most calls first.
  AppResult<std::vector<TaskUsage>> ai_usage_since(std::string_view since) const;

  // ---- backup and restore ----
  // Writes a compact copy of the live store to `path` (absolute, UTF-8): the
  // copy goes to a temporary file beside it that is renamed over the target
  // only when complete, so a failure leaves any earlier file there intact.
  AppStatus backup_to(const std::filesystem::path& path);
  // Replaces the store's contents with an accepted backup, drops any
  // triggers it brought, and runs the set-up again.
  AppStatus restore_from(const std::filesystem::path& path);
  // True when `path` is the live database file or its -wal/-shm file.
  bool is_live_file(const std::filesystem::path& path) const;

  // ---- beans, plans, green lots (db_beans.cpp, db_plans.cpp, db_lots.cpp) ----
  // The record types are in app/records_beans.h and app/stock.h (declared
  // here by their elaborated names so that this header need not include them).
  //
  // Beans that are not archived, with their roast counts and open-lot figures;
  // most recently roasted (else updated) first. One unreadable bean fails all.
  AppResult<std::vector<struct Bean>> list_beans() const;
  // As listed; NotFound "豆子" when absent or archived.
  AppResult<struct Bean> get_bean(std::string_view id) const;
  // Creates a bean when no id is given, else replaces its info; an absent or
  // archived bean is NotFound "豆子" and nothing is written.
  AppResult<struct Bean> save_bean(const std::optional<std::string>& id, const struct BeanInfo& info);
  // Also writes the price to the bean's current lot; all or nothing.
  AppStatus set_green_price(std::string_view id, std::optional<double> price_per_kg);
  // A missing bean is no error: nothing changes.
  AppStatus set_bean_calibration(std::string_view id, const struct CalibrationState& state);

  // A bean's plan versions, newest first.
  AppResult<std::vector<struct PlanRecord>> list_plans(std::string_view bean_id) const;
  // Nothing when the bean has no plan.
  AppResult<std::optional<struct PlanRecord>> latest_plan(std::string_view bean_id) const;
  // NotFound "方案" when absent.
  AppResult<struct PlanRecord> get_plan(std::string_view id) const;
  // Stores the bean's next version with a snapshot of its current lot.
  AppResult<struct PlanRecord> insert_plan(std::string_view bean_id, const struct FlavorTarget& flavor, double batch_g,
                                           const struct Plan& base_plan, const struct Plan& plan,
                                           std::string_view note);
  // Replaces the version's plan and, when given, its note; all or nothing.
  AppResult<struct PlanRecord> update_plan(std::string_view id, const struct Plan& plan,
                                           const std::optional<std::string>& note);

  // Green lots. Figures are sums over the move ledger, never stored.
  // A checked lot with its "receive" move; the new lot as listed.
  AppResult<struct Lot> add_lot(std::string_view bean_id, const struct LotInput& input, double received_g);
  // Replaces the eight descriptive fields; open or closed lots alike.
  AppResult<struct Lot> edit_lot(std::string_view id, const struct LotInput& input);
  // Open or closed; NotFound "这一批生豆".
  AppResult<struct Lot> get_lot(std::string_view id) const;
  // One bean's lots (none: all beans), closed ones only when `closed`;
  // ordered by received_on, then created_at, each bean's current lot flagged.
  AppResult<std::vector<struct Lot>> list_lots(const std::optional<std::string>& bean_id, bool closed) const;
  // Writes off what is left and archives the lot; a closed lot is left alone.
  AppStatus close_lot(std::string_view id);
  // Removes a lot that never fed a roast, with all its moves.
  AppStatus delete_lot(std::string_view id);
  // The one way a move is written: grams and short_g rounded to 0.1 g, no
  // checks, no transaction of its own. Returns the move's id.
  AppResult<std::string> insert_move(const struct Lot& lot, std::string_view kind, double grams,
                                     const std::optional<std::string>& roast_id, std::string_view note,
                                     std::optional<double> short_g);
  // ---- end beans, plans, green lots ----

  // ---- roasts drawing on green stock (db_draw.cpp) ----
  // Takes a roast's green grams from the bean's open lots, current lot
  // first, then oldest first; a shortage is recorded as short_g on the last
  // move. A roast draws once: nothing is written when any 'roast' move
  // (undone or not) already carries its id. All its moves or none.
  AppStatus take_for_roast(std::string_view bean_id, const std::optional<std::string>& roast_id, double grams);
  // Gives a deleted roast's beans back by undoing its live 'roast' moves;
  // a move that cannot be undone (its lot closed since) is printed and
  // skipped. Fails only when the moves cannot be listed.
  AppStatus return_roast(std::string_view roast_id);
  // What the roast's live draw cost, to 0.01; none without a draw or when
  // a lot of it has no price.
  AppResult<std::optional<double>> roast_green_cost(std::string_view roast_id) const;
  // ---- end roasts drawing on green stock ----

  // ---- roasts, history, import sources (db_roasts.cpp, db_history.cpp, db_sources.cpp) ----
  // The record types are in app/roast_records.h (declared here by their
  // elaborated names so that this header need not include it).
  //
  // Stores a new roast; the caller takes its number from next_roast_number
  // under the same hold of the database lock.
  AppStatus insert_roast(const struct RoastRecord& record);
  // The whole roast, every JSON column decoded; NotFound "炉次" when missing.
  // An imported roast's doubts are recomputed from its summary.
  AppResult<struct RoastRecord> get_roast(std::string_view id) const;
  // The highest roast number plus 1; 1 for an empty store.
  AppResult<std::int64_t> next_roast_number() const;
  // Replace one JSON column whole; NotFound "炉次" when no roast has the id.
  AppStatus set_cupping(std::string_view id, const json::Value& cupping);
  AppStatus set_outcome(std::string_view id, const struct Outcome& outcome);
  AppStatus set_roast_calibration(std::string_view id, const json::Value& calibration);
  // Gives every sample and control change of a roast without any drum speed
  // the speed `drum` (null when not finite). False when the roast already
  // has one or has no samples. A missing roast is AppError::Db.
  AppResult<bool> fill_drum(std::string_view id, double drum);
  // The roast history, newest first, of one bean or (none) of all roasts.
  AppResult<std::vector<struct RoastRow>> list_roasts(const std::optional<std::string>& bean_id,
                                                      std::int64_t limit) const;
  // The user's recent notes, newest first: cupping texts for "cupping_note",
  // after-roast notes for any other field. Unreadable values are skipped.
  AppResult<std::vector<std::string>> recent_notes(std::string_view field, std::int64_t limit) const;
  // The stored roast imported from the same log: by the log's roast id when
  // the source has one, else by file and folder.
  AppResult<std::optional<std::string>> find_source(const struct Source& source) const;
  // (roast id, FNV-1a fingerprint) per stored roast, in no particular order.
  AppResult<std::vector<std::pair<std::string, std::uint64_t>>> roast_fingerprints() const;
  // ---- end roasts, history, import sources ----

  // ---- whole-bean stock and a roast's roasted lot (db_records.cpp) ----
  // A stock-taking of the bean as a whole: the difference to what its open
  // lots hold goes onto them as 'count' moves in draw order (a gain onto the
  // first lot); without an open lot a new lot is received with the grams.
  // Each move is written by itself.
  AppStatus count_bean(std::string_view bean_id, double grams);
  // Ends stock keeping for the bean: closes its open lots, oldest first.
  AppStatus stop_stock(std::string_view bean_id);
  // Creates or follows the roast's roasted lot: its bean, green weight and
  // a reweigh when the weighed amount changed. No lot is made for a roast
  // without bean or weight, a skipped roast, or one older than 45 days.
  AppStatus stock_roast(std::string_view roast_id);
  // Removes the roast's roasted lot with its moves and takes the roast off
  // the skipped list; a roast without a lot is no error.
  AppStatus return_roasted(std::string_view roast_id);
  // Roast ids never to be stocked automatically, oldest first.
  AppResult<std::vector<std::string>> roasted_skipped() const;
  AppStatus set_roasted_skipped(std::string_view roast_id, bool skip);
  // ---- end whole-bean stock and roasted lot ----

 private:
  explicit Db(sqlite::Connection conn) : conn_(std::move(conn)) {}
  AppStatus create_tables();
  AppStatus add_missing_columns();
  AppStatus convert_legacy_stock();
  AppStatus recreate_views();
  AppStatus drop_triggers();

  sqlite::Connection conn_;
  int tx_depth_ = 0;
};

}  // namespace zuvod
