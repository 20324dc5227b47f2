// Storing a roast that leaves the engine: shared by saving a finished roast
// and by filing an interrupted one at start-up.
#pragma once

#include "platform/error.h"
#include "app/state.h"
#include "app/store/roast_records.h"
#include "core/session.h"
#include "core/summary.h"

namespace zuvod::commands {

// Puts the session's samples, events and control changes and the summary
// into the record's JSON columns; AppError::Json when one cannot be written.
AppStatus roast_parts(const Session& session, const Summary& summary, RoastRecord& record);

// Numbers the record and stores it in one transaction that also deletes the
// checkpoint, so the stored roast and a checkpoint that would store it again
// never exist together. The green-stock draw runs inside it in its own
// savepoint; its failure is printed and rolled back alone. On success the
// record carries its number.
AppStatus store_roast(AppState& state, RoastRecord& record);

// Takes a just-stored roast's batch from its bean's green stock; the caller
// holds the store. A failure is printed and rolled back alone; the roast
// stays stored.
void deduct_green_stock(Db& db, const RoastRecord& roast);

}  // namespace zuvod::commands
