/*
 * Registers the roast commands with the dispatcher, tying each name to its function and to the
 * argument keys it reads. The keys stand in the order of the function's parameters after the
 * state, and a MaybeText key marks an argument that the function takes as optional.
 */
#include <optional>
#include <string>

#include "app/commands/bindings.h"
#include "app/commands/roasts.h"
#include "app/dispatch.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;
using Text = std::string;
using MaybeText = std::optional<std::string>;

}  // namespace

void bind_roasts(dispatch::Dispatcher& d) {
  d.add("list_roasts", Mode::sync, arm<Inputs::state>(list_roasts, key<MaybeText>("beanId")));
  d.add("get_roast", Mode::sync, arm<Inputs::state>(get_roast, key<Text>("id")));
  // The cupping goes through as a raw JSON value, whereas the outcome below is read into its own
  // struct.
  d.add("save_cupping", Mode::sync,
        arm<Inputs::state>(save_cupping, key<Text>("id"), key<json::Value>("cupping")));
  d.add("save_outcome", Mode::sync, arm<Inputs::state>(save_outcome, key<Text>("id"), key<Outcome>("outcome")));
  // The optional beanId matters here: a none reaching link_roast_bean is the request to unlink.
  d.add("link_roast_bean", Mode::sync,
        arm<Inputs::state>(link_roast_bean, key<Text>("id"), key<MaybeText>("beanId")));
  d.add("delete_roast", Mode::sync, arm<Inputs::state>(delete_roast, key<Text>("id")));
}

}  // namespace zuvod::commands
