// test-label: ai
// The gateway key's sources and memory: the key test, the order keychain →
// environment → gcloud, the 15 s memory of a failed lookup, one lookup for
// callers that arrive together, and the status that never waits for a
// lookup. The keychain itself through a private Secret Service, and its
// error path without one. Each test runs in its own process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/secrets/secrets.h"
#include "platform/keychain.h"
#include "platform/keychain_module.h"
#include "fixtures/eventually.h"
#include "fixtures/keyring.h"
#include "fixtures/temp_dir.h"

namespace zuvod {
namespace {

using secrets::GcloudError;
using secrets::Keys;
using testing_support::eventually;

// A gcloud whose answers the test scripts; it can hold a run until released.
class FakeSources final : public secrets::Sources {
 public:
  Result<std::string, GcloudError> gcloud() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++runs_;
    running_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    running_ = false;
    if (answer_) return *answer_;
    return err_of(error_);
  }
  void answer(std::string raw) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(raw);
  }
  void fail(GcloudError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_.reset();
    error_ = std::move(error);
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void wait_running() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_; });
  }
  int runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_;
  GcloudError error_{GcloudError::Kind::NotFound, {}};
  bool held_ = false;
  bool running_ = false;
  int runs_ = 0;
};

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  Keys::Clock fn() {
    return [this] { return now; };
  }
};

class KeysTest : public ::testing::Test {
 protected:
  KeysTest() { ::unsetenv("AI_GATEWAY_API_KEY"); }
  Keys keys(std::optional<std::string> keychain = std::nullopt) {
    return Keys(sources, clock.fn(), [keychain] { return secrets::KeychainAnswer{keychain}; });
  }
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  FakeClock clock;
};

const std::string kNotFound = "这台电脑上没有找到 gcloud，所以没法自动取 modelgate 的 key。可以在下面手动填一个。";

TEST(KeyTest, AcceptsTrimmedPrintableAsciiOf8To512Bytes) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"  abcdefgh \n", "abcdefgh"},
      {"\u3000sk-12345\u3000", "sk-12345"},
      {"abcdefg", std::nullopt},
      {std::string(512, 'k'), std::string(512, 'k')},
      {std::string(513, 'k'), std::nullopt},
      {"abcd efgh", std::nullopt},
      {"abcd\tefgh", std::nullopt},
      {"abcdéfgh", std::nullopt},
      {"abcd\x7f" "efgh", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::clean_key(c.text), c.key) << c.text;
}

TEST_F(KeysTest, TheKeychainKeyComesFirstAsStoredAndStartsNoLookup) {
  ::setenv("AI_GATEWAY_API_KEY", "env-key-123", 1);
  const Keys k = keys(" short ");
  EXPECT_EQ(k.api_key().value_or(""), " short ");
  k.warm_up();
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "keychain", std::nullopt}));
  EXPECT_EQ(sources->runs(), 0);
  // A forced lookup still runs and is remembered, but the keychain shows.
  ASSERT_TRUE(k.resolve_key(true));
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "keychain", std::nullopt}));
}

TEST_F(KeysTest, TheEnvironmentComesBeforeGcloudWhenItsValuePassesTheTest) {
  struct Case {
    const char* env;
    std::string key;
    const char* source;
  } cases[] = {
      {"  env-key-1  ", "env-key-1", "env"},
      {"short", "gcloud-key-1", "gcloud"},
      {"with space inside", "gcloud-key-1", "gcloud"},
  };
  for (const auto& c : cases) {
    ::setenv("AI_GATEWAY_API_KEY", c.env, 1);
    sources->answer("  gcloud-key-1\n");
    const Keys k = keys();
    auto found = k.resolve_key(false);
    ASSERT_TRUE(found) << c.env;
    EXPECT_EQ(found->key, c.key) << c.env;
    EXPECT_EQ(k.status(), (KeyStatus{"ready", c.source, std::nullopt})) << c.env;
  }
}

TEST_F(KeysTest, AFailureIsRememberedFor15SecondsThenLookedUpAgain) {
  const Keys k = keys();
  auto first = k.api_key();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "没有拿到 AI 网关的 key。" + kNotFound);
  EXPECT_EQ(k.status(), (KeyStatus{"missing", std::nullopt, kNotFound}));

  clock.now += std::chrono::seconds(14);
  sources->answer("gcloud-key-2");
  EXPECT_FALSE(k.api_key());
  EXPECT_EQ(sources->runs(), 1) << "within 15 s no second gcloud run";

  clock.now += std::chrono::seconds(1);
  EXPECT_EQ(k.api_key().value_or(""), "gcloud-key-2");
  EXPECT_EQ(sources->runs(), 2);
  EXPECT_EQ(k.api_key().value_or(""), "gcloud-key-2");
  EXPECT_EQ(sources->runs(), 2) << "a found key is kept";
}

TEST_F(KeysTest, AForcedLookupThatFailsDropsTheKeyItHad) {
  sources->answer("gcloud-key-3");
  const Keys k = keys();
  ASSERT_TRUE(k.api_key());
  sources->fail({GcloudError::Kind::Failed, "ERROR: Reauthentication required"});
  EXPECT_FALSE(k.resolve_key(true));
  const std::string relogin = "gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。";
  EXPECT_EQ(k.status(), (KeyStatus{"missing", std::nullopt, relogin}));
  EXPECT_FALSE(k.api_key());
}

TEST_F(KeysTest, GcloudOutputThatIsNoKeyGivesItsOwnSentence) {
  sources->answer("\n");
  auto found = keys().resolve_key(false);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "gcloud 返回的内容不像一个 key。可以在下面手动填一个。");
}

TEST_F(KeysTest, CallersArrivingTogetherShareOneLookupAndTheStatusNeverWaits) {
  sources->answer("gcloud-key-4");
  sources->hold();
  const Keys k = keys();
  EXPECT_EQ(k.status().state, "missing");
  k.warm_up();
  EXPECT_EQ(k.status(), (KeyStatus{"checking", std::nullopt, std::nullopt})) << "checking before the thread runs";
  sources->wait_running();
  std::vector<std::string> got(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.emplace_back([&, i] { got[i] = k.api_key().value_or("failed"); });
  EXPECT_EQ(k.status().state, "checking");
  sources->release();
  for (auto& t : callers) t.join();
  for (const auto& key : got) EXPECT_EQ(key, "gcloud-key-4");
  EXPECT_EQ(sources->runs(), 1);
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "gcloud", std::nullopt}));
  k.warm_up();
  EXPECT_EQ(sources->runs(), 1) << "a warm-up starts nothing once a lookup ran";
}

// A stand-in keychain helper in a folder of its own that notes each run and
// never answers, until the test lets it answer with a key.
class SilentHelper {
 public:
  SilentHelper() {
    std::ofstream(path()) << "#!/bin/sh\n"
                          << "here=\"$(dirname \"$0\")\"\n"
                          << "echo run >> \"$here/runs\"\n"
                          << "if [ -e \"$here/answer\" ]; then cat >/dev/null; printf '2:ok,14:sk-keychain-01,'; exit 0; fi\n"
                          << "exec sleep 600\n";
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
  }
  std::filesystem::path path() const { return dir_ / ZUVOD_KEYCHAIN_HELPER_FILE; }
  int runs() const {
    std::ifstream in(dir_ / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  void answer() const { std::ofstream(dir_ / "answer") << "yes"; }
  // The program's read, with a limit a test can wait out while the helper
  // stays silent, and one no busy machine reaches once it answers: a slow
  // start of the answering helper must not pass for silence.
  Keys::KeychainRead read() const {
    return [helper = path(), answering = dir_ / "answer"] {
      const auto limit = std::filesystem::exists(answering) ? std::chrono::milliseconds(60'000)
                                                            : std::chrono::milliseconds(300);
      return secrets::keychain_answer(keychain::read_from(helper, secrets::kKeychainAccount, limit));
    };
  }

 private:
  testing_support::TempDir dir_;
};

TEST_F(KeysTest, AKeychainThatFallsSilentIsWaitedOnOnceAndLeftAloneForFiveMinutes) {
  ::setenv("AI_GATEWAY_API_KEY", "env-key-123", 1);
  SilentHelper helper;
  const Keys k(sources, clock.fn(), helper.read());

  EXPECT_EQ(k.api_key().value_or(""), "env-key-123") << "the next source serves once the keychain fell silent";
  EXPECT_EQ(helper.runs(), 1);
  EXPECT_EQ(k.api_key().value_or(""), "env-key-123");
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "env", std::nullopt}));
  clock.now += secrets::kSilenceMemory - std::chrono::seconds(1);
  EXPECT_EQ(k.api_key().value_or(""), "env-key-123");
  EXPECT_EQ(helper.runs(), 1) << "a silent keychain is not asked again within five minutes";

  // Once that is over, it is asked again; a keychain that answers is read
  // afresh at every call, as before.
  clock.now += std::chrono::seconds(1);
  helper.answer();
  EXPECT_EQ(k.api_key().value_or(""), "sk-keychain-01");
  EXPECT_EQ(helper.runs(), 2);
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "keychain", std::nullopt}));
  EXPECT_EQ(helper.runs(), 3);
}

// A keychain read the test holds: it falls silent only when released. Its
// state is shared with the reads, which may end on a thread of their own.
class HeldKeychain {
 public:
  Keys::KeychainRead read() {
    return [held = held_] {
      std::unique_lock<std::mutex> lock(held->mutex);
      ++held->reads;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->released > 0; });
      --held->released;
      return secrets::KeychainAnswer{std::nullopt, true};
    };
  }
  void release() {
    std::lock_guard<std::mutex> lock(held_->mutex);
    ++held_->released;
    held_->changed.notify_all();
  }
  void wait_reads(int n) {
    std::unique_lock<std::mutex> lock(held_->mutex);
    held_->changed.wait(lock, [&] { return held_->reads >= n; });
  }
  int reads() {
    std::lock_guard<std::mutex> lock(held_->mutex);
    return held_->reads;
  }

 private:
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    int released = 0;
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// The status never waits on the keychain: not on a read under way, and not
// on the one that asks again after the silence (that one runs on a thread).
// Callers of the key that arrive during a read share it.
TEST_F(KeysTest, TheStatusNeverWaitsOnTheKeychainAndCallersShareOneRead) {
  ::setenv("AI_GATEWAY_API_KEY", "env-key-456", 1);
  HeldKeychain keychain;
  const Keys k(sources, clock.fn(), keychain.read());
  k.warm_up();
  keychain.wait_reads(1);
  EXPECT_EQ(k.status(), (KeyStatus{"checking", std::nullopt, std::nullopt}));

  std::vector<std::string> got(3);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.emplace_back([&, i] { got[i] = k.api_key().value_or("failed"); });
  EXPECT_EQ(k.status().state, "checking");
  keychain.release();
  for (auto& t : callers) t.join();
  for (const auto& key : got) EXPECT_EQ(key, "env-key-456");
  EXPECT_EQ(keychain.reads(), 1) << "one read for the warm-up and every caller meanwhile";
  EXPECT_TRUE(eventually([&] { return k.status() == KeyStatus{"ready", "env", std::nullopt}; }));

  clock.now += secrets::kSilenceMemory;
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "env", std::nullopt})) << "answered while the keychain is asked again";
  keychain.wait_reads(2);
  EXPECT_EQ(k.status(), (KeyStatus{"ready", "env", std::nullopt}));
  keychain.release();
  // Joins the read under way, so it has landed (and used the test's clock)
  // before the test ends.
  EXPECT_EQ(k.api_key().value_or(""), "env-key-456");
  EXPECT_EQ(keychain.reads(), 2);
}

TEST(KeysJson, TheStatusAlwaysWritesItsThreeKeys) {
  EXPECT_EQ(json::to_text(KeyStatus{"checking", std::nullopt, std::nullopt}),
            R"({"state":"checking","source":null,"note":null})");
}

TEST(AiKeychain, SetTrimsReadsBackAndClearForgetsTheKey) {
  testing_support::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "no private Secret Service (dbus-daemon, gnome-keyring-daemon)";
  EXPECT_FALSE(secrets::read_keychain().has_value());
  EXPECT_TRUE(secrets::clear_api_key()) << "clearing without an entry succeeds";

  auto empty = secrets::set_api_key("   ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "API key 不能为空");
  ASSERT_TRUE(secrets::set_api_key("  sk-typed-key \n"));
  EXPECT_EQ(secrets::read_keychain().value_or(""), "sk-typed-key");
  EXPECT_EQ(secrets::status(), (KeyStatus{"ready", "keychain", std::nullopt}));
  EXPECT_EQ(secrets::api_key().value_or(""), "sk-typed-key");

  ASSERT_TRUE(secrets::clear_api_key());
  EXPECT_FALSE(secrets::read_keychain().has_value());
}

TEST(AiKeychain, WithoutASecretServiceReadsCountAsNoKeyAndWritesFail) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  EXPECT_FALSE(secrets::read_keychain().has_value());
  auto set = secrets::set_api_key("sk-typed-key");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), AppError::Kind::Keychain);
  EXPECT_TRUE(set.error().display().starts_with("钥匙串错误：")) << set.error().display();
  auto cleared = secrets::clear_api_key();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().kind(), AppError::Kind::Keychain);
}

}  // namespace
}  // namespace zuvod
