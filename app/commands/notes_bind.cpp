/*
 * Registers the note commands and the usage report with the dispatcher. The AI completion is
 * asynchronous because it waits on the gateway, and it also receives the app handle; the others
 * are synchronous store reads. A roast id and the page's values are optional for the phrases.
 */
#include <optional>
#include <string>

#include "app/commands/bindings.h"
#include "app/commands/complete.h"
#include "app/commands/notes.h"
#include "app/dispatch.h"

namespace zuvod::commands {

namespace {

using dispatch::arm;
using dispatch::Inputs;
using dispatch::key;
using dispatch::Mode;

}  // namespace

void bind_notes(dispatch::Dispatcher& d) {
  d.add("ai_complete", Mode::async, arm<Inputs::handle_state>(complete::ai_complete, key<complete::CompleteReq>("req")));
  d.add("ai_usage", Mode::sync, arm<Inputs::state>(complete::ai_usage));
  d.add("note_phrases", Mode::sync,
        arm<Inputs::state>(complete::note_phrases, key<std::string>("field"), key<std::optional<std::string>>("roastId"),
                           key<std::optional<json::Value>>("onScreen")));
}

}  // namespace zuvod::commands
