// test-label: store
// The statistics count what the store holds when another program wrote to
// it: the sqlite3 tool on the same file, or a second instance of ours on the
// same data folder, whose writes none of this program's own triggers see.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/store/db.h"
#include "app/store/roasts.h"
#include "commands/records_fixture.h"
#include "core/summary.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "fixtures/zone_scope.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using json::Value;

// A finished roast the statistics count, with its cupping score.
RoastRecord finished_roast(const std::string& id, std::int64_t number, const std::string& at, double score) {
  Summary s;
  s.total_time = 600 + number;
  s.charge_bt = 200;
  s.drop = Point{600.0 + number, 205};
  RoastRecord r;
  r.id = id;
  r.number = number;
  r.created_at = at;
  r.batch_g = 500;
  r.summary = json::to_value(s);
  r.cupping = Value{{"overall", score}};
  return r;
}

// The other program's writes, as SQL on its own connection.
constexpr const char* kCopyR2AsR3 =
    "INSERT INTO roasts(id,number,bean_id,created_at,batch_g,samples,events,controls,summary,cupping) "
    "SELECT 'r3',3,bean_id,'2024-03-09T08:00:00Z',batch_g,samples,events,controls,summary,cupping "
    "FROM roasts WHERE id='r2'";

class AnalysisOtherWriters : public commands_testing::RecordsTest {
 protected:
  AnalysisOtherWriters() {
    commands::bind_analysis(d);
    for (const auto& r : {finished_roast("r1", 1, "2024-03-01T08:00:00Z", 84),
                          finished_roast("r2", 2, "2024-03-05T08:00:00Z", 86)}) {
      auto s = roasts::insert_roast(*state.db.lock(), r);
      EXPECT_TRUE(s) << s.error().display();
    }
  }

  Value analysis() { return ok("analysis", R"({"filter":{}})"); }

  static std::vector<std::string> ids(const Value& a) {
    std::vector<std::string> out;
    for (const auto& p : a["points"]) out.push_back(p["id"]);
    return out;
  }
  static std::optional<double> score_of(const Value& a, const std::string& id) {
    for (const auto& p : a["points"])
      if (p["id"] == id && p["values"].contains("score")) return p["values"]["score"].get<double>();
    return std::nullopt;
  }

  fs::path file() { return state.db.lock()->file(); }

  testing_support::ZoneScope zone{"UTC0"};
};

TEST_F(AnalysisOtherWriters, ARoastWrittenThroughAnotherConnectionIsCountedAtTheNextCall) {
  auto other = store_testing::raw(file());
  ASSERT_EQ(ids(analysis()), (std::vector<std::string>{"r1", "r2"}));
  ASSERT_EQ(ids(analysis()), (std::vector<std::string>{"r1", "r2"}));  // from the kept facts

  store_testing::run_sql(other, "DELETE FROM roasts WHERE id='r1'");
  Value a = analysis();
  EXPECT_EQ(ids(a), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(a["overview"]["roasts"], 1);

  store_testing::run_sql(other, kCopyR2AsR3);
  a = analysis();
  EXPECT_EQ(ids(a), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(a["overview"]["roasts"], 2);

  store_testing::run_sql(other, R"(UPDATE roasts SET cupping='{"overall":91}' WHERE id='r2')");
  a = analysis();
  EXPECT_EQ(score_of(a, "r2"), 91.0);
  EXPECT_EQ(score_of(a, "r3"), 86.0);
  EXPECT_EQ(a["overview"]["roasts"], 2);
}

// Two real programs on one data folder: the second deletes a roast, and the
// first, asked again with the tag of its last reply, answers the new
// figures instead of "unchanged".
TEST(AnalysisTwoInstances, ARoastDeletedByTheOtherInstanceIsGoneFromTheAnalysisAndItsTag) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const fs::path folder = home / "app.tavro.mvp";
  fs::create_directories(folder);
  {
    Db db = store_testing::open_db(folder / db::kFileName);
    for (const auto& r : {finished_roast("r1", 1, "2024-03-01T08:00:00Z", 84),
                          finished_roast("r2", 2, "2024-03-05T08:00:00Z", 86)})
      ASSERT_TRUE(roasts::insert_roast(db, r));
    db.close();
  }
  program_testing::ServedProgram a(home.path(), "a");
  ASSERT_TRUE(a.ready());
  program_testing::ServedProgram b(home.path(), "b");
  ASSERT_TRUE(b.ready());

  int seq = 0;
  const auto ask = [&](const std::string& tag) {
    auto headers = program_testing::ipc(a.cookie(), ++seq);
    // A page of its own: the served program's calls number theirs apart.
    headers[1].second = "tagpage." + std::to_string(seq);
    if (!tag.empty()) headers.emplace_back("If-None-Match", tag);
    return shell_testing::request(a.port(), "POST", "/ipc/analysis", headers, R"({"filter":{}})");
  };
  const auto points = [](const shell_testing::Reply& reply) {
    const auto body = nlohmann::json::parse(reply.body);
    std::vector<std::string> out;
    for (const auto& p : body["points"]) out.push_back(p["id"]);
    return out;
  };

  const auto first = ask("");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(points(first), (std::vector<std::string>{"r1", "r2"}));
  const std::string tag = first.header("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(ask(tag).status, 304);  // nothing changed: the page keeps what it has

  b.call("delete_roast", R"({"id":"r1"})");
  EXPECT_EQ(b.call("list_roasts", R"({"beanId":null})").size(), 1u);

  const auto after = ask(tag);
  ASSERT_EQ(after.status, 200) << "the old figures were answered as unchanged";
  EXPECT_EQ(points(after), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(nlohmann::json::parse(after.body)["overview"]["roasts"], 1);
  EXPECT_NE(after.header("ETag"), tag);
  EXPECT_EQ(a.call("list_roasts", R"({"beanId":null})").size(), 1u);
}

}  // namespace
}  // namespace zuvod
