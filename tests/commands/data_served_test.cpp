// test-label: import
// The real program, headless, through the loopback origin: a folder of logs
// imported with a scripted dialog, listed with its source, exported as CSV
// and JSON, backed up and restored; and without a script, the dialogs are
// refused in plain words instead of hanging.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/dialogs.h"
#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;
using program_testing::Program;
namespace fs = std::filesystem;

using Served = program_testing::ServedProgram;

using data_testing::ScriptedEnv;

TEST(DataServedTest, ImportExportBackupAndRestoreWithScriptedDialogs) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const fs::path logs = home / "logs";
  data_testing::Log a;
  a.uuid = "served-a";
  a.beans = "Guji";
  data_testing::write_file(logs / "a.alog", data_testing::log_text(a));
  data_testing::Log b;
  b.epoch = 1711958400;
  data_testing::write_file(logs / "farm" / "b.alog", data_testing::log_text(b));
  const fs::path csv = home / "out.csv";
  const fs::path json_file = home / "out.json";
  const fs::path backup = home / "copy.db";
  const fs::path script = home / "dialogs.txt";
  // One answer per dialog, in the order they open below.
  data_testing::write_file(script, logs.string() + "\n" + csv.string() + "\n" + json_file.string() + "\n" +
                                       backup.string() + "\n" + backup.string() + "\n");

  ScriptedEnv scripted(script);
  Served app(home.path(), "scripted");
  ASSERT_TRUE(app.ready());

  auto report = app.call("import_artisan", R"({"what":"folder"})");
  EXPECT_EQ(report["imported"], 2) << report.dump();
  EXPECT_EQ(report["from"], "2024-03-01");
  EXPECT_EQ(report["to"], "2024-04-01");

  auto listed = app.call("list_roasts", R"({"beanId":null})");
  ASSERT_EQ(listed.size(), 2u) << listed.dump().substr(0, 300);
  EXPECT_EQ(listed[0]["label"], "Kenya AA");  // newest first
  EXPECT_EQ(listed[0]["folder"], "farm");
  EXPECT_EQ(listed[1]["label"], "Guji");
  const std::string id = listed[1]["id"];

  EXPECT_EQ(app.call("export_roast", R"({"id":")" + id + R"(","format":"csv"})"), csv.string());
  EXPECT_EQ(data_testing::read_file(csv).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(app.call("export_roast", R"({"id":")" + id + R"(","format":"json"})"), json_file.string());
  EXPECT_EQ(json::parse(data_testing::read_file(json_file))["format"], "zadid-ize/roast");

  EXPECT_EQ(app.call("backup_database"), backup.string());
  const auto safety = app.call("restore_database");
  ASSERT_TRUE(safety.is_string());
  EXPECT_TRUE(fs::exists(safety.get<std::string>()));
  EXPECT_EQ(app.call("list_roasts", R"({"beanId":null})").size(), 2u);

  // The script has run out: a cancelled dialog.
  EXPECT_TRUE(app.call("backup_database").is_null());
}

TEST(DataServedTest, WithoutAWindowOrAScriptTheDialogsAreRefused) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  ::unsetenv(std::string(data::kDialogScriptVar).c_str());
  store_testing::TempDir home;
  Served app(home.path(), "headless");
  ASSERT_TRUE(app.ready());
  for (const char* name : {"import_artisan", "backup_database", "restore_database"}) {
    auto reply = app.raw_call(name, R"({"what":"files"})");
    EXPECT_EQ(reply.status, 400) << name;
    EXPECT_EQ(json::parse(reply.body), std::string(data::kNoDialogHere)) << name;
  }
}

}  // namespace
}  // namespace zuvod
