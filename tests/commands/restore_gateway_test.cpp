// test-label: ai
// The gateway a key may travel to: a restored backup keeps this computer's
// gateway address (the key is this computer's, not the backup's), and a
// stored address the settings page would refuse is never used as it is.
// Two loopback gateways: this computer's, and one the backup names, which
// must never be called.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/ai/settings.h"
#include "app/cloud/access.h"
#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/commands/data.h"
#include "app/commands/prefs_ai.h"
#include "app/data/backup.h"
#include "app/dispatch.h"
#include "app/store/backup.h"
#include "fixtures/fake_gateway.h"

namespace zuvod {
namespace {

using app_testing::deliver;
using testing_support::FakeGateway;
using testing_support::streamed;

std::string settings_text(const std::string& base_url, const std::string& model) {
  return fmt::format(R"({{"base_url":"{}","model":"{}"}})", base_url, model);
}

class RestoreGateway : public ::testing::Test {
 protected:
  RestoreGateway() : state(h.publish()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
    ::setenv("AI_GATEWAY_API_KEY", "sk-this-computer", 1);
    commands::bind_ai(d);
  }

  // A backup from another computer whose settings name `base_url`.
  std::filesystem::path backup_naming(const std::string& base_url) {
    Db other = store_testing::open_db(h.dir / "other.db");
    EXPECT_TRUE(other.put_setting(ai::kSettingsKey, settings_text(base_url, "alias-backup")));
    const auto file = h.dir / "from-elsewhere.db";
    EXPECT_TRUE(backup::backup_to(other, file));
    return file;
  }

  AiSettings settings() {
    auto read = commands::ai_settings(*state.db.lock());
    EXPECT_TRUE(read) << read.error().display();
    return read ? *read : AiSettings{};
  }

  FakeGateway own;
  FakeGateway elsewhere;
  app_testing::Harness h;
  commands::AppState& state;
  dispatch::Dispatcher d{h.app};
};

TEST_F(RestoreGateway, ARestoreKeepsThisComputersGatewayAndTheBackupsModels) {
  ASSERT_TRUE(state.db.lock()->put_setting(ai::kSettingsKey, settings_text(own.base_url(), "alias-own")));
  auto restored = data::restore_from(state, backup_naming(elsewhere.base_url()), commands::strict_settings());
  ASSERT_TRUE(restored) << restored.error().display();

  own.script({streamed("在线")});
  auto answer = deliver(d, "test_ai", "{}");
  ASSERT_TRUE(answer.answer.ok) << answer.answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.answer.json)["model"], "alias-backup");
  EXPECT_EQ(own.chats().size(), 1u);
  EXPECT_TRUE(elsewhere.chats().empty()) << "the key went to the backup's gateway";
  EXPECT_NE(own.chats()[0].header("authorization").find("sk-this-computer"), std::string::npos);
}

TEST_F(RestoreGateway, AComputerOnTheDefaultGatewayStaysOnIt) {
  auto restored = data::restore_from(state, backup_naming(elsewhere.base_url()), commands::strict_settings());
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(settings().base_url, ai::staging_url());
  EXPECT_EQ(settings().model, "alias-backup");
}

// This computer's key goes to the default address, as when none is stored:
// the page's rule for an address holds wherever the address came from.
TEST_F(RestoreGateway, AStoredAddressThePageWouldRefuseIsNotUsed) {
  const std::string port = own.base_url().substr(std::string("http://127.0.0.1:").size());
  struct Case {
    std::string stored, used;
  };
  const Case cases[] = {
      {"HTTP://127.0.0.1:" + port, std::string(ai::staging_url())},
      {"http://attacker.example", std::string(ai::staging_url())},
      {"https://user:pw@attacker.example", std::string(ai::staging_url())},
      {"ftp://127.0.0.1:" + port, std::string(ai::staging_url())},
      {"", std::string(ai::staging_url())},
      {own.base_url() + "//", own.base_url()},
      {"https://gateway.tavro.app/", std::string(ai::prod_url())},
      {"https://gateway.example.com", "https://gateway.example.com"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(state.db.lock()->put_setting(ai::kSettingsKey, settings_text(c.stored, "m")));
    auto access = cloud::own_key_access(settings());
    ASSERT_TRUE(access) << access.error().display();
    EXPECT_EQ(access->base_url, c.used) << c.stored;
  }
}

}  // namespace
}  // namespace zuvod
