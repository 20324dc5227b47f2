#include <string>

#include "app/commands/bindings.h"
#include "app/commands/data.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_data(dispatch::Dispatcher& d) {
  using dispatch::arm_later;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  // Each waits for a file dialog and then for blocking file work: on the pool.
  d.add("import_artisan", Mode::async, arm_later<Inputs::handle_state>(import_artisan, key<std::string>("what")));
  d.add("export_roast", Mode::async,
        arm_later<Inputs::handle_state>(export_roast, key<std::string>("id"), key<std::string>("format")));
  d.add("export_stock", Mode::async, arm_later<Inputs::handle_state>(export_stock));
  d.add("backup_database", Mode::async, arm_later<Inputs::handle_state>(backup_database));
  d.add("restore_database", Mode::async, arm_later<Inputs::handle_state>(restore_database));
}

}  // namespace zuvod::commands
