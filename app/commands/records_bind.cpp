/*
 * Registers the bean, plan, roast and settings commands, each under the name a caller sends and
 * with the keys its arguments are read from. Most handlers are plain functions that take the
 * AppState first; the keys follow in the order of the remaining parameters, so a change to a
 * signature has to be matched here. Every command in these groups runs in sync mode. bind_records
 * is the way in and calls the three local helpers.
 */
#include <optional>
#include <string>

#include "app/commands/bindings.h"
#include "app/commands/info.h"
#include "app/commands/prefs.h"
#include "app/commands/prefs_ai.h"
#include "app/commands/records.h"
#include "app/dispatch.h"
#include "app/records_beans.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;
using Text = std::string;
using MaybeText = std::optional<std::string>;
using MaybeNumber = std::optional<double>;

void bind_beans_and_plans(dispatch::Dispatcher& d) {
  // No command function is bound here: the lambda locks the store and asks it directly, and the
  // lock lasts until the call is done.
  d.add("list_beans", Mode::sync, arm<Inputs::state>([](AppState& s) { return s.db.lock()->list_beans(); }));
  d.add("save_bean", Mode::sync, arm<Inputs::state>(save_bean, key<MaybeText>("id"), key<BeanInfo>("info")));
  d.add("archive_bean", Mode::sync, arm<Inputs::state>(archive_bean, key<Text>("id")));
  d.add("bean_detail", Mode::sync, arm<Inputs::state>(bean_detail, key<Text>("id")));
  d.add("set_bean_price", Mode::sync,
        arm<Inputs::state>(set_bean_price, key<Text>("id"), key<MaybeNumber>("price")));
  // The key is the caller's spelling, "stockG", although the parameter is stock_g; renaming the
  // parameter does not change what callers send.
  d.add("set_bean_stock", Mode::sync,
        arm<Inputs::state>(set_bean_stock, key<Text>("id"), key<MaybeNumber>("stockG")));
  d.add("get_plan", Mode::sync, arm<Inputs::state>(get_plan, key<Text>("id")));
  d.add("save_plan", Mode::sync, arm<Inputs::state>(save_plan, key<Text>("id"), key<Plan>("plan")));
}

void bind_roasts(dispatch::Dispatcher& d) {
  d.add("list_roasts", Mode::sync, arm<Inputs::state>(list_roasts, key<MaybeText>("beanId")));
  d.add("get_roast", Mode::sync, arm<Inputs::state>(get_roast, key<Text>("id")));
  // Taken as a raw JSON value, unlike the outcome below, which is decoded into its type before the
  // handler gets it.
  d.add("save_cupping", Mode::sync,
        arm<Inputs::state>(save_cupping, key<Text>("id"), key<json::Value>("cupping")));
  d.add("save_outcome", Mode::sync, arm<Inputs::state>(save_outcome, key<Text>("id"), key<Outcome>("outcome")));
  d.add("link_roast_bean", Mode::sync,
        arm<Inputs::state>(link_roast_bean, key<Text>("id"), key<MaybeText>("beanId")));
  d.add("delete_roast", Mode::sync, arm<Inputs::state>(delete_roast, key<Text>("id")));
}

void bind_settings(dispatch::Dispatcher& d) {
  d.add("save_machine", Mode::sync, arm<Inputs::state>(save_machine, key<MachineProfile>("machine")));
  d.add("save_prefs", Mode::sync, arm<Inputs::state>(save_prefs, key<Prefs>("prefs")));
  d.add("save_ai_settings", Mode::sync, arm<Inputs::state>(save_ai_settings, key<AiSettings>("settings")));
  d.add("app_info", Mode::sync, arm<Inputs::state>(app_info));
}

}  // namespace

void bind_records(dispatch::Dispatcher& d) {
  // The three groups share no command name, so their order does not matter.
  bind_beans_and_plans(d);
  bind_roasts(d);
  bind_settings(d);
}

}  // namespace zuvod::commands
