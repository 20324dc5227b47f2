// Helpers for tests that work on real SQLite files in a temporary folder.
#pragma once

#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/db.h"
#include "app/store/sqlite.h"

namespace zuvod::store_testing {

using testing_support::TempDir;

inline Db open_db(const std::filesystem::path& file) {
  auto db = Db::open(file);
  if (!db) throw std::runtime_error("open failed: " + db.error().display());
  return std::move(db).value();
}

// A store opened in a fresh temporary folder for each test, removed with it.
class StoreTest : public ::testing::Test {
 protected:
  Db& db() { return db_; }

  // SQL the store's own operations would never run, for seeding or breaking it.
  void exec(std::string_view sql) {
    auto done = db_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().display();
  }

 private:
  TempDir dir_;
  Db db_ = open_db(dir_ / "roast.db");
};

// A plain connection for building fixtures with SQL the store would never run.
inline sqlite::Connection raw(const std::filesystem::path& file) {
  auto c = sqlite::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) throw std::runtime_error("raw open failed: " + c.error().display());
  return std::move(c).value();
}

inline void run_sql(sqlite::Connection& c, const std::string& sql) {
  auto s = c.exec(sql);
  if (!s) throw std::runtime_error("sql failed: " + s.error().display() + " in " + sql);
}
inline void run_sql(Db& db, const std::string& sql) { run_sql(db.conn(), sql); }

// Every row of a query as text cells ("NULL" for null), for comparisons.
inline std::vector<std::vector<std::string>> rows(const sqlite::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  if (!st) throw std::runtime_error("prepare failed: " + st.error().display() + " in " + sql);
  std::vector<std::vector<std::string>> out;
  for (;;) {
    auto row = st->step();
    if (!row) throw std::runtime_error("step failed: " + row.error().display());
    if (!*row) break;
    std::vector<std::string> cells;
    for (int i = 0; i < st->column_count(); ++i) {
      const auto* text = sqlite3_column_text(st->handle(), i);
      cells.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(std::move(cells));
  }
  return out;
}
inline std::vector<std::vector<std::string>> rows(const Db& db, const std::string& sql) {
  return rows(const_cast<Db&>(db).conn(), sql);
}

// The single cell of a one-row, one-column query.
inline std::string cell(const Db& db, const std::string& sql) {
  auto r = rows(db, sql);
  if (r.size() != 1 || r[0].size() != 1) throw std::runtime_error("expected one cell from " + sql);
  return r[0][0];
}

// The local calendar day `offset_days` from now, as YYYY-MM-DD.
inline std::string local_day(int offset_days = 0) {
  const time_t t = ::time(nullptr) + static_cast<time_t>(offset_days) * 86400;
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[16];
  ::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The plans, roasts and settings tables of an early store, before the
// columns added over its life.
inline constexpr const char* kEarlyTables = R"sql(
    CREATE TABLE plans (id TEXT PRIMARY KEY, bean_id TEXT NOT NULL, version INTEGER NOT NULL,
      created_at TEXT NOT NULL, flavor TEXT NOT NULL, batch_g REAL NOT NULL, base_plan TEXT NOT NULL,
      plan TEXT NOT NULL, note TEXT NOT NULL DEFAULT '');
    CREATE TABLE roasts (id TEXT PRIMARY KEY, number INTEGER NOT NULL, bean_id TEXT, plan_id TEXT,
      created_at TEXT NOT NULL, batch_g REAL, flavor TEXT, plan TEXT, device TEXT, samples TEXT NOT NULL,
      events TEXT NOT NULL, controls TEXT NOT NULL, summary TEXT NOT NULL, cupping TEXT, calibration TEXT);
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

}  // namespace zuvod::store_testing
