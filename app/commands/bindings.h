// The command tables of the command groups. Each group registers its own
// commands with the dispatcher; `dispatch::bind_commands` calls them all.
#pragma once

namespace zuvod::dispatch {
class Dispatcher;
}

namespace zuvod::commands {

void bind_app(dispatch::Dispatcher& d);          // quitting, serial ports, live parameters
void bind_roast(dispatch::Dispatcher& d);        // roast control, saving, recovery
void bind_beans(dispatch::Dispatcher& d);        // the bean list, a bean's detail, info, price, stock
void bind_roasts(dispatch::Dispatcher& d);       // stored roasts: history, cupping, outcome, link, delete
void bind_plans(dispatch::Dispatcher& d);        // plan versions: generate, read, hand edit
void bind_prefs(dispatch::Dispatcher& d);        // machine, preferences, AI settings, app info
void bind_calibration(dispatch::Dispatcher& d);  // calibration kinds, proposals, offsets
void bind_stock(dispatch::Dispatcher& d);        // green lots, moves and overview; roasted lots, moves and overview

}  // namespace zuvod::commands
