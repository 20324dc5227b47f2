// The store's schema and its set-up. Every step is idempotent, so the same
// set-up serves a fresh store, an old one and a restored backup.
#pragma once

#include "app/error.h"
#include "app/store/db.h"

namespace zuvod::schema {

// Tables, indexes, added columns, the triggers that keep each roast's
// fingerprint input (filled in where missing), legacy stock into lots, then the six
// reporting views (every other view named v_… is dropped). Runs inside the
// caller's transaction.
AppStatus set_up(Db& db);

// The six reporting views, made anew.
AppStatus recreate_views(Db& db);

// Drops every trigger, ours included (set_up makes ours again): one found in
// a restored file could run anything on our own writes.
AppStatus drop_triggers(Db& db);

// Drops the roasts' fingerprint inputs, so that set_up writes them afresh
// from the roasts themselves rather than trusting a restored file's copy.
AppStatus drop_fingerprint_inputs(Db& db);

}  // namespace zuvod::schema
