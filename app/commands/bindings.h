// The command tables of the command modules. Each module registers its own
// commands with the dispatcher; `dispatch::bind_commands` calls them all.
#pragma once

namespace zuvod::dispatch {
class Dispatcher;
}

namespace zuvod::commands {

void bind_app(dispatch::Dispatcher& d);          // quitting, serial ports, live parameters
void bind_roast(dispatch::Dispatcher& d);        // roast control, saving, recovery
void bind_records(dispatch::Dispatcher& d);      // beans, plans, roasts, preferences, settings, app info
void bind_calibration(dispatch::Dispatcher& d);  // calibration kinds, proposals, offsets
void bind_plans(dispatch::Dispatcher& d);        // plan generation

}  // namespace zuvod::commands
