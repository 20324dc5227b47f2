// Memory is given back once the page has gone quiet, and only then.
#include "app/idle_release.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "app_fixture.h"
#include "fixtures/eventually.h"
#include "fixtures/sanitizer.h"

namespace zuvod {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Answers "known_now" at once, holds "known_later" until told, knows nothing else.
class Inner final : public shell::CommandHandler {
 public:
  bool invoke(shell::Call& call) override {
    if (call.name == "known_now") {
      call.respond(shell::Answer{true, "1"});
      return true;
    }
    if (call.name == "known_later") {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = std::move(call.respond);
      return true;
    }
    return false;
  }
  void answer_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) held_(shell::Answer{true, "2"});
    held_ = nullptr;
  }

 private:
  std::mutex mutex_;
  shell::Responder held_;
};

struct IdleReleaseTest : ::testing::Test {
  void SetUp() override { h.publish(); }
  void TearDown() override { h.pool.stop(); }

  bool call(const std::string& name, std::optional<shell::Answer>* answer = nullptr) {
    shell::Call c{name, "{}", [answer](shell::Answer a) {
                    if (answer) *answer = std::move(a);
                  }};
    return release.invoke(c);
  }
  // No further release shows up while nothing happens for a few quiet spans.
  void expect_steady_at(int releases) {
    std::this_thread::sleep_for(5 * kQuiet);
    EXPECT_EQ(release.releases(), releases);
  }

  static constexpr auto kQuiet = 40ms;
  app_testing::Harness h;
  Inner inner;
  IdleRelease release{h.app, inner, kQuiet};
};

TEST_F(IdleReleaseTest, GivesBackOnceAfterTheLastAnswerAndNotAgainWithoutCalls) {
  expect_steady_at(0);
  std::optional<shell::Answer> answer;
  ASSERT_TRUE(call("known_now", &answer));
  ASSERT_TRUE(answer && answer->json == "1") << "the answer goes through unchanged";
  ASSERT_TRUE(eventually([&] { return release.releases() == 1; }));
  expect_steady_at(1);

  // A burst of calls is one quiet moment later, one release.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(call("known_now"));
  ASSERT_TRUE(eventually([&] { return release.releases() == 2; }));
  expect_steady_at(2);
}

TEST_F(IdleReleaseTest, WaitsForACallStillRunning) {
  ASSERT_TRUE(call("known_now"));
  ASSERT_TRUE(call("known_later"));
  expect_steady_at(0);
  inner.answer_held();
  ASSERT_TRUE(eventually([&] { return release.releases() == 1; }));
  expect_steady_at(1);
}

TEST_F(IdleReleaseTest, AnUnknownCallGoesBackUntouchedAndArmsNothing) {
  int answered = 0;
  shell::Call c{"unknown_cmd", "{}", [&](shell::Answer) { ++answered; }};
  EXPECT_FALSE(release.invoke(c));
  ASSERT_TRUE(c.respond);
  c.respond(shell::Answer{false, "\"no\""});
  EXPECT_EQ(answered, 1) << "the caller's own responder came back";
  expect_steady_at(0);
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(Memory, FreedHeapBehindALiveBlockGoesBackWhenGivenBack) {
  ZUVOD_SKIP_MEMORY_FIGURES_WHEN_SANITIZED();
  memory::keep_large_buffers();
  // 96 MB in small blocks, as decoded rows are, then all freed but the last:
  // the heap cannot shrink from its top, so the freed pages stay resident.
  std::vector<char*> blocks;
  for (int i = 0; i < 96 * 1024; ++i) {
    auto* block = static_cast<char*>(std::malloc(1000));
    for (int at = 0; at < 1000; at += 64) block[at] = 1;
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) std::free(blocks[i]);
  const long before = resident_kb();
  memory::give_back_free();
  const long after = resident_kb();
  std::free(blocks.back());
  EXPECT_LT(after, before - 64 * 1024) << "before " << before << " kB, after " << after << " kB";
}

}  // namespace
}  // namespace zuvod
