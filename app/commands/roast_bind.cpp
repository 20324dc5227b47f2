/*
 * Connects the live-roast bodies to the dispatcher by name; each argument is read from its own
 * key, listed in the order the body takes its parameters after the state.
 */
#include <optional>
#include <string>

#include "app/commands/bindings.h"
#include "app/commands/roast.h"
#include "app/dispatch.h"

namespace zuvod::commands {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;

void bind_roast(dispatch::Dispatcher& d) {
  d.add("roast_snapshot", Mode::sync, arm<Inputs::state>(roast_snapshot));
  // Plan id and bean id share one type, so swapped keys would still compile and look a bean up as
  // a plan. When both are sent, the plan wins and beanId and batchG are ignored.
  d.add("roast_preheat", Mode::sync,
        arm<Inputs::state>(roast_preheat, key<std::optional<std::string>>("planId"),
                           key<std::optional<std::string>>("beanId"), key<std::optional<double>>("batchG")));
  d.add("roast_charge", Mode::sync, arm<Inputs::state>(roast_charge));
  d.add("roast_mark", Mode::sync, arm<Inputs::state>(roast_mark, key<EventKind>("kind")));
  d.add("roast_unmark", Mode::sync, arm<Inputs::state>(roast_unmark, key<EventKind>("kind")));
  d.add("roast_controls", Mode::sync,
        arm<Inputs::state>(roast_controls, key<double>("power"), key<double>("airflow")));
  d.add("roast_drum", Mode::sync, arm<Inputs::state>(roast_drum, key<std::optional<double>>("drum")));
  d.add("roast_options", Mode::sync,
        arm<Inputs::state>(roast_options, key<double>("speed"), key<bool>("autoFollow"), key<bool>("autoMark")));
  d.add("roast_drop", Mode::sync, arm<Inputs::handle_state>(roast_drop));
  d.add("roast_abort", Mode::sync, arm<Inputs::state>(roast_abort));
  d.add("dismiss_recovery", Mode::sync, arm<Inputs::state>(dismiss_recovery));
}

}  // namespace zuvod::commands
