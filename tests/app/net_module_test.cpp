// test-label: shell
// The network module: found beside the program, refused with a clear
// sentence when missing or foreign, and loaded by the real program only at
// its first request: a session that never goes online never maps libcurl.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "app/platform/http_module.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "store_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path this_program() { return fs::read_symlink("/proc/self/exe"); }

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HttpNetworkModule, IsLookedForBesideTheProgramThenInTheInstalledTree) {
  const auto candidates = http::net_module_candidates("/opt/zuvod/bin/zadid-ize");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], fs::path("/opt/zuvod/bin/zadid-ize-net.so"));
  EXPECT_EQ(candidates[1].filename(), "zadid-ize-net.so");
  EXPECT_EQ(candidates[1].parent_path().filename(), "zadid-ize");
  EXPECT_EQ(candidates[1].string().rfind("/opt/zuvod/", 0), 0u) << candidates[1];
}

TEST(HttpNetworkModule, AMissingOrForeignModuleIsAnErrorValueThatSaysWhy) {
  store_testing::TempDir dir;
  const fs::path missing_a = dir.path() / "a" / "zadid-ize-net.so";
  const fs::path missing_b = dir.path() / "b" / "zadid-ize-net.so";
  auto none = http::open_backend({missing_a, missing_b});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有找到网络模块（找过 " + missing_a.string() + "、" + missing_b.string() + "）");

  const fs::path not_a_library = dir.path() / "zadid-ize-net.so";
  std::ofstream(not_a_library) << "not a shared object";
  auto broken = http::open_backend({missing_a, not_a_library});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("网络模块加载不了：", 0), 0u) << broken.error();

  // A shared library of another kind (no entry of this seam).
  for (const fs::path foreign : {"/lib/x86_64-linux-gnu/libm.so.6", "/lib/aarch64-linux-gnu/libm.so.6"}) {
    if (!fs::exists(foreign)) continue;
    auto other = http::open_backend({foreign});
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("不是同一版本"), std::string::npos) << other.error();
  }
}

TEST(HttpNetworkModule, TheBuiltModuleBesideThisProgramReadsAddresses) {
  auto loaded = http::open_backend(http::net_module_candidates(this_program()));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto parts = (*loaded)->parse_url("HTTPS://user:pw@Example.COM:8443/a/b");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->user, "user");
  EXPECT_EQ(parts->password, "pw");
  EXPECT_EQ(parts->host, "Example.COM");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_FALSE((*loaded)->parse_url("not an address"));
  const auto plain = (*loaded)->parse_url("https://example.com");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->port) << "no default port is filled in";
  EXPECT_FALSE(plain->user);
}

TEST(HttpNetworkModule, TheProgramMapsLibcurlOnlyOnceItGoesOnline) {
  ASSERT_TRUE(fs::exists(program_testing::program())) << "zadid-ize is not built";
  ::setenv("AI_GATEWAY_API_KEY", "sk-module-key-1", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  ::unsetenv("TAVRO_CLOUD_URL");
  testing_support::FakeGateway gw;
  store_testing::TempDir home;
  program_testing::ServedProgram app(home.path());
  ASSERT_TRUE(app.ready());

  // Started and serving, with commands that stay at home.
  EXPECT_FALSE(app.call("app_info").is_null());
  std::string maps = maps_of(app.program().pid());
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(maps.find("zadid-ize-net.so"), std::string::npos);

  EXPECT_TRUE(app.call("save_ai_settings",
                       json{{"settings", {{"base_url", gw.base_url()}, {"model", "alias-m"}, {"complete_model", ""}}}}
                           .dump())
                  .is_null());
  gw.script({testing_support::streamed("在线")});
  EXPECT_EQ(app.call("test_ai")["reply"], "在线");
  maps = maps_of(app.program().pid());
  EXPECT_NE(maps.find("zadid-ize-net.so"), std::string::npos);
  EXPECT_NE(maps.find("libcurl"), std::string::npos);
}

}  // namespace
}  // namespace zuvod
