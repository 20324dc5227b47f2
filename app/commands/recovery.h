// The checkpoint of a running roast, and what start-up does with the one a
// process left behind: take the roast up again, file it as interrupted, or
// let it go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/store/db.h"
#include "app/engine.h"
#include "platform/error.h"
#include "app/state.h"
#include "app/store/roast_records.h"

namespace zuvod::commands {

// A running roast taken under the engine lock, with the roast generation
// it was taken in.
struct CheckpointCapture {
  Checkpoint checkpoint;
  std::shared_ptr<engine::RoastGeneration> generation;
  std::uint64_t taken_in = 0;
};

// The two halves of write_checkpoint: the capture under the engine lock
// (none but of a running roast or a dropped one not stored), then the
// write under the store lock, skipped when the roast has moved on since the
// capture; true when it was written.
std::optional<CheckpointCapture> capture_checkpoint(AppState& state);
bool store_checkpoint(AppState& state, const CheckpointCapture& capture);

// Deletes the stored checkpoint; a failure is printed, never returned.
void clear_checkpoint(AppState& state);

// Stores the running roast under settings key "checkpoint", and a dropped
// roast the store has not taken (its save refused: the roast numbers used
// up, a full disk, a locked file), so that it outlives the process as it
// stood; nothing otherwise. A capture that the roast has moved past by the
// time the store is reached (dropped, stored, abandoned, replaced) is not
// written, so a late write can never bring a finished roast back. Failures
// are printed; `AppState::drop_unkept` says whether a dropped roast is
// still without its checkpoint.
void write_checkpoint(AppState& state);

// Once at start-up, before the state is published: resumes the checkpointed
// roast when the engine takes it (a dropped one as dropped and not stored,
// with the "dropped" notice), else stores it as an interrupted roast when
// it ran 30 s or more, else drops it. The notice is also left in the
// engine. An unreadable checkpoint is deleted and its reason returned.
AppResult<std::optional<Recovery>> recover(AppState& state);
// The same, with the wall-clock time now in seconds since 1970.
AppResult<std::optional<Recovery>> recover(AppState& state, double now);

}  // namespace zuvod::commands
