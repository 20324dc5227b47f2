// The keychain through a private Secret Service, and its error path when no
// Secret Service answers or its module is missing. Each test runs in its own
// process (libsecret keeps its bus connection for the life of a process, and
// the module stays loaded once it is).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/platform/keychain.h"
#include "app/platform/keychain_module.h"
#include "app/platform/loader.h"
#include "app/platform/process.h"
#include "fixtures/keyring.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

TEST(Keychain, StoresReplacesReadsAndRemovesOneSecretPerAccount) {
  EXPECT_FALSE(loader::mapped(ZUVOD_KEYCHAIN_MODULE_FILE)) << "nothing loads the keychain before its first use";
  EXPECT_FALSE(loader::mapped("libsecret-1.so"));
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
  EXPECT_TRUE(loader::mapped(ZUVOD_KEYCHAIN_MODULE_FILE));
  EXPECT_TRUE(loader::mapped("libsecret-1.so")) << "libsecret comes with the module";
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

// Run by the next test in a copy of this program that has no module beside it.
TEST(Keychain, WithoutItsModuleEveryCallIsAKeychainError) {
  if (!std::getenv("ZUVOD_KEYCHAIN_ALONE")) GTEST_SKIP() << "run by WithoutItsModule... in a copy of the program";
  auto read = keychain::read("cloud-session");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Keychain);
  EXPECT_NE(read.error().payload().find(ZUVOD_KEYCHAIN_MODULE_FILE), std::string::npos) << read.error().payload();
  EXPECT_EQ(keychain::write("cloud-session", "x", "x").error().kind(), AppError::Kind::Keychain);
  EXPECT_EQ(keychain::remove("cloud-session").error().kind(), AppError::Kind::Keychain);
  EXPECT_FALSE(loader::mapped("libsecret-1.so"));
}

TEST(Keychain, AProgramWithoutItsModuleGetsKeychainErrorsNotACrash) {
  testing_support::TempDir dir;
  const auto copy = dir / "alone_test";
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  ::setenv("ZUVOD_KEYCHAIN_ALONE", "1", 1);
  auto ran = process::run({copy.string(), "--gtest_filter=Keychain.WithoutItsModuleEveryCallIsAKeychainError"},
                          process::Options{process::Stream::null, process::Stream::pipe, process::Stream::pipe, false});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->output.out << ran->output.err;
  EXPECT_NE(ran->output.out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->output.out;
}

}  // namespace
}  // namespace zuvod
