// test-label: import
// The real program imports a folder of long logs while its address space is
// capped: it reads and stores the logs a group at a time, so the import fits
// where holding every parsed log at once would not, and the program lives on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/data/dialogs.h"
#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

// A long roast log in °C at one sample a second (nothing is thinned):
// falling to a turning point, then climbing; yellowing at a third, first
// crack at a half, drop at the end.
std::string long_log(const std::string& uuid, std::int64_t epoch, int samples) {
  std::string timex, bt, et;
  for (int i = 0; i < samples; ++i) {
    const double b = i < 60 ? 200 - i * 1.6 : 104 + (i - 60) * (100.0 / samples);
    const char* sep = i ? ", " : "";
    fmt::format_to(std::back_inserter(timex), "{}{}.0", sep, i);
    fmt::format_to(std::back_inserter(bt), "{}{:.1f}", sep, b);
    fmt::format_to(std::back_inserter(et), "{}{:.1f}", sep, 230 + (i % 50) * 0.1);
  }
  return fmt::format(
      "{{'mode': 'C', 'roastUUID': '{}', 'beans': 'Long log', 'roastepoch': {}, 'weight': [200.0, 170.0, 'g'],\n"
      " 'timex': [{}],\n 'temp1': [{}],\n 'temp2': [{}],\n 'timeindex': [0, {}, {}, 0, 0, 0, {}, 0]}}\n",
      uuid, epoch, timex, et, bt, samples / 3, samples / 2, samples - 1);
}

using program_testing::status_bytes;

using data_testing::ScriptedEnv;

// 36 logs of about 2.7 MB (125,000 samples) each, copies of two roasts as a
// folder of backups holds them. Held all at once, the parsed logs took the
// program some 450 MB beyond its size at rest for 24 such logs, and more for
// these; read and stored a group at a time, some 220 MB. The cap leaves room
// for the logs kept from the first reading and one group, not for them all.
TEST(ImportMemory, AFolderOfLongLogsImportsUnderACapOnTheAddressSpace) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  const fs::path logs = home / "logs";
  constexpr int kLogs = 36;
  for (int n = 0; n < kLogs; ++n) {
    const int roast = n % 2;
    data_testing::write_file(logs / fmt::format("long-{:02}.alog", n),
                             long_log(fmt::format("long-{}", roast), 1709280000 + roast * 86400, 125000));
  }
  const fs::path script = home / "dialogs.txt";
  data_testing::write_file(script, logs.string() + "\n");

  ScriptedEnv scripted(script);
  program_testing::ServedProgram app(home.path(), "capped");
  ASSERT_TRUE(app.ready());
  const pid_t pid = app.program().pid();
  const std::int64_t now = status_bytes(pid, "VmSize");
  ASSERT_GT(now, 0);
  constexpr std::int64_t kRoom = std::int64_t{360} << 20;
  const rlimit cap{static_cast<rlim_t>(now + kRoom), static_cast<rlim_t>(now + kRoom)};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &cap, nullptr), 0);

  auto report = app.call("import_artisan", R"({"what":"folder"})");
  EXPECT_EQ(report["imported"], 2) << report.dump().substr(0, 400);
  EXPECT_EQ(report["duplicates"], kLogs - 2);
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump().substr(0, 400);
  EXPECT_EQ(report["from"], "2024-03-01");
  // The program is still there and answers.
  EXPECT_EQ(app.call("list_roasts", R"({"beanId":null})").size(), 2u);
}

}  // namespace
}  // namespace zuvod
