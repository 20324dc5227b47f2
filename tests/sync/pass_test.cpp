// The bean and roast push against the stand-in service: what goes out in
// which batches and order, what is recorded, how failures, a roast that
// starts and a deletion of the cloud copy in flight leave the records; the
// status, the switch and the wake-up.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "sync_fixture.h"

namespace zuvod::sync_testing {
namespace {

using testing_support::FakeAccount;
using testing_support::Scripted;

constexpr const char* kPush = "POST /v1/sync/push";

// Returns the length of the array under the key for each body that has it, in request order.
// Bodies without the key add nothing, so an empty result means that the key was never sent.
std::vector<std::size_t> sizes(const std::vector<json::Value>& bodies, const std::string& key) {
  std::vector<std::size_t> out;
  for (const auto& b : bodies)
    if (b.contains(key)) out.push_back(b[key].size());
  return out;
}

// Tests with one installation, signed in before each test, so that a cycle has an account to push
// for. The service is declared before the installation because the latter keeps a reference to it
// and must be destroyed first.
class Pass : public ::testing::Test {
 protected:
  Pass() { a.sign_in(); }
  FakeAccount service;
  Installation a{service, "device-a"};
};

// A roast goes out written from its stored lists, byte for byte what writing
// its decoded record gives, lists, sources and small columns alike.
TEST_F(Pass, ARoastGoesOutAsItsRecordWritesIt) {
  RoastRecord r;
  r.id = "roast-1";
  r.number = 7;
  r.created_at = "2026-03-01T08:00:00Z";
  r.batch_g = 200;
  r.device = "Artisan 导入";
  // The samples mix integers, fractions, nulls and an exponent, since these are the values whose
  // spelling would change if the stored text and the decoded record were written differently.
  r.samples = json::Value::parse(R"([{"t":0,"bt":200.5,"et":230,"ror":null,"power":60,"airflow":30,"drum":null},
                                     {"t":1.5,"bt":199.25,"et":230.1,"ror":-1e-7,"power":60,"airflow":30,"drum":55}])");
  r.events = json::Value::parse(R"([{"kind":"charge","t":0},{"kind":"drop","t":1.5}])");
  r.controls = json::Value::parse(R"([{"t":1,"power":70,"airflow":30,"source":"manual"}])");
  r.summary = json::Value::parse(R"({"dtr_pct":21.5,"flags":[{"text":"快"}]})");
  r.cupping = json::Value::parse(R"({"overall":8,"text":"甜\n\"干净\""})");
  r.outcome = Outcome{170.0, std::nullopt, 55.5, "偏甜"};
  r.source = Source{"artisan", "uuid-1", "a.alog", "logs", "Long log", {"改过"}, {}};
  ASSERT_TRUE(roasts::insert_roast(*a.state.db.lock(), r));
  // The expectation is built from the record as read back, not from r, so whatever storing does to
  // the values is on both sides of the comparison.
  const RoastRecord stored = roasts::get_roast(*a.state.db.lock(), r.id).value();
  json::Ordered written;
  json::write_into(stored, written);
  service.script(kPush, 200, "{}");
  a.cycle();
  const auto pushes = service.requests_to(kPush);
  ASSERT_EQ(pushes.size(), 1u);
  // Compared as text rather than as parsed JSON, so that key order, number spelling and escapes
  // count too.
  EXPECT_EQ(pushes[0].body, R"({"roasts":[)" + written.dump() + "]}");
}

TEST_F(Pass, FirstPassSendsEveryBeanAndRoastInBatchesAndRecordsThem) {
  std::vector<std::string> roast_ids;
  for (int i = 0; i < 230; ++i) a.add_bean("bean " + std::to_string(i));
  for (int i = 0; i < 25; ++i) roast_ids.push_back(a.add_roast());
  std::vector<std::uint64_t> waiting;
  // The one scripted reply answers all six pushes. Its callback runs while a batch is still in
  // flight, so that batch is still counted as waiting: 230 + 25 = 255 at the first, then 155 and
  // 55 after a hundred beans each, 25 once the last 30 beans are accepted, and 15 and 5 after ten
  // roasts each.
  service.script(kPush, {{200, "{}", [&] { waiting.push_back(a.pass_state().waiting); }}});
  a.cycle();
  const auto sent = bodies(service, kPush);
  EXPECT_EQ(sizes(sent, "beans"), (std::vector<std::size_t>{100, 100, 30}));
  EXPECT_EQ(sizes(sent, "roasts"), (std::vector<std::size_t>{10, 10, 5}));
  for (const auto& b : sent) EXPECT_EQ(b.size(), 1u) << "one key per body";
  // Beans first, then roasts in ascending id order.
  EXPECT_TRUE(sent[0].contains("beans"));
  std::vector<std::string> roast_order;
  for (const auto& b : sent)
    if (b.contains("roasts"))
      for (const auto& r : b["roasts"]) roast_order.push_back(r["id"]);
  // The ids were collected in the order of creation, so they are sorted before the comparison with
  // the order of sending.
  std::sort(roast_ids.begin(), roast_ids.end());
  EXPECT_EQ(roast_order, roast_ids);
  EXPECT_EQ(waiting, (std::vector<std::uint64_t>{255, 155, 55, 25, 15, 5}));
  const auto state = a.pass_state();
  EXPECT_EQ(state.waiting, 0u);
  EXPECT_TRUE(state.last_at.has_value());
  EXPECT_FALSE(state.running);
  EXPECT_EQ(a.pushed().beans.size(), 230u);
  EXPECT_EQ(a.pushed().roasts.size(), 25u);
}

TEST_F(Pass, LaterPassesSendOnlyChangesAndDeletionsInOrder) {
  const auto kept = a.add_bean("kept");
  const auto archived = a.add_bean("archived");
  const auto gone_roast = a.add_roast();
  a.add_roast();
  a.cycle();
  ASSERT_EQ(service.cloud_beans().size(), 2u);
  // Forgets the requests of the first pass, so that the checks below see just what later passes
  // send.
  service.forget_requests();

  a.cycle();
  EXPECT_TRUE(service.requests_to(kPush).empty()) << "an unchanged store sends nothing";
  EXPECT_TRUE(a.pass_state().last_at.has_value());

  // The bean is archived, not removed from the store, yet for the cloud it counts as a deletion
  // and goes out under deleted_beans.
  ASSERT_TRUE(beans::archive_bean(*a.state.db.lock(), archived));
  ASSERT_TRUE(roasts::delete_roast(*a.state.db.lock(), gone_roast));
  const auto new_roast = a.add_roast(kept);  // changes the bean's roast count too
  a.cycle();
  const auto sent = bodies(service, kPush);
  // Four bodies in a fixed order: the changed bean, the deleted bean, the deleted roast, the new
  // roast. The kept bean comes first although nobody edited it, because its roast count is part of
  // what is compared. The other roast is unchanged and is not sent.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["beans"][0]["id"], kept);
  EXPECT_EQ(sent[1], json::Value({{"deleted_beans", {archived}}}));
  EXPECT_EQ(sent[2], json::Value({{"deleted_roasts", {gone_roast}}}));
  EXPECT_EQ(sent[3]["roasts"][0]["id"], new_roast);
  EXPECT_EQ(service.cloud_beans().count(archived), 0u);
  EXPECT_EQ(service.cloud_roasts().count(gone_roast), 0u);
  // The entry must leave the local record as well, so that the record keeps matching what the
  // cloud holds.
  EXPECT_EQ(a.pushed().beans.count(archived), 0u);
}

TEST_F(Pass, AFailedBatchKeepsWhatWasAcceptedBeforeIt) {
  for (int i = 0; i < 150; ++i) a.add_bean("b" + std::to_string(i));
  struct Case {
    int status;
    std::string error;
  } cases[] = {{500, "同步出错：账号服务出错：no"}, {503, "同步出错：账号服务出错：no"}};
  for (const auto& c : cases) {
    // The first batch of 100 is accepted and the second is refused, which leaves 100 of the 150
    // beans recorded and 50 waiting.
    service.script(kPush, {{200, "{}", {}}, {c.status, R"({"error":"x","message":"no"})", {}}});
    // Without its record the pass takes all 150 beans as unsent, so the second case starts from
    // the same point as the first.
    a.sql("DELETE FROM settings WHERE key='cloud_sync:acc-1'");
    a.cycle();
    EXPECT_EQ(a.pushed().beans.size(), 100u) << c.status;
    // The text is built from the message of the reply. Its error code "x" does not appear, and 500
    // and 503 read alike.
    EXPECT_EQ(a.pass_state().error, c.error);
    EXPECT_EQ(a.pass_state().waiting, 50u);
    EXPECT_FALSE(a.pass_state().running);
  }
  service.unscript(kPush);
  service.forget_requests();
  a.cycle();
  // Accepted beans are not sent twice: the next pass sends just the 50 left over, and its success
  // clears the error.
  EXPECT_EQ(sizes(bodies(service, kPush), "beans"), std::vector<std::size_t>{50});
  EXPECT_EQ(a.pass_state().error, std::nullopt);
}

TEST_F(Pass, NoNetworkAndAnExpiredSignInHaveTheirOwnTexts) {
  a.add_bean("b");
  service.down();
  a.cycle();
  EXPECT_EQ(a.pass_state().error, "连不上云端，联网后会自动补传");
  service.up();
  service.script(kPush, 401, R"({"error":"expired","message":"expired"})");
  a.cycle();
  EXPECT_EQ(a.pass_state().error, "登录已失效，请重新登录");
  // The 401 also ends the local session, which is why the cycle below makes no request at all.
  EXPECT_FALSE(cloud::sync_target(a.h.app)) << "signed out locally";
  service.forget_requests();
  a.cycle();
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Pass, AnUnreadableRecordSendsEverythingAgainAndDeletesNothing) {
  a.add_bean("b");
  a.add_roast();
  // Text that is not JSON, a record without its roasts, and a record with beans given twice. Each
  // is taken as if nothing had been pushed, so the one bean and the one roast go out again. No
  // deletion can follow, as there is no readable list of earlier ids to compare the store with.
  for (const char* stored : {"not json", R"({"beans":{}})", R"({"beans":{},"roasts":{},"beans":{}})"}) {
    // Replaces rather than inserts, since the cycle of the previous round has stored a good record
    // under the same key.
    a.sql(std::string("INSERT OR REPLACE INTO settings(key,value) VALUES('cloud_sync:acc-1','") + stored + "')");
    service.forget_requests();
    a.cycle();
    const auto sent = bodies(service, kPush);
    EXPECT_EQ(sizes(sent, "beans"), std::vector<std::size_t>{1}) << stored;
    EXPECT_EQ(sizes(sent, "roasts"), std::vector<std::size_t>{1}) << stored;
    EXPECT_TRUE(sizes(sent, "deleted_beans").empty()) << stored;
  }
}

TEST_F(Pass, TheLargestHashIsStoredAndReadBackExactly) {
  sync::Pushed p;
  // Both values are beyond what a double holds exactly. For example 2^53 + 1 = 9007199254740993
  // would come back as 9007199254740992, and the roast would then look changed.
  p.beans["x"] = std::numeric_limits<std::uint64_t>::max();
  p.roasts["y"] = (1ull << 53) + 1;
  ASSERT_TRUE(a.state.db.lock()->put_json("cloud_sync:acc-1", p));
  EXPECT_EQ(a.pushed().beans, p.beans);
  EXPECT_EQ(a.pushed().roasts, p.roasts);
  EXPECT_NE(a.setting("cloud_sync:acc-1")->find("18446744073709551615"), std::string::npos);
}

TEST_F(Pass, ARoastStartingStopsBeforeTheNextRoastBatchWithoutAnError) {
  for (int i = 0; i < 25; ++i) a.add_roast();
  // The roast starts while the first batch is being answered. That batch is still recorded, and
  // the flag stops the pass before the second, so 25 - 10 = 15 roasts wait.
  service.script(kPush, {{200, "{}", [&] { a.h.app.roast_active.store(true); }}});
  a.cycle();
  EXPECT_EQ(sizes(bodies(service, kPush), "roasts"), std::vector<std::size_t>{10});
  EXPECT_EQ(a.pass_state().waiting, 15u);
  EXPECT_EQ(a.pass_state().error, std::nullopt);
  // A pass that gave way to a roast is neither failed nor finished: it sets no error and no time
  // of the last pass.
  EXPECT_EQ(a.pass_state().last_at, std::nullopt);
  a.h.app.roast_active.store(false);
  service.unscript(kPush);
  a.cycle();
  EXPECT_EQ(a.pushed().roasts.size(), 25u);
  EXPECT_EQ(a.pass_state().waiting, 0u);
}

TEST_F(Pass, ARoastThatCannotBeReadIsNotRecordedAsSent) {
  const auto broken = a.add_roast();
  const auto fine = a.add_roast();
  // The row stays in the store but its samples no longer parse. The other roast must still be sent
  // and recorded, so one bad row does not hold up the rest.
  a.sql("UPDATE roasts SET samples='not json' WHERE id='" + broken + "'");
  a.cycle();
  // Were it recorded, the pass would have claimed a roast that the cloud never received. Left out,
  // it is taken up again once its samples are mended below.
  EXPECT_EQ(a.pushed().roasts.count(broken), 0u);
  EXPECT_EQ(a.pushed().roasts.count(fine), 1u);
  a.sql("UPDATE roasts SET samples='[]' WHERE id='" + broken + "'");
  a.cycle();
  EXPECT_EQ(service.cloud_roasts().count(broken), 1u) << "tried again once it reads";
}

TEST_F(Pass, DeletingTheCloudCopyMidPassStopsThePassWritingItsRecordBack) {
  for (int i = 0; i < 3; ++i) a.add_roast();
  json::Value deleted;
  // The deletion runs inside the reply to the first push, so the pass is still waiting when its
  // record is removed. On return it has an accepted batch to record, and must notice that the
  // record was deleted meanwhile.
  service.script(kPush, {{200, "{}", [&] { deleted = a.call("sync_delete_cloud"); }}, {200, "{}", {}}});
  a.cycle();
  EXPECT_EQ(deleted["enabled"], false);
  EXPECT_EQ(a.setting("cloud_sync:acc-1"), std::nullopt) << "the pass in flight wrote its bookkeeping back";
  EXPECT_EQ(a.setting("cloud_sync_off"), "1");
}

TEST_F(Pass, NobodySignedInOrSwitchedOffSendsNothing) {
  a.add_bean("b");
  a.sign_out();
  a.cycle();
  a.sign_in();
  // The exact text "1" is what switches the push off. The values in the loop below, even "1 " with
  // a trailing space, leave it on.
  for (const char* off : {"1"}) {
    a.sql(std::string("INSERT OR REPLACE INTO settings(key,value) VALUES('cloud_sync_off','") + off + "')");
    a.cycle();
  }
  // Covers both cycles above, the one signed out and the one switched off.
  EXPECT_TRUE(service.requests().empty());
  for (const char* on : {"0", "true", "1 "}) {
    a.sql(std::string("INSERT OR REPLACE INTO settings(key,value) VALUES('cloud_sync_off','") + on + "')");
    EXPECT_EQ(a.call("sync_status")["enabled"], true) << on;
  }
  a.cycle();
  EXPECT_EQ(service.cloud_beans().size(), 1u);
}

TEST_F(Pass, TheStatusCountsTheRecordsOfTheSignedInAccount) {
  // The counts come from the stored records and not from the store's own rows: two beans and one
  // roast here, one stock row below, though the store itself was given none.
  a.sql(R"(INSERT INTO settings(key,value) VALUES('cloud_sync:acc-1','{"beans":{"a":1,"b":2},"roasts":{"r":3}}'))");
  a.sql(R"(INSERT INTO settings(key,value) VALUES('stock_sync:acc-1','{"cursor":4,"rows":{"lot:x":1}}'))");
  // The two waiting counts are kept apart and the status adds them: 3 + 2 = 5.
  a.h.app.sync->update([](sync::PassState& s) { s.waiting = 3; });
  a.h.app.sync->stock_waiting.store(2);
  EXPECT_EQ(a.call("sync_status"),
            json::Value::parse(R"({"signed_in":true,"enabled":true,"running":false,"last_at":null,"beans":2,)"
                               R"("roasts":1,"stock":1,"waiting":5,"error":null})"));
  // An unreadable record counts as empty. The stock record has its own key, so its count stays at
  // 1.
  a.sql("UPDATE settings SET value='{' WHERE key='cloud_sync:acc-1'");
  auto status = a.call("sync_status");
  EXPECT_EQ(status["beans"], 0);
  EXPECT_EQ(status["stock"], 1);
  a.sign_out();
  status = a.call("sync_status");
  EXPECT_EQ(status["signed_in"], false);
  EXPECT_EQ(status["beans"], 0);
  EXPECT_EQ(status["stock"], 0);
  // Signing out empties the counts that belong to an account, while the waiting count comes from
  // the running state and stays.
  EXPECT_EQ(status["waiting"], 5);
}

TEST_F(Pass, TheSwitchWakesTheTaskOnlyWhenTurnedOn) {
  // Any permit stored during setup is taken first, so that the checks below see just the wakes of
  // the commands.
  auto& kick = a.h.app.sync->kick;
  (void)kick.take_permit();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.call("sync_set_enabled", R"({"on":false})")["enabled"], false);
  EXPECT_EQ(a.setting("cloud_sync_off"), "1");
  EXPECT_FALSE(kick.take_permit());
  EXPECT_EQ(a.call("sync_set_enabled", R"({"on":true})")["enabled"], true);
  // Turning the push on removes the setting instead of storing another value.
  EXPECT_EQ(a.setting("cloud_sync_off"), std::nullopt);
  EXPECT_TRUE(kick.take_permit());
  EXPECT_TRUE(a.call("sync_now").is_null());
  EXPECT_TRUE(kick.take_permit());
}

TEST(Kick, WakesBeforeAWaitCountAsOneAndAWaitEndsAtAWake) {
  tasks::TaskPool pool{1};
  sync::Kick kick;
  for (int i = 0; i < 3; ++i) kick.wake();
  std::atomic<int> ended{0};
  // The stored permit ends this wait at once. Without it the wait would last the whole hour and
  // the check below would fail.
  kick.wait(pool, std::chrono::hours(1), [&] { ++ended; });
  EXPECT_TRUE(testing_support::eventually([&] { return ended.load() == 1; }));
  EXPECT_FALSE(kick.take_permit()) << "three wakes stored one permit";
  // Here the wait is in place before the wake, so the wake is used up by it.
  kick.wait(pool, std::chrono::hours(1), [&] { ++ended; });
  kick.wake();
  EXPECT_TRUE(testing_support::eventually([&] { return ended.load() == 2; }));
  EXPECT_FALSE(kick.take_permit()) << "a wake that ended a wait stores nothing";
  // The pool is stopped while the kick and the counter, which its work refers to, still exist.
  // They are declared after the pool and would be destroyed before it.
  pool.stop();
}

TEST_F(Pass, TheTaskRunsACycleAfterTheFirstSleepAndOnEveryWake) {
  a.add_bean("first");
  // The first sleep is a millisecond and later ones an hour, so the second bean can arrive in time
  // just because sync_now wakes the task.
  sync::run_sync(a.h.app, {std::chrono::milliseconds(1), std::chrono::hours(1)});
  EXPECT_TRUE(testing_support::eventually([&] { return service.cloud_beans().size() == 1; }));
  a.add_bean("second");
  a.call("sync_now");
  EXPECT_TRUE(testing_support::eventually([&] { return service.cloud_beans().size() == 2; }));
  // Stops the task before the installation and the service it uses are destroyed.
  a.h.pool.stop();
}

}  // namespace
}  // namespace zuvod::sync_testing
