// The store's schema and its set-up. Every step is idempotent, so the same
// set-up serves a fresh store, an old one and a restored backup.
#pragma once

#include "app/error.h"
#include "app/store/db.h"

namespace zuvod::schema {

// Tables, indexes, added columns, legacy stock into lots, then the six
// reporting views (every other view named v_… is dropped). Runs inside the
// caller's transaction.
AppStatus set_up(Db& db);

// The six reporting views, made anew.
AppStatus recreate_views(Db& db);

// Drops every trigger: the store has none of its own, so one found there
// came with a restored file.
AppStatus drop_triggers(Db& db);

}  // namespace zuvod::schema
