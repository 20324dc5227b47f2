// The keychain through a private Secret Service, by way of its helper
// program, and its error paths: no Secret Service, no helper, a helper that
// hangs, answers nonsense or leaves without reading. Each test runs in its
// own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/keychain.h"
#include "platform/keychain_module.h"
#include "platform/keychain_wire.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "fixtures/eventually.h"
#include "fixtures/keyring.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

namespace fs = std::filesystem;

bool keychain_libraries_mapped() {
  return loader::mapped("libsecret-1.so") || loader::mapped("libglib-2.0.so") || loader::mapped("libgio-2.0.so");
}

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
  EXPECT_FALSE(keychain_libraries_mapped()) << "libsecret and GLib stay in the helper";
}

TEST(Keychain, SecretsOfAnyTextComeBackByteForByte) {
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service (dbus-daemon, gnome-keyring-daemon)";
  const std::string secrets[] = {
      "line one\nline two\r\n\n",
      "12:looks,like:a,frame,",
      "烘焙会话令牌 \t☕ 😀",
      "\x01\x02\x1b[0m\x7f",
      std::string(70000, 'k') + "\nend",  // more than a pipe holds at once
  };
  for (const std::string& secret : secrets) {
    ASSERT_TRUE(keychain::write("cloud-session", secret, "session").ok()) << secret.substr(0, 40);
    auto back = keychain::read("cloud-session");
    ASSERT_TRUE(back.ok()) << back.error().debug();
    EXPECT_EQ(back->value_or("<none>"), secret);
  }
}

TEST(Keychain, WithoutASecretServiceEveryCallIsAKeychainError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  auto read = keychain::read("cloud-session");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Keychain);
  EXPECT_FALSE(read.error().payload().empty());
  EXPECT_FALSE(keychain::write("cloud-session", "x", "x").ok());
  EXPECT_FALSE(keychain::remove("cloud-session").ok());
  EXPECT_FALSE(keychain_libraries_mapped());
}

// Run by the next test in a copy of this program that has no helper beside it.
TEST(Keychain, WithoutItsHelperEveryCallIsAKeychainError) {
  if (!std::getenv("ZUVOD_KEYCHAIN_ALONE")) GTEST_SKIP() << "run by AProgramWithoutItsHelper... in a copy of the program";
  auto read = keychain::read("cloud-session");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Keychain);
  EXPECT_NE(read.error().payload().find(ZUVOD_KEYCHAIN_HELPER_FILE), std::string::npos) << read.error().payload();
  EXPECT_EQ(keychain::write("cloud-session", "x", "x").error().kind(), AppError::Kind::Keychain);
  EXPECT_EQ(keychain::remove("cloud-session").error().kind(), AppError::Kind::Keychain);
}

TEST(Keychain, AProgramWithoutItsHelperGetsKeychainErrorsNotACrash) {
  testing_support::TempDir dir;
  const auto copy = dir / "alone_test";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  ::setenv("ZUVOD_KEYCHAIN_ALONE", "1", 1);
  auto ran = process::run({copy.string(), "--gtest_filter=Keychain.WithoutItsHelperEveryCallIsAKeychainError"},
                          process::Options{process::Stream::null, process::Stream::pipe, process::Stream::pipe, false});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success()) << ran->output.out << ran->output.err;
  EXPECT_NE(ran->output.out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->output.out;
}

// A stand-in helper: a shell script in a folder of its own.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& body) {
    std::ofstream(path()) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path(), fs::perms::owner_all);
  }
  fs::path path() const { return dir_ / ZUVOD_KEYCHAIN_HELPER_FILE; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  testing_support::TempDir dir_;
};

bool process_gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && text.compare(close + 2, 1, "Z") == 0;
}

TEST(Keychain, AHelperThatHangsIsKilledWithAllItStartedAtTheLimit) {
  // The helper's own child holds its output open too: only killing the
  // whole group ends the wait.
  FakeHelper hung("sleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait");
  auto answer = keychain::ask(hung.path(), {"read", keychain::service, "cloud-session"}, std::chrono::seconds(1));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind(), AppError::Kind::Keychain);
  EXPECT_NE(answer.error().payload().find("没有回应"), std::string::npos) << answer.error().payload();

  std::string child;
  std::ifstream(hung / "child.pid") >> child;
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(testing_support::eventually([&] { return process_gone(child); })) << "sleep " << child << " outlived it";
}

TEST(Keychain, AHelperThatAnswersNonsenseOrLeavesUnreadIsAKeychainError) {
  struct Case {
    const char* name;
    const char* script;
    std::string secret;
    const char* words;
  };
  const Case cases[] = {
      {"garbled answer", "cat >/dev/null; echo garbage; echo 'it broke' >&2; exit 3", "x", "退出码 3"},
      {"unknown status", "cat >/dev/null; printf '5:maybe,'", "x", "没有给出回答"},
      {"error without words", "cat >/dev/null; printf '5:error,'", "x", "没有给出回答"},
      // Far more than a pipe holds: our write meets a closed pipe, and this
      // process must not die of SIGPIPE.
      {"leaves unread", "exit 0", std::string(1 << 20, 's'), "没有读完请求"},
      {"killed", "kill -9 $$", "x", "信号 9"},
  };
  for (const Case& c : cases) {
    FakeHelper helper(c.script);
    auto answer = keychain::ask(helper.path(), {"write", keychain::service, "cloud-session", c.secret, "session"},
                                std::chrono::seconds(60));
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Keychain) << c.name;
    EXPECT_NE(answer.error().payload().find(c.words), std::string::npos) << c.name << ": " << answer.error().payload();
  }
}

TEST(KeychainWire, FieldsOfAnyBytesRoundTripAndBrokenFramesAreRefused) {
  const std::vector<std::string_view> fields = {"write", "", "a\nb", "3:abc,", std::string_view("\0x", 2), "密钥"};
  const auto back = keychain::wire::decode(keychain::wire::encode(fields));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ((*back)[i], fields[i]) << i;

  for (std::string_view broken : {"4:read", "4:read;", ":,", "x:ab,", "-1:a,", "99999999999999999999:a,",
                                  "2:ab,3:ab,", "5:ok,extra"})
    EXPECT_FALSE(keychain::wire::decode(broken)) << broken;
  EXPECT_TRUE(keychain::wire::decode("")->empty());
}

}  // namespace
}  // namespace zuvod
