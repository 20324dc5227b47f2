/*
 * Binds both statistics commands to the same filter type: the figures run in sync mode on the
 * state alone, while the AI summary is async and also needs the app and a request id.
 */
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
  d.add("analysis_summary", dispatch::Mode::async,
        arm<Inputs::handle_state>(summary_job, key<analysis::AnalysisFilter>("filter"),
                                  key<std::string>("requestId")));
}

}  // namespace zuvod::commands
