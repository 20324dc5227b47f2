// The note fields' local suggestions: phrases, next pairs and openings for
// the after-roast note and the cupping description, from the phrasebook,
// this roast's facts, the roaster's recent notes and the bean list.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "app/notes/suggestions.h"
#include "app/store/roast_records.h"
#include "core/json.h"

namespace zuvod::commands {
struct AppState;
}

namespace zuvod::complete {

// on_screen carries what the page shows but may not have saved: its
// "weight_loss_pct" counts first, and for "cupping_note" it is the cupping.
AppResult<phrasebook::NotePhrases> note_phrases(commands::AppState& state, const std::string& field,
                                                const std::optional<std::string>& roast_id,
                                                const std::optional<json::Value>& on_screen);

// The weight loss in percent, to 0.1: the page's number when it sends one,
// else the roast's batch and roasted weights when both are above 0 and the
// roasted one is not above the batch.
std::optional<double> weight_loss(const std::optional<RoastRecord>& roast, const std::optional<json::Value>& on_screen);

}  // namespace zuvod::complete
