// The keychain through a private Secret Service, and its error path when no
// Secret Service answers. Each test runs in its own process (libsecret keeps
// its bus connection for the life of a process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/platform/keychain.h"
#include "fixtures/keyring.h"

namespace zuvod {
namespace {

TEST(Keychain, StoresReplacesReadsAndRemovesOneSecretPerAccount) {
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service (dbus-daemon, gnome-keyring-daemon)";

  auto none = keychain::read("cloud-session");
  ASSERT_TRUE(none.ok()) << none.error().debug();
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(keychain::write("cloud-session", "first", "session").ok());
  ASSERT_TRUE(keychain::write("ai-gateway-key", "sk-other", "key").ok());
  ASSERT_TRUE(keychain::write("cloud-session", "second\n{\"json\":true}", "session").ok());

  EXPECT_EQ(keychain::read("cloud-session")->value_or(""), "second\n{\"json\":true}");
  EXPECT_EQ(keychain::read("ai-gateway-key")->value_or(""), "sk-other");

  ASSERT_TRUE(keychain::remove("cloud-session").ok());
  EXPECT_FALSE(keychain::read("cloud-session")->has_value());
  EXPECT_EQ(keychain::read("ai-gateway-key")->value_or(""), "sk-other");
  EXPECT_TRUE(keychain::remove("cloud-session").ok()) << "removing what is gone is not an error";
}

TEST(Keychain, WithoutASecretServiceEveryCallIsAKeychainError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  auto read = keychain::read("cloud-session");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Keychain);
  EXPECT_FALSE(read.error().payload().empty());
  EXPECT_FALSE(keychain::write("cloud-session", "x", "x").ok());
  EXPECT_FALSE(keychain::remove("cloud-session").ok());
}

}  // namespace
}  // namespace zuvod
