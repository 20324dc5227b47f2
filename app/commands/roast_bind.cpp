#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_roast(dispatch::Dispatcher& d) { (void)d; }

}  // namespace zuvod::commands
