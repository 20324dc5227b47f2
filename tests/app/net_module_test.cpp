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

#include "account/client.h"
#include "app/ai/gateway.h"
#include "platform/http_module.h"
#include "platform/process.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "store_fixture.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The kernel's link to the running binary, so the path is right whatever the working directory or
// argv[0]. It exists on Linux only, and read_symlink throws if the link cannot be read.
fs::path this_program() { return fs::read_symlink("/proc/self/exe"); }

// The kernel lists each mapped file by path here, so searching the text for a library's name tells
// whether that process has it mapped at this moment. A file that cannot be read gives an empty
// string, in which nothing is ever found, so a caller must rule out empty before trusting an
// absence.
std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HttpNetworkModule, IsLookedForBesideTheProgramThenInTheInstalledTree) {
  const auto candidates = http::net_module_candidates("/opt/zuvod/bin/zadid-ize");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], fs::path("/opt/zuvod/bin/zadid-ize-net.so"));
  EXPECT_EQ(candidates[1].filename(), "zadid-ize-net.so");
  // The second path is pinned only at its ends, the install root and the last folder with the file
  // name. The folders between them are left open.
  EXPECT_EQ(candidates[1].parent_path().filename(), "zadid-ize");
  EXPECT_EQ(candidates[1].string().rfind("/opt/zuvod/", 0), 0u) << candidates[1];
}

TEST(HttpNetworkModule, AMissingOrForeignModuleIsAnErrorValueThatSaysWhy) {
  store_testing::TempDir dir;
  const fs::path missing_a = dir.path() / "a" / "zadid-ize-net.so";
  const fs::path missing_b = dir.path() / "b" / "zadid-ize-net.so";
  // With both paths absent the whole sentence is compared: it must name each path tried, in the
  // order given, joined by "、".
  auto none = http::open_backend({missing_a, missing_b});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有找到网络模块（找过 " + missing_a.string() + "、" + missing_b.string() + "）");

  const fs::path not_a_library = dir.path() / "zadid-ize-net.so";
  std::ofstream(not_a_library) << "not a shared object";
  // The first path is absent and the second exists but is plain text, so the answer changes from
  // "not found" to "cannot be loaded". Only the opening is compared; the reason after it is free.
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
  // The scheme comes back in lower case while the host keeps its capitals, and the port stays
  // text.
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
  // The environment is changed before this point because a process receives its environment when
  // it starts.
  program_testing::ServedProgram app(home.path());
  ASSERT_TRUE(app.ready());

  // Started and serving, with commands that stay at home.
  EXPECT_FALSE(app.call("app_info").is_null());
  // This reading has to come before any request. The answered app_info call shows the program is
  // already serving, so the absence is not just a matter of early startup.
  std::string maps = maps_of(app.program().pid());
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libcurl"), std::string::npos);
  EXPECT_EQ(maps.find("zadid-ize-net.so"), std::string::npos);

  EXPECT_TRUE(app.call("save_ai_settings",
                       json{{"settings", {{"base_url", gw.base_url()}, {"model", "alias-m"}, {"complete_model", ""}}}}
                           .dump())
                  .is_null());
  // The reply is queued before test_ai asks for it. Getting the same word back shows that a
  // request really reached the fake gateway, so the module must be in use by the next reading.
  gw.script({testing_support::streamed("在线")});
  EXPECT_EQ(app.call("test_ai")["reply"], "在线");
  // The earlier string is a snapshot, so the file has to be read again.
  maps = maps_of(app.program().pid());
  EXPECT_NE(maps.find("zadid-ize-net.so"), std::string::npos);
  EXPECT_NE(maps.find("libcurl"), std::string::npos);
}

// Runs only in a copy of this program placed where no module lies beside
// it (the test after this one makes that copy).
TEST(HttpNetworkModule, WithoutTheModuleEveryRequestIsARefusalThatSaysWhy) {
  if (!std::getenv("ZUVOD_TEST_WITHOUT_NET_MODULE")) GTEST_SKIP() << "runs in a copy without the module";
  const std::string missing = "没有找到网络模块（找过 ";
  // Making the client succeeds even here; the missing module only shows at send, as a refusal and
  // not as a failed connection.
  auto client = http::Client::make({});
  ASSERT_TRUE(client.ok()) << "making a client loads nothing";
  http::Request request;
  request.url = "http://127.0.0.1:9/";
  auto sent = (*client)->send(request);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind, http::FailureKind::refused);
  EXPECT_EQ(sent.error().text.rfind(missing, 0), 0u) << sent.error().text;
  EXPECT_FALSE(http::may_carry_secret("https://example.com")) << "no address is judged safe unread";

  // Unlike the client, the gateway already fails when it is made, and puts its own opening before
  // the module's sentence.
  auto gateway = ai::http();
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().display().rfind("无法创建网络连接：" + missing, 0), 0u) << gateway.error().display();

  // Accounts behave like the client: making them works, and the first call carries the error.
  auto accounts = account::HttpAccounts::make("http://127.0.0.1:9", "device", "Mac");
  ASSERT_TRUE(accounts.ok());
  auto me = (*accounts)->me("token");
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().display().rfind("账号服务出错：" + missing, 0), 0u) << me.error().display();
}

TEST(HttpNetworkModule, AProgramWithoutItsModuleRefusesRequestsAndDoesNotCrash) {
  store_testing::TempDir dir;
  // The module is looked for relative to the program's path, so a copy in a fresh folder finds
  // none.
  const fs::path copy = dir.path() / this_program().filename();
  fs::copy_file(this_program(), copy);
  process::Options options;
  options.err = process::Stream::pipe;
  options.env = {{"ZUVOD_TEST_WITHOUT_NET_MODULE", "1"}};
  // The filter matches the test above but not this one; otherwise the copy would go on to copy and
  // start itself.
  auto run = process::run({copy.string(), "--gtest_filter=HttpNetworkModule.WithoutTheModule*"}, options);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->output.out << run->output.err;
  // A skipped test also exits with success, so the exit status alone does not show that the test
  // ran. The OK line does.
  EXPECT_NE(run->output.out.find("[       OK ] HttpNetworkModule.WithoutTheModule"), std::string::npos)
      << run->output.out;
}

}  // namespace
}  // namespace zuvod
