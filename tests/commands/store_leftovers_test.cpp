// test-label: store
// The real program, headless, and what it leaves beside the store: an
// orderly stop (SIGTERM) leaves no WAL; a restore killed half way leaves a
// staging file that the next start removes, unless another instance is
// running and might be using it; and only the newest safety copies stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/data/dialogs.h"
#include "app/store/backup.h"
#include "app/store_fixture.h"
#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Served = program_testing::ServedProgram;

fs::path store_of(const fs::path& home) { return home / "app.tavro.mvp" / "roast.db"; }

std::uintmax_t wal_bytes(const fs::path& store) {
  std::error_code ec;
  const auto size = fs::file_size(store.string() + "-wal", ec);
  return ec ? 0 : size;
}

std::vector<std::string> named(const fs::path& folder, const std::string& start) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(start)) found.push_back(e.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// SIGTERM, then the exit code (-1 when a signal ended it).
int terminate(program_testing::Program& run) {
  ::kill(run.pid(), SIGTERM);
  return run.wait();
}

using data_testing::ScriptedEnv;

TEST(StoreLeftovers, AnOrderlyStopLeavesNoWal) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  Served app(home.path());
  ASSERT_TRUE(app.ready());
  app.call("save_prefs", R"({"prefs":{"language":"en"}})");
  EXPECT_GT(wal_bytes(store_of(home.path())), 0u) << "the store was written through its WAL";
  EXPECT_EQ(terminate(app.program()), 0);
  EXPECT_EQ(wal_bytes(store_of(home.path())), 0u);
  // Everything written is in the file itself.
  EXPECT_EQ(store_testing::cell(store_testing::open_db(store_of(home.path())),
                                "SELECT COUNT(*) FROM settings WHERE key = 'prefs'"),
            "1");
}

TEST(StoreLeftovers, AKilledRestoresStagingIsRemovedByTheNextStartAloneAndOldSafetyCopiesGo) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const fs::path data = home / "app.tavro.mvp";
  const fs::path backup = home / "big.db";
  {  // large enough that staging it takes a while
    Db made = store_testing::open_db(home / "made.db");
    store_testing::run_sql(made, R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
      INSERT INTO roasts(id,number,created_at,samples,events,controls,summary)
        SELECT 'big-' || i, i, 't', hex(randomblob(40000)), '[]', '[]', '{}' FROM n;
    )sql");
    ASSERT_TRUE(backup::backup_to(made, backup));
  }
  std::string answers;
  for (int i = 0; i < 50; ++i) answers += backup.string() + "\n";
  data_testing::write_file(home / "dialogs.txt", answers);
  ScriptedEnv scripted(home / "dialogs.txt");

  // Five old safety copies, oldest first by time.
  fs::create_directories(data / "backups");
  for (int i = 0; i < 5; ++i) {
    const fs::path copy = data / "backups" / fmt::format("恢复前-2020010{}-000000.db", i + 1);
    data_testing::write_file(copy, "old");
    fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * (10 - i)));
  }
  data_testing::write_file(data / "backups" / "无法打开-20200101-000000.db", "kept aside");

  bool staged = false;
  for (int attempt = 0; attempt < 5 && !staged; ++attempt) {
    Served app(home.path(), "killed");
    ASSERT_TRUE(app.ready());
    std::atomic<bool> stop{false};
    std::thread caller([&] {
      while (!stop) {
        try {
          (void)app.raw_call("restore_database");
        } catch (...) {
          return;
        }
      }
    });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (named(data, "roast.db.restore-").empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    app.program().kill_now();
    stop = true;
    caller.join();
    staged = !named(data, "roast.db.restore-").empty();
  }
  ASSERT_TRUE(staged) << "no restore was killed while staging";

  {  // another instance runs: its staging might be in use, so it stays
    Served first(home.path(), "first");
    ASSERT_TRUE(first.ready());
    EXPECT_TRUE(named(data, "roast.db.restore-").empty()) << "the start alone removes what the killed one left";
    data_testing::write_file(data / "roast.db.restore-in-use", "staging");
    Served second(home.path(), "second");
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(named(data, "roast.db.restore-"), std::vector<std::string>{"roast.db.restore-in-use"});
    EXPECT_EQ(terminate(second.program()), 0);
    EXPECT_EQ(terminate(first.program()), 0);
  }
  Served again(home.path(), "again");
  ASSERT_TRUE(again.ready());
  EXPECT_TRUE(named(data, "roast.db.restore-").empty());

  // The newest safety copies stay (the killed restores may have made more),
  // and the set-aside store is not a safety copy.
  const auto copies = named(data / "backups", "恢复前-");
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), "恢复前-20200101-000000.db"), 0);
  EXPECT_EQ(named(data / "backups", "无法打开-").size(), 1u);
}

}  // namespace
}  // namespace zuvod
