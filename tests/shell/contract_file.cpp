// The command table the build wrote for the front end (zuvod_contract, at
// ZUVOD_CONTRACT_FILE) is the table the dispatcher binds now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod {
namespace {

json::Ordered bound_table() {
  app_testing::Harness h;
  dispatch::Dispatcher d(h.app);
  EXPECT_TRUE(commands::bind_commands(d));
  return d.contract();
}

TEST(CommandContractFile, IsTheTableOfTheCommandsBoundNow) {
  const char* path = std::getenv("ZUVOD_CONTRACT_FILE");
  ASSERT_TRUE(path && *path) << "set ZUVOD_CONTRACT_FILE to the table the build wrote";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "no table at " << path << ": build the zuvod_assets target";
  EXPECT_EQ(json::Ordered::parse(file), bound_table()) << path << " is stale: build again";
}

}  // namespace
}  // namespace zuvod
