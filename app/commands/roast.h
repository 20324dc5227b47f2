// The live-roast commands: preheat, charge, marks, controls, drop, abort,
// the run options and the state, and saving a finished roast.
//
// Every body keeps the lock rule: a body that changes the roast takes its
// snapshot under the engine lock and releases the engine before it writes
// or clears the checkpoint; a body that needs stored data reads it first
// and releases the store before it locks the engine.
#pragma once

#include <optional>
#include <string>

#include "app/engine.h"
#include "platform/error.h"
#include "app/app.h"
#include "core/session.h"

namespace zuvod::commands {

// Starts the preheat for a roast of a plan version, of a bean, or of
// nothing in particular; the stored checkpoint is cleared once it started.
AppResult<Snapshot> roast_preheat(AppState& state, std::optional<std::string> plan_id,
                                  std::optional<std::string> bean_id, std::optional<double> batch_g);
AppResult<Snapshot> roast_charge(AppState& state);
AppResult<Snapshot> roast_mark(AppState& state, EventKind kind);
// Removes every event of a kind that can be marked; charge and drop stay.
Snapshot roast_unmark(AppState& state, EventKind kind);
void roast_controls(AppState& state, double power, double airflow);
void roast_drum(AppState& state, std::optional<double> drum);
Snapshot roast_options(AppState& state, double speed, bool auto_follow, bool auto_mark);
// Drops the beans and saves the roast, answering its id ("roast://saved"
// is emitted with it). A roast that was dropped but whose save failed is
// saved again instead of being refused.
AppResult<std::optional<std::string>> roast_drop(App& app, AppState& state);
Snapshot roast_abort(AppState& state);
Snapshot roast_snapshot(AppState& state);
Snapshot dismiss_recovery(AppState& state);

// Stores the engine's finished roast once: its id, none when the phase is
// not done, or the error. The roast is claimed in the engine before the
// store is written, so a second call answers the same id; a save that
// fails gives the claim back so that it can be tried again, and has the
// dropped roast checkpointed so that it outlives the process.
AppResult<std::optional<std::string>> save_finished(AppState& state);

// Plugs checkpoint writing and saving into the engine loop and quitting;
// hooks that are already set are left alone.
void keep_roasts(App& app);

}  // namespace zuvod::commands
