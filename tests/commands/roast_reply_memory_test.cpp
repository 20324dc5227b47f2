// test-label: import
// The real program opens and exports a very long imported roast while its
// address space is capped: the reply passes the stored lists on as they
// stand, at a cost near the size of the reply, where decoding them into
// values and writing those out again took some twenty times that; the
// exports read them one element at a time.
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
#include "fixtures/program_fixture.h"
#include "fixtures/sanitizer.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

using program_testing::status_bytes;

// An import or reply of this size takes a while on a slow, loaded machine;
// a hung call is what this guards.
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
  data_testing::write_file(logs_ / "near.alog", data_testing::long_log("near", 1709280000, kNearLimitSamples));
  data_testing::ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "reply");
  ASSERT_TRUE(app.ready());
  const auto report = app.call_waiting("import_artisan", R"({"what":"folder"})", kLongWait);
  ASSERT_EQ(report["imported"], 1) << report.dump().substr(0, 400);
  const auto rows = app.call("list_roasts", R"({"beanId":null})");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0]["id"];

  cap(app, 700 * kMiB);
  const auto reply = app.raw_call("get_roast", nlohmann::json{{"id", id}}.dump(), kLongWait);
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  EXPECT_GT(reply.body.size(), std::size_t{90} << 20);
  EXPECT_EQ(reply.body.rfind(fmt::format(R"({{"id":"{}","number":1,)", id), 0), 0u) << reply.body.substr(0, 200);
  EXPECT_TRUE(json::validate(reply.body));
  EXPECT_GE(count_of(reply.body, R"({"airflow":)"), std::size_t{kNearLimitSamples - 60});
  EXPECT_NE(reply.body.find(R"(,"source":{"kind":"artisan",)"), std::string::npos);

  // The program is still there and answers, and opens the roast again.
  EXPECT_EQ(app.call("list_roasts", R"({"beanId":null})").size(), 1u);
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

}  // namespace
}  // namespace zuvod
