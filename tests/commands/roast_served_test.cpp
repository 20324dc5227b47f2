// The real program, headless, roasting with its simulator through the
// loopback origin; then killed in the middle of a roast and started again.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zuvod
