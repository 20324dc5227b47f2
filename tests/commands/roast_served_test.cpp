// The real program, headless, roasting with its simulator through the
// loopback origin; then killed in the middle of a roast and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;
using program_testing::Program;

// One running program and the page's side of it.
class Served : public program_testing::ServedProgram {
 public:
  using ServedProgram::ServedProgram;

  // Preheat without a bean, the fastest simulator, charge once it reads.
  void charge() {
    call("roast_preheat", "{}");
    call("roast_options", R"({"speed":16,"autoFollow":true,"autoMark":true})");
    snapshot_when([](const json& s) { return !s["reading"].is_null(); });
    EXPECT_EQ(call("roast_charge")["phase"], "roasting");
  }
  json roast_to(double t) {
    return snapshot_when([t](const json& s) { return s["t"].is_number() && s["t"].get<double>() >= t; });
  }
};

std::int64_t checkpoint_samples(const std::filesystem::path& file) {
  auto db = store_testing::raw(file);
  auto rows = store_testing::rows(db, "SELECT value FROM settings WHERE key='checkpoint'");
  if (rows.empty()) return -1;
  return static_cast<std::int64_t>(json::parse(rows[0][0])["session"]["samples"].size());
}

TEST(RoastServedTest, ARoastIsSavedAndAnnouncedAndAKilledRoastResumesAtTheNextStart) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const auto store = home / "app.tavro.mvp/roast.db";

  std::string saved_id;
  {
    Served first(home.path(), "first");
    ASSERT_TRUE(first.ready());
    shell_testing::Connection events(first.port());
    first.listen(events);
    ASSERT_TRUE(events.read_until("event: roast://tick"));

    first.charge();
    first.roast_to(20);
    first.call("roast_mark", R"({"kind":"yellow"})");
    auto id = first.call("roast_drop");
    ASSERT_TRUE(id.is_string());
    saved_id = id.get<std::string>();
    ASSERT_TRUE(events.read_until(fmt::format("event: roast://saved\ndata: \"{}\"\n", saved_id)));

    // Listed by the history command where this build has it.
    auto listed = first.raw_call("list_roasts", R"({"beanId":null})");
    if (listed.status != 200) {
      EXPECT_EQ(listed.body, R"("Command list_roasts not found")");
    } else {
      auto list = json::parse(listed.body);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]["id"], saved_id);
      EXPECT_EQ(list[0]["number"], 1);
    }
    // Read from the file as well: the roast is there for any reader.
    auto db = store_testing::raw(store);
    EXPECT_EQ(store_testing::rows(db, fmt::format("SELECT number, json_extract(summary,'$.total_time') > 0 FROM "
                                                  "roasts WHERE id='{}'",
                                                  saved_id)),
              (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_EQ(checkpoint_samples(store), -1);

    // A second roast, killed while it runs, right after a mark wrote its checkpoint.
    first.charge();
    first.roast_to(40);
    first.call("roast_mark", R"({"kind":"yellow"})");
    ASSERT_GT(checkpoint_samples(store), 0);
    first.program().kill_now();
  }

  Served second(home.path(), "second");
  ASSERT_TRUE(second.ready());
  auto snap = second.call("roast_snapshot");
  ASSERT_TRUE(snap["recovery"].is_object()) << snap.dump().substr(0, 300);
  EXPECT_EQ(snap["recovery"]["kind"], "resumed");
  EXPECT_EQ(snap["recovery"]["gap_s"], 0);
  EXPECT_EQ(snap["phase"], "roasting");
  EXPECT_GE(snap["t"].get<double>(), 40);
  // It goes on roasting and can be finished and saved as roast number 2.
  second.call("roast_options", R"({"speed":16,"autoFollow":false,"autoMark":false})");
  second.roast_to(snap["t"].get<double>() + 5);
  auto id = second.call("roast_drop");
  ASSERT_TRUE(id.is_string());
  EXPECT_NE(id.get<std::string>(), saved_id);
  auto db = store_testing::raw(store);
  EXPECT_EQ(store_testing::rows(db, "SELECT number FROM roasts ORDER BY number"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  second.program().kill_now();
}

// The checkpoint's session as the store file holds it; null when none.
json stored_session(const std::filesystem::path& file) {
  auto db = store_testing::raw(file);
  auto rows = store_testing::rows(db, "SELECT value FROM settings WHERE key='checkpoint'");
  return rows.empty() ? json() : json::parse(rows[0][0])["session"];
}

// Sets the largest file the running program may write: 0 makes every write
// of its files fail as on a full disk (SIGXFSZ is ignored, so a write just
// fails); RLIM_INFINITY frees the disk again.
bool limit_files(pid_t pid, rlim_t bytes) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  now.rlim_cur = bytes;
  return ::prlimit(pid, RLIMIT_FSIZE, &now, nullptr) == 0;
}

// A roast whose drop the store refuses, ended with the program: the next
// start brings it back as it stood, dropped, every sample and the drop
// kept, and once the cause is cleared it is stored whole. The causes: the
// roast numbers used up, and a full disk (a file-size limit of 0 set on the
// running program, lifted after the refusal: until then the program cannot
// write the dropped roast's checkpoint either, so it keeps trying). Each
// is ended by a quit, SIGTERM and SIGKILL.
TEST(RoastServedTest, ADroppedRoastTheStoreRefusedComesBackDroppedAfterEveryKindOfEnd) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  // Inherited by the program: past the file-size limit a write fails rather
  // than ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  enum class Cause { ceiling, full_disk };
  enum class End { quit, sigterm, sigkill };
  struct Case {
    const char* what;
    Cause cause;
    End end;
  };
  const std::vector<Case> cases = {
      {"numbers used up, quit", Cause::ceiling, End::quit},
      {"numbers used up, SIGTERM", Cause::ceiling, End::sigterm},
      {"numbers used up, SIGKILL", Cause::ceiling, End::sigkill},
      {"full disk, quit", Cause::full_disk, End::quit},
      {"full disk, SIGTERM", Cause::full_disk, End::sigterm},
      {"full disk, SIGKILL", Cause::full_disk, End::sigkill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_testing::TempDir home;
    const auto store = home / "app.tavro.mvp/roast.db";
    json dropped;
    {
      Served first(home.path(), "first");
      ASSERT_TRUE(first.ready());
      first.charge();
      first.roast_to(64);
      first.call("roast_options", R"({"speed":1,"autoFollow":false,"autoMark":false})");
      if (c.cause == Cause::ceiling) {
        auto db = store_testing::raw(store);
        store_testing::run_sql(db, "INSERT INTO roasts(id, number, created_at, samples, events, controls, summary) "
                                   "VALUES('edge', 2147483647, '2024-01-01T00:00:00Z', '[]', '[]', '[]', '{}')");
      } else {
        ASSERT_TRUE(limit_files(first.program().pid(), 0));
      }
      auto refused = first.raw_call("roast_drop");
      EXPECT_EQ(refused.status, 400) << refused.body;
      dropped = first.call("roast_snapshot");
      ASSERT_EQ(dropped["phase"], "done");
      ASSERT_EQ(dropped["events"].back()["kind"], "drop");
      ASSERT_GE(dropped["samples"].size(), 60u);
      if (c.cause == Cause::full_disk) {
        EXPECT_NE(stored_session(store)["phase"], "done");
        ASSERT_TRUE(limit_files(first.program().pid(), RLIM_INFINITY));
      }
      switch (c.end) {
        case End::quit: {
          // Never answered: the connection ends as the process leaves. A
          // page of its own, so that it waits for no call of the other.
          shell_testing::Connection quit(first.port());
          const shell_testing::Headers headers = {{"Cookie", first.cookie()},
                                                  {"X-Zuvod-Ipc", "quitter.1"},
                                                  {"Content-Type", "application/json"}};
          quit.send(shell_testing::request_text(first.port(), "POST", "/ipc/quit_app", headers, "{}"));
          quit.read_to_end();
          EXPECT_EQ(quit.received(), "");
          EXPECT_EQ(first.program().wait(), 0);
          break;
        }
        case End::sigterm:
          ASSERT_EQ(::kill(first.program().pid(), SIGTERM), 0);
          EXPECT_EQ(first.program().wait(), 0);
          break;
        case End::sigkill:
          // Killed, the program writes nothing more: the dropped roast must
          // be in the store by then (at once after the refusal, or once
          // the disk has room).
          for (int i = 0; i < 3000 && stored_session(store)["phase"] != "done"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          first.program().kill_now();
          break;
      }
    }
    const json kept = stored_session(store);
    ASSERT_TRUE(kept.is_object()) << "no checkpoint left";
    EXPECT_EQ(kept["phase"], "done");

    Served second(home.path(), "second");
    ASSERT_TRUE(second.ready());
    auto back = second.call("roast_snapshot");
    ASSERT_TRUE(back["recovery"].is_object()) << back.dump().substr(0, 300);
    EXPECT_EQ(back["recovery"]["kind"], "dropped");
    EXPECT_EQ(back["recovery"]["elapsed"], dropped["t"]);
    EXPECT_EQ(back["phase"], "done");
    EXPECT_EQ(back["samples"], dropped["samples"]);
    EXPECT_EQ(back["events"], dropped["events"]);
    EXPECT_TRUE(back["saved_roast_id"].is_null());

    if (c.cause == Cause::ceiling) {
      EXPECT_EQ(second.raw_call("roast_drop").status, 400);
      auto db = store_testing::raw(store);
      store_testing::run_sql(db, "DELETE FROM roasts WHERE id = 'edge'");
    }
    auto id = second.call("roast_drop");
    ASSERT_TRUE(id.is_string());
    auto db = store_testing::raw(store);
    const auto row = store_testing::rows(
        db, fmt::format("SELECT number, samples, events FROM roasts WHERE id = '{}'", id.get<std::string>()));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], "1");
    EXPECT_EQ(json::parse(row[0][1]), dropped["samples"]);
    EXPECT_EQ(json::parse(row[0][2]), dropped["events"]);
    EXPECT_TRUE(stored_session(store).is_null());
    second.program().kill_now();
  }
}

}  // namespace
}  // namespace zuvod
