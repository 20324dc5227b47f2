// The command tables of the command groups. Each group registers its own
// commands with the dispatcher; `bind_commands`, which start-up calls,
// calls them all.
#pragma once

#include "core/result.h"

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
void bind_data(dispatch::Dispatcher& d);         // log import, roast export, backup and restore
void bind_updates(dispatch::Dispatcher& d);      // update status, check, install, installer page
void bind_ai(dispatch::Dispatcher& d);           // the gateway test and warm-up, the gateway key, AI calibration
void bind_account(dispatch::Dispatcher& d);      // sign-in, account status, sign-out, web pages
void bind_analysis(dispatch::Dispatcher& d);     // the statistics page
void bind_notes(dispatch::Dispatcher& d);        // local note suggestions
void bind_advisor(dispatch::Dispatcher& d);      // the advisor's stored state and preferences
void bind_stock(dispatch::Dispatcher& d);        // green lots, moves and overview; roasted lots, moves and overview
void bind_sync(dispatch::Dispatcher& d);         // sync status, switch, wake-up, cloud copy deletion

// Binds the commands whose bodies exist in this build; fails when one of
// them could not be registered.
Status bind_commands(dispatch::Dispatcher& d);

}  // namespace zuvod::commands
