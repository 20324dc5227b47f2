// test-label: account
// The real program, headless, with someone signed in: its AI requests go
// to the account service's gateway under "/ai" with the account's access
// token, not to the gateway of the settings with this computer's key, and
// the statistics summary made that way is stored for its filter. After
// signing out the own gateway and key are back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/data_dir.h"
#include "app/store/roasts.h"
#include "app/store_fixture.h"
#include "core/summary.h"
#include "fixtures/fake_account.h"
#include "fixtures/fake_gateway.h"
#include "fixtures/keyring.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;
using testing_support::FakeGateway;
using testing_support::streamed;

// Different from the access token access-1, so a request shows by its header which way it went.
constexpr const char* kOwnKey = "sk-own-key-7";

using Served = program_testing::ServedProgram;
using program_testing::progress_event;

// Six finished roasts in the store the program will open.
void seed_roasts(const std::filesystem::path& home) {
  // Has to run before the program opens the file. db closes at the end of this function, so the
  // program finds the roasts on disk.
  const auto folder = home / data_dir::kIdentifier;
  std::filesystem::create_directories(folder);
  Db db = store_testing::open_db(folder / "roast.db");
  for (int i = 1; i <= 6; ++i) {
    Summary s;
    s.total_time = 590 + i;
    // Drops at 591 to 596 s average 593.5 s, about the 9 min 54 s named in the scripted reply.
    s.drop = Point{590.0 + i, 204};
    RoastRecord r;
    r.id = fmt::format("r{}", i);
    r.number = i;
    r.created_at = fmt::format("2024-04-{:02}T08:00:00Z", i);
    r.batch_g = 450;
    r.summary = zuvod::json::to_value(s);
    ASSERT_TRUE(roasts::insert_roast(db, r));
  }
}

std::string summary_reply() {
  return R"({"headline":"出豆稳定","observations":[{"title":"节奏","detail":"出豆约 9 分 54 秒"}]})";
}

TEST(AiAccountServedTest, AiGoesThroughTheAccountWhileSignedIn) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  // Signing in is tested with a working Secret Service, so this test starts a private one before
  // the program, where the other served tests point the bus at a missing path.
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service";
  // Has no address of its own: the account service mounts it on its server under /ai. It is
  // declared before the service because the service's callback refers to it, and so it is also
  // destroyed after it.
  FakeGateway account_gateway("/ai", FakeGateway::Mounted{});
  testing_support::FakeAccount service([&](httplib::Server& server) { account_gateway.mount(server); });
  FakeGateway own_gateway;
  ::setenv("TAVRO_CLOUD_URL", service.url().c_str(), 1);
  ::setenv("AI_GATEWAY_API_KEY", kOwnKey, 1);
  store_testing::TempDir home;
  seed_roasts(home.path());

  Served app(home.path());
  ASSERT_TRUE(app.ready());
  shell_testing::Connection events(app.port());
  app.listen(events);
  EXPECT_TRUE(app.call("save_ai_settings",
                       json{{"settings", {{"base_url", own_gateway.base_url()}, {"model", "alias-a"},
                                          {"complete_model", ""}}}}
                           .dump())
                  .is_null());
  // From here on the account's gateway takes precedence, though base_url still names the own one.
  // The model alias of the settings stays in use: the ping answers with alias-a.
  EXPECT_EQ(app.call("account_password_sign_in", R"({"email":"lin@example.com","password":"pw"})")["signed_in"],
            true);

  account_gateway.script({streamed("在线"), streamed(summary_reply())});
  const json ping = app.call("test_ai");
  EXPECT_EQ(ping["reply"], "在线");
  EXPECT_EQ(ping["model"], "alias-a");
  const json summary =
      app.call("analysis_summary", R"({"filter":{"source":"app"},"requestId":"sum-acc"})");
  EXPECT_EQ(summary["headline"], "出豆稳定");
  // The count comes from the seeded store; the scripted reply has no such field.
  EXPECT_EQ(summary["roasts"], 6);
  ASSERT_TRUE(events.read_until(progress_event("sum-acc", "done")));
  // The summary is stored under its filter, so asking again with the same filter returns it
  // without a new request; the count of two chats below confirms this.
  EXPECT_EQ(app.call("analysis", R"({"filter":{"source":"app"}})")["summary"], summary);

  const auto through_account = account_gateway.chats();
  ASSERT_EQ(through_account.size(), 2u);
  for (const auto& chat : through_account) {
    EXPECT_EQ(chat.path, "/ai/v1/chat/stream");
    EXPECT_EQ(chat.header("authorization"), "Bearer access-1") << "the account's access token, not the own key";
  }
  EXPECT_EQ(through_account[1].json()["metadata"]["task"], "analysis");
  EXPECT_TRUE(own_gateway.chats().empty());

  EXPECT_TRUE(app.call("account_sign_out").is_null());
  // The own key source settles in the background.
  for (int i = 0; i < 1500 && app.call("app_info")["key"]["state"] != "ready"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Scripted after the wait for the own key. The account gateway gets no further script, and its
  // count must stay at 2.
  own_gateway.script({streamed("在线")});
  EXPECT_EQ(app.call("test_ai")["reply"], "在线");
  ASSERT_EQ(own_gateway.chats().size(), 1u);
  EXPECT_EQ(own_gateway.chats()[0].header("authorization"), std::string("Bearer ") + kOwnKey);
  EXPECT_EQ(account_gateway.chats().size(), 2u);
}

}  // namespace
}  // namespace zuvod
