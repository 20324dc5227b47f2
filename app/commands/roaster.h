// The settings page's search for the thermocouple box: every USB-cable port
// is tried with the box protocol, except the one the engine is reading now.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"
#include "app/dispatch.h"
#include "app/devices/thermo_box_config.h"
#include "platform/serial.h"
#include "app/state.h"

namespace zuvod::commands {

// The box port the engine is reading from while its readings are fresh;
// takes the engine lock for the look only.
std::optional<std::string> live_box_port(AppState& state);

// Probes the cable ports under `roots` on a blocking worker (the engine and
// the other commands go on meanwhile) and replies with one `PortProbe` per
// port; only the timeout, the extra channels and the swap of `hb` are used.
// On Linux the candidates are the /dev/ttyUSB*, /dev/ttyACM* and
// /dev/rfcomm* ports, of which the Bluetooth rfcomm ones are never probed.
void find_roaster(App& app, AppState& state, HbConfig hb, dispatch::Reply reply, serial::Roots roots = {});

}  // namespace zuvod::commands
