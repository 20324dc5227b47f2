// test-label: stock
// The real program, headless, through its loopback origin: a lot is
// received, a roast draws on it, the roast is weighed, roasted coffee goes
// out and comes back, and both overviews show it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/store_fixture.h"
#include "fixtures/program_fixture.h"
#include "fixtures/served_program.h"
#include "shell/http_fixture.h"

namespace zuvod {
namespace {

using nlohmann::json;

using Page = program_testing::ServedProgram;

TEST(StockServedTest, ReceiveRoastWeighTakeOutAndUndo) {
  ASSERT_TRUE(std::filesystem::exists(program_testing::program())) << "zadid-ize is not built";
  store_testing::TempDir home;
  Page page(home.path());
  ASSERT_TRUE(page.ready());

  const auto bean = page.call("save_bean", {{"id", nullptr}, {"info", {{"name", "耶加雪菲"}}}});
  const std::string bean_id = bean["id"];
  const auto lot = page.call("add_lot", {{"beanId", bean_id},
                                         {"lot", {{"label", "一号"}, {"received_on", "2024-01-05"}, {"price_per_kg", 80}}},
                                         {"receivedG", 2000}});
  ASSERT_EQ(lot["left_g"], 2000);

  // A simulated roast of 250 g of the bean, saved at drop.
  page.call("roast_preheat", {{"planId", nullptr}, {"beanId", bean_id}, {"batchG", 250}});
  page.call("roast_options", {{"speed", 16}, {"autoFollow", true}, {"autoMark", true}});
  page.snapshot_when([](const json& s) { return !s["reading"].is_null(); });
  ASSERT_EQ(page.call("roast_charge")["phase"], "roasting");
  page.snapshot_when([](const json& s) { return s["t"].is_number() && s["t"].get<double>() >= 10; });
  const auto roast_id = page.call("roast_drop");
  ASSERT_TRUE(roast_id.is_string());

  auto green = page.call("stock_overview");
  ASSERT_EQ(green["beans"].size(), 1u);
  EXPECT_EQ(green["beans"][0]["stock_g"], 1750);
  EXPECT_EQ(green["beans"][0]["used_30d_g"], 250);
  EXPECT_EQ(green["total_value"], 140);
  EXPECT_EQ(page.call("roast_green_cost", {{"id", roast_id}}), 20);

  page.call("save_outcome", {{"id", roast_id}, {"outcome", {{"roasted_g", 212.5}}}});
  page.call("take_roasted", {{"beanId", bean_id}, {"grams", 100}, {"reason", "sold"}});
  auto roasted = page.call("roasted_overview");
  ASSERT_EQ(roasted["beans"].size(), 1u);
  EXPECT_EQ(roasted["beans"][0]["stock_g"], 112.5);
  EXPECT_EQ(roasted["beans"][0]["out_30d_g"], 100);
  EXPECT_EQ(roasted["beans"][0]["lots"][0]["loss_pct"], 15);
  EXPECT_EQ(roasted["total_g"], 112.5);
  EXPECT_TRUE(roasted["candidates"].empty());

  const auto moves = page.call("roasted_moves", {{"beanId", bean_id}});
  ASSERT_EQ(moves.size(), 2u);
  ASSERT_EQ(moves[0]["kind"], "out");
  page.call("undo_roasted_move", {{"id", moves[0]["id"]}});
  roasted = page.call("roasted_overview");
  EXPECT_EQ(roasted["beans"][0]["stock_g"], 212.5);
  EXPECT_EQ(roasted["beans"][0]["out_30d_g"], 0);
  EXPECT_EQ(roasted["beans"][0]["lots"][0]["status"], "resting");
  EXPECT_EQ(roasted["beans"][0]["resting_g"], 212.5);

  // Deleting the roast gives its green beans back and removes its roasted lot.
  page.call("delete_roast", {{"id", roast_id}});
  green = page.call("stock_overview");
  EXPECT_EQ(green["beans"][0]["stock_g"], 2000);
  EXPECT_EQ(green["beans"][0]["used_30d_g"], 0);
  EXPECT_TRUE(page.call("roasted_overview")["beans"].empty());
  page.program().kill_now();
}

}  // namespace
}  // namespace zuvod
