#include <optional>
#include <string>

#include "app/commands/bindings.h"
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
  d.add("note_phrases", Mode::sync,
        arm<Inputs::state>(complete::note_phrases, key<std::string>("field"), key<std::optional<std::string>>("roastId"),
                           key<std::optional<json::Value>>("onScreen")));
}

}  // namespace zuvod::commands
