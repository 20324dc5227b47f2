// Deleting the account's cloud copy: what is sent in which order and
// batches, what is forgotten, and what stays as it was on failure.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sync_fixture.h"

namespace zuvod::sync_testing {
namespace {

using testing_support::FakeAccount;

// The service is declared before the installation because a is built with a reference to it.
class DeleteCloud : public ::testing::Test {
 protected:
  FakeAccount service;
  Installation a{service, "device-a"};
};

// The refusal comes before the switch is written, so cloud_sync_off stays unset.
TEST_F(DeleteCloud, NotSignedInChangesNothing) {
  auto got = app_testing::deliver(a.d, "sync_delete_cloud", "{}");
  EXPECT_FALSE(got.answer.ok);
  EXPECT_EQ(got.answer.json, "\"没有登录\"");
  EXPECT_EQ(a.setting("cloud_sync_off"), std::nullopt);
}

TEST_F(DeleteCloud, AnAccountThatNeverSyncedSendsNothingAndSwitchesOff) {
  a.sign_in();
  EXPECT_EQ(a.call("sync_delete_cloud")["enabled"], false);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(a.setting("cloud_sync_off"), "1");
}

TEST_F(DeleteCloud, SendsRoastsThenBeansThenStockInBatchesAndForgetsTheRecords) {
  a.sign_in();
  sync::Pushed p;
  // One more than a batch holds: 151 roasts go out as 150 and 1.
  for (int i = 0; i < 151; ++i) p.roasts[fmt::format("r{:03}", i)] = 1;
  p.beans["b1"] = 2;
  ASSERT_TRUE(a.state.db.lock()->put_json("cloud_sync:acc-1", p));
  // Row keys split at the first colon, so "lot:a:b" is kind "lot" with id "a:b". "odd" has no
  // colon and is not sent.
  a.sql(R"(INSERT INTO settings(key,value) VALUES('stock_sync:acc-1','{"cursor":3,"rows":{"lot:a:b":1,"odd":2}}'))");
  // This bean exists only locally, and the last check shows that deleting the cloud copy leaves it
  // alone.
  const auto bean = a.add_bean("kept here");
  const auto status = a.call("sync_delete_cloud");
  EXPECT_EQ(status["beans"], 0);
  EXPECT_EQ(status["stock"], 0);
  std::vector<std::string> order;
  for (const auto& r : service.requests()) {
    if (r.path != "/v1/sync/push" && r.path != "/v1/stock/push") continue;
    auto body = json::Value::parse(r.body);
    // A push is summed up by its first key and that entry's size. Stock pushes are relabelled
    // below from their records, where null data marks a deletion.
    order.push_back(body.begin().key() + ":" + std::to_string(body.begin()->size()));
    if (body.contains("records")) {
      EXPECT_EQ(body["records"], json::Value::parse(R"([{"kind":"lot","id":"a:b","data":null}])"));
      order.back() = "records:" + std::to_string(body["records"].size());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"deleted_roasts:150", "deleted_roasts:1", "deleted_beans:1", "records:1"}));
  EXPECT_EQ(a.setting("cloud_sync:acc-1"), std::nullopt);
  EXPECT_EQ(a.setting("stock_sync:acc-1"), std::nullopt);
  EXPECT_EQ(a.cell("SELECT count(*) FROM beans WHERE id='" + bean + "'"), "1");
}

TEST_F(DeleteCloud, AFailedBatchLeavesTheSyncOffAndTheRecordsAsTheyWere) {
  a.sign_in();
  sync::Pushed p;
  p.roasts["r"] = 1;
  p.beans["b"] = 2;
  ASSERT_TRUE(a.state.db.lock()->put_json("cloud_sync:acc-1", p));
  // The roast batch succeeds and the bean batch after it fails, so the run breaks off halfway.
  service.script("POST /v1/sync/push", {{200, "{}", {}}, {500, R"({"error":"x","message":"down"})", {}}});
  auto got = app_testing::deliver(a.d, "sync_delete_cloud", "{}");
  EXPECT_FALSE(got.answer.ok);
  EXPECT_NE(got.answer.json.find("同步出错："), std::string::npos) << got.answer.json;
  // Sync is switched off before anything is sent, and a failure does not switch it back on.
  EXPECT_EQ(a.setting("cloud_sync_off"), "1");
  // Even the roast whose deletion went through stays recorded, so a later attempt still has the
  // full list.
  EXPECT_EQ(a.pushed().roasts, p.roasts);
  EXPECT_EQ(a.pushed().beans, p.beans);
}

}  // namespace
}  // namespace zuvod::sync_testing
