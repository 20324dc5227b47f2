/*
 * Looks up the box port in use under the engine lock, then hands the port search to a blocking
 * worker that answers through the reply.
 */
#include "app/commands/roaster.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/engine.h"
#include "platform/error.h"
#include "app/devices/ports.h"

namespace zuvod::commands {

std::optional<std::string> live_box_port(AppState& state) {
  auto engine = state.engine.lock();
  return hb::port_in_use(engine->device.get(), engine->machine.hb);
}

void find_roaster(App& app, AppState& state, HbConfig hb, dispatch::Reply reply, serial::Roots roots) {
  // A copy taken before the task starts: a port the engine opens later is not known to this
  // search.
  auto in_use = live_box_port(state);
  app.tasks().blocking<std::vector<PortProbe>>(
      [in_use = std::move(in_use), hb = std::move(hb), roots = std::move(roots)] {
        return hb::search(in_use, hb, hb::kProbeLimit, roots);
      },
      [reply = std::move(reply)](Result<std::vector<PortProbe>> probes) mutable {
        // An empty list is still a successful answer; only a failed search becomes an error.
        if (probes) reply.send(*probes);
        else reply.error(AppError::invalid(fmt::format("找机器时出错：{}", probes.error())));
      });
}

}  // namespace zuvod::commands
