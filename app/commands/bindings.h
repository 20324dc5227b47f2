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
void bind_account(dispatch::Dispatcher& d);      // sign-in, account status, sign-out, web pages
void bind_sync(dispatch::Dispatcher& d);         // sync status, switch, wake-up, cloud copy deletion

}  // namespace zuvod::commands
