/*
 * The devices under test come from a machine profile, a roast context and a seed. A text key sums
 * up the profile settings that identify a device, and opening builds either a simulator or a
 * device of another kind. Values absent from the context fall back to defaults, and a device name
 * that is neither "sim" nor "hb" is treated as modbus.
 */
#include "app/devices/devices.h"

#include <gtest/gtest.h>

#include "core/sim.h"

namespace zuvod {
namespace {

TEST(DevicesTest, DeviceKeys) {
  MachineProfile p;
  EXPECT_EQ(devices::key(p), "sim");
  p.device = "hb";
  p.hb.port = "/dev/ttyUSB0";
  EXPECT_EQ(devices::key(p), "hb|RE zed|" + json::to_text(p.hb));
  p.device = "modbus";
  EXPECT_EQ(devices::key(p), "modbus|RE zed|" + json::to_text(p.modbus));
  // The unknown name stays in the key, but the settings behind it are the modbus ones.
  p.device = "other";
  EXPECT_EQ(devices::key(p), "other|RE zed|" + json::to_text(p.modbus));
}

TEST(DevicesTest, SimulatorIsBuiltFromProfileAndContext) {
  MachineProfile p;
  p.sim_heat_bias = 1.2;
  RoastContext ctx;
  auto dev = devices::open(p, ctx, 42);
  // The cast to a reference throws std::bad_cast when the device is not a simulator, which fails
  // the test.
  auto& sim = dynamic_cast<SimDevice&>(*dev);
  EXPECT_EQ(sim.state().cfg, (SimConfig{600, 1.2, 720, 11, 42}));
  EXPECT_EQ(sim.state().preheat_target, 200);

  ctx.batch_g = 250;
  ctx.density = 760;
  ctx.moisture = 9.5;
  Plan plan;
  plan.charge_temp = 205;
  ctx.plan = plan;
  auto dev2 = devices::open(p, ctx, 42);
  auto& sim2 = dynamic_cast<SimDevice&>(*dev2);
  EXPECT_EQ(sim2.state().cfg, (SimConfig{250, 1.2, 760, 9.5, 42}));
  EXPECT_EQ(sim2.state().preheat_target, 205);
}

TEST(DevicesTest, RealDevicesByTheProfilesDevice) {
  MachineProfile p;
  p.device = "hb";
  auto box = devices::open(p, RoastContext{}, 1);
  EXPECT_EQ(box->kind(), "hb");
  box->shutdown();
  p.device = "modbus";
  auto source = devices::open(p, RoastContext{}, 1);
  EXPECT_EQ(source->kind(), "modbus");
  p.device = "anything";
  EXPECT_EQ(devices::open(p, RoastContext{}, 1)->kind(), "modbus");
}

}  // namespace
}  // namespace zuvod
