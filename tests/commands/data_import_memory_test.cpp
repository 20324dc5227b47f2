// test-label: import
// The real program imports long logs while its address space is capped: it
// reads and stores the logs a group at a time and one log at a cost near a
// small multiple of its file, so the import fits where holding every parsed
// log at once would not; a log that does not fit in what is left fails
// alone, with its reason, and the program lives on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/data/dialogs.h"
#include "app/data/import.h"
#include "commands/data_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/sanitizer.h"
#include "fixtures/served_program.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

using program_testing::status_bytes;

using data_testing::ScriptedEnv;

// The import call works for minutes on a slow machine under load; its
// answer is waited for that long. A hung import is what this guards.
constexpr std::chrono::seconds kImportWait{600};

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

using data_testing::long_log;

// Samples of a log just under the importer's 32 MB: about 31.7 MB.
constexpr int kNearLimitSamples = 1'370'000;

class ImportMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ZUVOD_SKIP_MEMORY_FIGURES_WHEN_SANITIZED();
    ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
    data_testing::write_file(script_, logs_.string() + "\n");
  }

  // Caps the program's address space at its size now plus `room`.
  void cap(program_testing::ServedProgram& app, std::int64_t room) {
    const pid_t pid = app.program().pid();
    const std::int64_t now = status_bytes(pid, "VmSize");
    ASSERT_GT(now, 0);
    const rlimit limit{static_cast<rlim_t>(now + room), static_cast<rlim_t>(now + room)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  }

  nlohmann::json import_folder(program_testing::ServedProgram& app) {
    return app.call_waiting("import_artisan", R"({"what":"folder"})", kImportWait);
  }

  store_testing::TempDir home_;
  const fs::path logs_ = home_ / "logs";
  const fs::path script_ = home_ / "dialogs.txt";
};

// 36 logs of about 2.7 MB (125,000 samples) each, copies of two roasts as a
// folder of backups holds them. Held all at once, the parsed logs took the
// program some 450 MB beyond its size at rest for 24 such logs, and more for
// these; read and stored a group at a time, some 220 MB. The cap leaves room
// for the logs kept from the first reading and one group, not for them all.
TEST_F(ImportMemory, AFolderOfLongLogsImportsUnderACapOnTheAddressSpace) {
  constexpr int kLogs = 36;
  for (int n = 0; n < kLogs; ++n) {
    const int roast = n % 2;
    data_testing::write_file(logs_ / fmt::format("long-{:02}.alog", n),
                             long_log(fmt::format("long-{}", roast), 1709280000 + roast * 86400, 125000));
  }
  ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "capped");
  ASSERT_TRUE(app.ready());
  cap(app, 360 * kMiB);

  auto report = import_folder(app);
  EXPECT_EQ(report["imported"], 2) << report.dump().substr(0, 400);
  EXPECT_EQ(report["duplicates"], kLogs - 2);
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump().substr(0, 400);
  EXPECT_EQ(report["from"], "2024-03-01");
  // The program is still there and answers.
  EXPECT_EQ(app.call("list_roasts", R"({"beanId":null})").size(), 2u);
}

// Two logs just under the size limit (1.37 million samples each). Parsed
// into a value per number and stored through a value per sample, one such
// log cost about 1.5 GB and ended the program under this cap.
TEST_F(ImportMemory, TwoLogsNearTheSizeLimitImportUnderACap) {
  for (int n = 0; n < 2; ++n)
    data_testing::write_file(logs_ / fmt::format("near-{}.alog", n),
                             long_log(fmt::format("near-{}", n), 1709280000 + n * 86400, kNearLimitSamples));
  ASSERT_GT(fs::file_size(logs_ / "near-0.alog"), std::uintmax_t{31} << 20);
  ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "near");
  ASSERT_TRUE(app.ready());
  cap(app, 1000 * kMiB);

  auto report = import_folder(app);
  EXPECT_EQ(report["imported"], 2) << report.dump().substr(0, 400);
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump().substr(0, 400);
  EXPECT_EQ(report["to"], "2024-03-02");
  EXPECT_EQ(app.call("list_roasts", R"({"beanId":null})").size(), 2u);
}

// The cap leaves room for ordinary logs but not for one near the limit:
// that log fails with the reason and the import goes on with the rest.
TEST_F(ImportMemory, ALogTheCapHasNoRoomForFailsAloneAndTheOthersImport) {
  data_testing::Log small;
  small.uuid = "small-a";
  data_testing::write_file(logs_ / "a-small.alog", data_testing::log_text(small));
  data_testing::write_file(logs_ / "b-long.alog", long_log("long-b", 1709366400, kNearLimitSamples));
  small.uuid = "small-c";
  small.epoch = 1709452800;
  data_testing::write_file(logs_ / "c-small.alog", data_testing::log_text(small));
  ScriptedEnv scripted(script_);
  program_testing::ServedProgram app(home_.path(), "tight");
  ASSERT_TRUE(app.ready());
  // Less than the long log's file, its curves and its samples take together
  // (some 250 MB); room enough for a worker's stack and heap and the small logs.
  cap(app, 120 * kMiB);

  auto report = import_folder(app);
  EXPECT_EQ(report["imported"], 2) << report.dump().substr(0, 400);
  EXPECT_EQ(report["failed"],
            nlohmann::json::parse(fmt::format(R"([{{"file":"b-long.alog","reason":"{}"}}])", data::kOutOfMemory)));
  // The program is still there and answers, the two small logs stored.
  const auto roasts = app.call("list_roasts", R"({"beanId":null})");
  ASSERT_EQ(roasts.size(), 2u) << roasts.dump().substr(0, 400);
}

}  // namespace
}  // namespace zuvod
