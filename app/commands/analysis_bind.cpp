#include "app/commands/analysis.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_analysis(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::key;
  d.add("analysis", dispatch::Mode::sync,
        arm<Inputs::state>(analysis, key<analysis::AnalysisFilter>("filter")));
}

}  // namespace zuvod::commands
