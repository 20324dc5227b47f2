/*
 * Registers the advisor commands with the dispatcher. Commands that wait on the AI or the mail
 * service run async, while those that only touch the local database run sync. The Inputs value
 * follows the function's leading parameters: handle_state for App and AppState, state for AppState
 * alone.
 */
#include <cstdint>
#include <string>

#include "app/commands/advisor.h"
#include "app/commands/advisor_ask.h"
#include "app/commands/advisor_reports.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;

}  // namespace

void bind_advisor(dispatch::Dispatcher& d) {
  // Argument keys are in camel case, unlike the command names, and a caller must spell them
  // exactly so.
  d.add("advisor_ask", Mode::async,
        arm<Inputs::handle_state>(advisor::advisor_ask, key<std::string>("requestId"), key<std::string>("question")));
  d.add("advisor_state", Mode::sync, arm<Inputs::handle_state>(advisor::advisor_state));
  d.add("advisor_clear_asks", Mode::sync, arm<Inputs::state>(advisor::advisor_clear_asks));
  // The keys follow the parameter order, lead_days and then auto_brief.
  d.add("advisor_set_prefs", Mode::sync,
        arm<Inputs::state>(advisor::advisor_set_prefs, key<std::int64_t>("leadDays"), key<bool>("autoBrief")));
  d.add("advisor_week", Mode::async,
        arm<Inputs::handle_state>(advisor::advisor_week, key<std::string>("requestId")));
  d.add("advisor_purchase", Mode::async,
        arm<Inputs::handle_state>(advisor::advisor_purchase, key<std::string>("requestId")));
  d.add("advisor_brief", Mode::async,
        arm<Inputs::handle_state>(advisor::advisor_brief, key<std::string>("requestId")));
  d.add("advisor_email_brief", Mode::async, arm<Inputs::handle_state>(advisor::advisor_email_brief));
}

}  // namespace zuvod::commands
