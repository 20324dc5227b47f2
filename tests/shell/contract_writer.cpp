// Writes the bound commands' table as JSON to ZUVOD_CONTRACT_FILE, where the
// front end's contract test reads it. ctest runs this before the page's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

TEST(CommandContractFile, HoldsTheTableOfTheBoundCommands) {
  const char* out = std::getenv("ZUVOD_CONTRACT_FILE");
  ASSERT_TRUE(out && *out) << "set ZUVOD_CONTRACT_FILE to the file to write";
  app_testing::Harness h;
  dispatch::Dispatcher d(h.app);
  ASSERT_TRUE(commands::bind_commands(d));
  const auto contract = d.contract();

  const fs::path path(out);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  {
    std::ofstream file(path, std::ios::trunc);
    file << contract.dump(2) << '\n';
    ASSERT_TRUE(file.good()) << "cannot write " << path;
  }
  std::ifstream back(path);
  EXPECT_EQ(json::Ordered::parse(back), contract);
}

}  // namespace
}  // namespace zuvod
