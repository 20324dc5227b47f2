// The keychain through a private Secret Service, by way of its helper
// program, and its error paths: no Secret Service, no helper, a helper that
// hangs, answers nonsense or leaves without reading; and the helper itself
// fed requests it must refuse. Each test runs in its own process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/keychain_module.h"
#include "platform/keychain_wire.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "fixtures/eventually.h"
#include "fixtures/keyring.h"
#include "fixtures/sanitizer.h"
#include "fixtures/temp_dir.h"

extern char** environ;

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

fs::path real_helper() { return fs::read_symlink("/proc/self/exe").parent_path() / ZUVOD_KEYCHAIN_HELPER_FILE; }

// One run of the real helper fed `head`, then filler bytes up to `total`
// bytes, for as long as it reads them; with `address_space`, under that cap
// (prlimit --as), so a helper that holds more than it should fails.
struct Fed {
  std::size_t taken = 0;  // bytes the helper took before it closed its input
  std::string answer;     // what it wrote back
  int status = -1;        // its exit code; -1 when a signal ended it
};

Fed feed_helper(const std::string& head, std::size_t total, std::optional<std::size_t> address_space) {
  Fed fed;
  ::signal(SIGPIPE, SIG_IGN);  // a helper that stops reading closes our pipe
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return fed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args;
  if (address_space) args = {"prlimit", "--as=" + std::to_string(*address_space), "--"};
  args.push_back(real_helper().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int e = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (e != 0) return fed;

  // The answer is a few dozen bytes: it fits the pipe, so the helper never
  // waits on us while we write.
  const std::string filler(1 << 16, 'x');
  std::string_view pending = head;
  while (fed.taken < total) {
    if (pending.empty()) pending = std::string_view(filler).substr(0, std::min(filler.size(), total - fed.taken));
    const ssize_t put = ::write(in[1], pending.data(), pending.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    fed.taken += static_cast<std::size_t>(put);
    pending.remove_prefix(static_cast<std::size_t>(put));
  }
  ::close(in[1]);
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      fed.answer.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  fed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return fed;
}

// A frame of one unknown operation and a filler field, `size` bytes long.
std::string frame_of_size(std::size_t size) {
  const std::string op = "8:nonsense,";
  std::size_t filler = size - op.size() - 2;
  while (op.size() + std::to_string(filler).size() + 2 + filler > size) --filler;
  return op + std::to_string(filler) + ":" + std::string(filler, 'f') + ",";
}

TEST(KeychainHelper, ReadsNoMoreThanTheLongestRequestBeforeRefusingIt) {
  constexpr std::size_t cap = keychain::wire::kLongestRequest;
  // The helper and its libraries map about 12 MiB before it reads; the
  // request's buffer adds the cap. A helper reading on past it runs out.
  // (No cap in the sanitized build: testing_support::kSanitizedMemory.)
  const std::optional<std::size_t> address_space =
      testing_support::kSanitized ? std::nullopt : std::optional<std::size_t>(4 * cap);
  struct Case {
    const char* name;
    std::string head;
    std::size_t total;
    const char* words;
  };
  const Case cases[] = {
      {"a small request", frame_of_size(64), 64, "无法理解"},
      {"exactly the cap", frame_of_size(cap), cap, "无法理解"},
      {"one byte past the cap", frame_of_size(cap + 1), cap + 1, "没有读完"},
      // A writer that never ends: here it stops at eight times the cap only
      // so that a helper reading on cannot hang the test.
      {"a field with no end", "100000000:", 8 * cap, "没有读完"},
  };
  for (const Case& c : cases) {
    const Fed fed = feed_helper(c.head, c.total, address_space);
    EXPECT_EQ(fed.status, 0) << c.name;
    const auto fields = keychain::wire::decode(fed.answer);
    ASSERT_TRUE(fields && fields->size() == 2) << c.name << ": " << fed.answer.substr(0, 200);
    EXPECT_EQ((*fields)[0], "error") << c.name;
    EXPECT_NE((*fields)[1].find(c.words), std::string::npos) << c.name << ": " << (*fields)[1];
    // What a pipe holds (64 KiB) may be taken beyond what the helper read.
    EXPECT_LE(fed.taken, std::min(c.total, cap + (1u << 20))) << c.name;
  }
}

TEST(KeychainHelper, RefusesFieldsWithANulOrThatAreNotUtf8) {
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service (dbus-daemon, gnome-keyring-daemon)";
  using Fields = std::vector<std::string_view>;
  const std::string service(keychain::service);
  const std::string nul_service = service + std::string("\0evil", 5);
  const std::string nul_account = std::string("cloud-session\0x", 15);
  const std::string nul_secret = std::string("a\0b", 3);
  const std::string nul_label = std::string("session\0", 8);
  struct Case {
    const char* name;
    Fields request;
  };
  const Case cases[] = {
      {"service with a NUL", {"read", nul_service, "cloud-session"}},
      {"service not UTF-8", {"read", "app.tavro.\xff\xfe", "cloud-session"}},
      {"account with a NUL", {"read", service, nul_account}},
      {"account not UTF-8", {"remove", service, "cloud-\x80session"}},
      {"secret with a NUL", {"write", service, "cloud-session", nul_secret, "session"}},
      {"secret not UTF-8", {"write", service, "cloud-session", "\xc3\x28", "session"}},
      {"label with a NUL", {"write", service, "cloud-session", "secret", nul_label}},
  };
  for (const Case& c : cases) {
    auto answer = keychain::ask(real_helper(), c.request, std::chrono::seconds(60));
    ASSERT_FALSE(answer.ok()) << c.name << " was taken";
    EXPECT_EQ(answer.error().kind(), AppError::Kind::Keychain) << c.name;
    EXPECT_NE(answer.error().payload().find("UTF-8"), std::string::npos) << c.name << ": " << answer.error().payload();
  }
  // Nothing was stored under a name cut short, and a plain request is still served.
  auto left = keychain::ask(real_helper(), {"read", service, "cloud-session"}, std::chrono::seconds(60));
  ASSERT_TRUE(left.ok()) << left.error().debug();
  EXPECT_FALSE(left->has_value());
  ASSERT_TRUE(keychain::ask(real_helper(), {"write", service, "cloud-session", "a b", "session"},
                            std::chrono::seconds(60)).ok());
  EXPECT_EQ(keychain::read("cloud-session")->value_or(""), "a b");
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
