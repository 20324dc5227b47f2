/*
 * Registers the six bean commands, all in sync mode and given only the state. The list reads the
 * store directly, under a lock held for that one call. The others go to functions that take the
 * lock themselves, so a binding must not hold it around them.
 */
#include <optional>
#include <string>

#include "app/commands/beans.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/store/bean_records.h"
#include "app/store/beans.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;
using Text = std::string;
using MaybeText = std::optional<std::string>;
using MaybeNumber = std::optional<double>;

}  // namespace

void bind_beans(dispatch::Dispatcher& d) {
  d.add("list_beans", Mode::sync, arm<Inputs::state>([](AppState& s) { return beans::list_beans(*s.db.lock()); }));
  d.add("save_bean", Mode::sync, arm<Inputs::state>(save_bean, key<MaybeText>("id"), key<BeanInfo>("info")));
  d.add("archive_bean", Mode::sync, arm<Inputs::state>(archive_bean, key<Text>("id")));
  d.add("bean_detail", Mode::sync, arm<Inputs::state>(bean_detail, key<Text>("id")));
  // The price is optional so that the page can send none to clear it.
  d.add("set_bean_price", Mode::sync,
        arm<Inputs::state>(set_bean_price, key<Text>("id"), key<MaybeNumber>("price")));
  d.add("set_bean_stock", Mode::sync,
        arm<Inputs::state>(set_bean_stock, key<Text>("id"), key<MaybeNumber>("stockG")));
}

}  // namespace zuvod::commands
