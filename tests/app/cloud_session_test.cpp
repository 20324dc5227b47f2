// test-label: account
// The stored session arrives after start-up: readers wait for it, a sign-in
// or sign-out that finished first wins, and a read that never runs lets the
// readers go signed out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>
#include <string>

#include "app/cloud/cloud.h"
#include "app_fixture.h"

namespace zuvod {
namespace {

using Session = cloud::Cloud::Session;
using Slot = cloud::Slot<Session>;

account::Session session_of(const std::string& id) {
  return account::Session{id, "Lin", "pro", account::Region::global, "2099-01-01T00:00:00Z", "refresh-" + id};
}

std::optional<std::string> id_of(const Session& s) { return s ? std::optional(s->account_id) : std::nullopt; }

TEST(LateSession, ReadersWaitForTheStoredSessionAndAnEarlierChangeWins) {
  struct Case {
    const char* what;
    std::optional<Session> set_first;  // a sign-in or sign-out before the read finished
    Session stored;
    std::optional<std::string> seen;
  } cases[] = {
      {"the stored session", std::nullopt, session_of("stored"), "stored"},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt},
      {"a sign-in first", Session(session_of("new")), session_of("stored"), "new"},
      {"a sign-out first", Session(std::nullopt), session_of("stored"), std::nullopt},
  };
  for (const auto& c : cases) {
    Slot slot{Slot::Later{}};
    if (c.set_first) slot.set(*c.set_first);
    auto reader = std::async(std::launch::async, [&] { return id_of(slot.get()); });
    if (!c.set_first) {
      EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << c.what;
    }
    slot.arrive(c.stored);
    EXPECT_EQ(reader.get(), c.seen) << c.what;
    EXPECT_EQ(id_of(slot.take()), c.seen) << c.what;
    EXPECT_EQ(id_of(slot.get()), std::nullopt) << c.what << ": taken";
  }
}

TEST(LateSession, ASessionReadThatNeverRunsLeavesTheUserSignedOut) {
  // No Secret Service answers here, and the pool is gone before the read could run.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvod-bus", 1);
  app_testing::Harness h;
  h.pool.stop();
  ASSERT_TRUE(cloud::init(h.app, "device-1").ok());
  auto reader = std::async(std::launch::async, [&] { return id_of(cloud::ready(h.app)->session.get()); });
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a reader waits forever";
  EXPECT_EQ(reader.get(), std::nullopt);
}

}  // namespace
}  // namespace zuvod
