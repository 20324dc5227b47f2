// test-label: import
// The real program opens and exports a very long imported roast while its
// address space is capped: the reply passes the stored lists on as they
// stand, at a cost near the size of the reply, where decoding them into
// values and writing those out again took some twenty times that; the
// exports read them one element at a time. Every other command on such a
// roast, and the sync's push of it, stays under the same cap.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/data_fixture.h"
#include "core/json_check.h"
#include "fixtures/eventually.h"
#include "fixtures/fake_account.h"
#include "fixtures/keyring.h"
#include "fixtures/program_fixture.h"
#include "fixtures/sanitizer.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

using program_testing::status_bytes;

// An import or reply of this size takes a while on a slow, loaded machine,
// and so does any call that waits behind one (a list, the sync's status
// while it pushes the roast); a hung call is what this guards.
constexpr std::chrono::seconds kLongWait{600};
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A log just under the importer's 32 MB: its roast's samples take some
// 100 MB as stored text.
constexpr int kNearLimitSamples = 1'370'000;

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class RoastReplyMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ZUVOD_SKIP_MEMORY_FIGURES_WHEN_SANITIZED();
    ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
    data_testing::write_file(script_,
                             logs_.string() + "\n" + (home_ / "out.csv").string() + "\n" + (home_ / "out.json").string() + "\n");
  }

  // Imports the long log in `app`: the id of its roast.
  std::string import_long_log(program_testing::ServedProgram& app) {
    data_testing::write_file(logs_ / "near.alog", data_testing::long_log("near", 1709280000, kNearLimitSamples));
    const auto report = app.call_waiting("import_artisan", R"({"what":"folder"})", kLongWait);
    EXPECT_EQ(report["imported"], 1) << report.dump().substr(0, 400);
    const auto rows = app.call_waiting("list_roasts", R"({"beanId":null})", kLongWait);
    EXPECT_EQ(rows.size(), 1u);
    return rows.size() == 1 ? rows[0]["id"].get<std::string>() : "";
  }

  // Caps the program's address space at its size now plus `room`.
  void cap(program_testing::ServedProgram& app, std::int64_t room) {
    const pid_t pid = app.program().pid();
    const std::int64_t now = status_bytes(pid, "VmSize");
    ASSERT_GT(now, 0);
    const rlimit limit{static_cast<rlim_t>(now + room), static_cast<rlim_t>(now + room)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  }

  store_testing::TempDir home_;
  const fs::path logs_ = home_ / "logs";
  const fs::path script_ = home_ / "dialogs.txt";
};

// Decoded into a value and written out through a second, ordered one, such
// a roast grew the program by about 2 GB and ended it under this cap; its
// stored lists passed on as they stand, it costs some 350 MB: the row as
// SQLite reads it, the store's page cache and the reply.
TEST_F(RoastReplyMemory, AVeryLongRoastOpensUnderACapOnTheAddressSpace) {
  data_testing::ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "reply");
  ASSERT_TRUE(app.ready());
  const std::string id = import_long_log(app);
  ASSERT_FALSE(id.empty());

  cap(app, 700 * kMiB);
  const auto reply = app.raw_call("get_roast", nlohmann::json{{"id", id}}.dump(), kLongWait);
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  EXPECT_GT(reply.body.size(), std::size_t{90} << 20);
  EXPECT_EQ(reply.body.rfind(fmt::format(R"({{"id":"{}","number":1,)", id), 0), 0u) << reply.body.substr(0, 200);
  EXPECT_TRUE(json::validate(reply.body));
  EXPECT_GE(count_of(reply.body, R"({"airflow":)"), std::size_t{kNearLimitSamples - 60});
  EXPECT_NE(reply.body.find(R"(,"source":{"kind":"artisan",)"), std::string::npos);

  // The program is still there and answers, and opens the roast again.
  EXPECT_EQ(app.call_waiting("list_roasts", R"({"beanId":null})", kLongWait).size(), 1u);
  EXPECT_EQ(app.raw_call("get_roast", nlohmann::json{{"id", id}}.dump(), kLongWait).body.size(), reply.body.size());

  // Both exports read the lists one element at a time under the same cap,
  // where holding them whole as values took gigabytes.
  for (const char* format : {"csv", "json"}) {
    const auto written =
        app.call_waiting("export_roast", nlohmann::json{{"id", id}, {"format", format}}.dump(), kLongWait);
    ASSERT_TRUE(written.is_string()) << format << ": " << written.dump();
    const fs::path file = written.get<std::string>();
    EXPECT_GT(fs::file_size(file), std::uintmax_t{40} << 20) << format;
  }
  const std::string csv = data_testing::read_file(home_ / "out.csv");
  EXPECT_GE(count_of(csv, "\r\n"), std::size_t{kNearLimitSamples - 60});
  EXPECT_NE(csv.find(",出豆\r\n"), std::string::npos);
  EXPECT_EQ(data_testing::read_file(home_ / "out.json").rfind("{\n  \"app_version\": \"0.1.0\",\n", 0), 0u);
}

// Each command that reads or changes a roast read it whole, decoded, and
// most wrote it back or answered it through a second decoded copy: one to
// two gigabytes for such a roast, even for a command that then refused.
// Each now reads the columns it needs, changes only those, and answers the
// roast as get_roast does; the sync sends it as get_roast answers it.
TEST_F(RoastReplyMemory, EveryCommandOnAVeryLongRoastStaysUnderTheCap) {
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
  testing_support::FakeAccount service;
  // Taken whole, unread: the service's side is not what is measured here.
  service.script("POST /v1/sync/push", 200, "{}");
  ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
  data_testing::ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "commands");
  ASSERT_TRUE(app.ready());
  const std::string id = import_long_log(app);
  ASSERT_FALSE(id.empty());
  const std::string bean = app.call_waiting("save_bean", R"({"id":null,"info":{"name":"Near"}})", kLongWait)["id"];

  cap(app, 700 * kMiB);
  const auto call = [&](const std::string& name, const nlohmann::json& args) {
    return app.raw_call(name, args.dump(), kLongWait);
  };
  // The answers that carry the roast carry it whole, as get_roast does.
  const auto expect_roast = [&](const shell_testing::Reply& reply, const char* name) {
    ASSERT_EQ(reply.status, 200) << name << ": " << reply.body.substr(0, 300);
    EXPECT_GT(reply.body.size(), std::size_t{90} << 20) << name;
    EXPECT_TRUE(json::validate(reply.body)) << name;
    EXPECT_EQ(reply.body.rfind(fmt::format(R"({{"id":"{}","number":1,"bean_id":"{}",)", id, bean), 0), 0u)
        << name << ": " << reply.body.substr(0, 200);
  };
  expect_roast(call("link_roast_bean", {{"id", id}, {"beanId", bean}}), "link_roast_bean");
  const auto outcome = call("save_outcome", {{"id", id}, {"outcome", {{"roasted_g", 170}, {"notes", "偏甜"}}}});
  expect_roast(outcome, "save_outcome");
  EXPECT_NE(outcome.body.find(R"("notes":"偏甜")"), std::string::npos);

  const nlohmann::json proposal = {{"state", "proposed"}, {"diagnosis", ""}, {"effects", nlohmann::json::array()},
                                   {"changes", nlohmann::json::array()}, {"deferred", nlohmann::json::array()},
                                   {"notes", nlohmann::json::array()}};
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string refusal;  // empty: answered
  };
  const Case cases[] = {
      {"save_cupping", {{"id", id}, {"cupping", {{"overall", 8}}}}, ""},
      {"add_roasted", {{"roastId", id}, {"roastedG", 168}}, ""},
      {"save_calibration", {{"roastId", id}, {"proposal", proposal}}, ""},
      {"note_phrases", {{"field", "roast_note"}, {"roastId", id}, {"onScreen", nullptr}}, ""},
      {"generate_plan",
       {{"req", {{"bean_id", bean}, {"flavor", {{"style", "balanced"}}}, {"batch_g", 200}, {"mode", "rules"},
                 {"request_id", "r1"}}}},
       ""},
      {"ai_complete", {{"req", {{"field", "roast_note"}, {"text", "入豆温度偏高"}, {"roast_id", id}}}},
       "AI 自动补全没有打开，到「设置 → AI」里打开"},
      {"calibrate", {{"roastId", id}, {"requestId", "r2"}}, "这一锅没有方案，AI 无法对照校准。可以手动添加校准项。"},
      {"adopt_calibration", {{"roastId", id}, {"proposal", proposal}}, "这一锅没有方案"},
  };
  for (const Case& c : cases) {
    const auto reply = call(c.name, c.args);
    EXPECT_EQ(reply.status, c.refusal.empty() ? 200 : 400) << c.name << ": " << reply.body.substr(0, 300);
    if (!c.refusal.empty()) EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false), c.refusal) << c.name;
  }

  // What the commands stored is there, and the roast still opens whole.
  const auto reopened = call("get_roast", {{"id", id}});
  expect_roast(reopened, "get_roast");
  EXPECT_NE(reopened.body.find(R"("cupping":{"overall":8})"), std::string::npos);
  EXPECT_NE(reopened.body.find(R"("roasted_g":168)"), std::string::npos);
  EXPECT_NE(reopened.body.find(R"("calibration":{"adopted_at":null,)"), std::string::npos);
  EXPECT_EQ(count_of(reopened.body, R"({"airflow":)"), count_of(outcome.body, R"({"airflow":)"));

  // Signed in, the sync pushes the roast as get_roast answers it.
  EXPECT_EQ(app.call_waiting("account_password_sign_in", R"({"email":"lin@example.com","password":"pw"})", kLongWait)["name"], "Lin");
  ASSERT_TRUE(testing_support::eventually(
      [&] { return !service.requests_to("POST /v1/sync/push").empty() && app.call_waiting("sync_status", "{}", kLongWait)["waiting"] == 0; },
      kLongWait));
  const auto pushes = service.requests_to("POST /v1/sync/push");
  const auto pushed = std::find_if(pushes.begin(), pushes.end(),
                                   [](const auto& r) { return r.body.rfind(R"({"roasts":[)", 0) == 0; });
  ASSERT_NE(pushed, pushes.end());
  EXPECT_EQ(pushed->body, R"({"roasts":[)" + reopened.body + "]}");
  EXPECT_EQ(app.call_waiting("sync_status", "{}", kLongWait)["error"], nullptr);
  ::unsetenv("TAVRO_CLOUD_URL");
}

}  // namespace
}  // namespace zuvod
